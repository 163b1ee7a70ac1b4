#pragma once

#include "ACP/ShellEnvironment.hpp"
#include "Ambrel/Execution/ExecutionStartQueue.hpp"
#include "Ambrel/Execution/TartDesktopRuntime.hpp"
#include "Ambrel/Execution/VMExecution.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/Async.hpp"
#include "Platform/SharedOutcome.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ACP {
class ACPConnection;
}

namespace AmbrelClient {
class ProjectSyncStore;
class ProjectSyncWaitCancellation;
enum class WorkspaceWork;
}

namespace Ambrel::Execution {

// The execution that runs the execution component (guest_worker.py) in its environment: inside
// the bound virtual machine through `tart exec -i`, or on this computer under a probed python3
// for a Proxy workspace or a local project. It checks the binding and the requester's access at
// every use, proves the component's identity at every start, keeps it alive with a heartbeat and
// sends it one bounded request at a time per caller. A request that times out or loses the
// component closes the execution for good; only an error answer of the component leaves it
// usable. Turns are stopped through stopTurn(), never by cancelling a caller: a cancelled
// request counts as a lost component. All state lives on its own strand.
class GuestWorkerExecution : public VMExecution, public std::enable_shared_from_this<GuestWorkerExecution> {
public:
    using Environment = ACP::ShellEnvironment::Environment;

    // The waits of an execution, in one place so that tests run them in milliseconds.
    struct Timing {
        std::chrono::nanoseconds heartbeatInterval = std::chrono::seconds(2);
        // The identity request of a start, and of a heartbeat, on a machine that keeps up. On a
        // slower one the start's identity may take `progressFactor` times as long as its launch
        // took, and a heartbeat's as long as the start's identity took, up to `longestIdentity`.
        std::chrono::nanoseconds startIdentity = std::chrono::seconds(5);
        std::chrono::nanoseconds heartbeatIdentity = std::chrono::seconds(4);
        double progressFactor = 4;
        std::chrono::nanoseconds longestIdentity = std::chrono::seconds(60);
        // The login shell's first computation, and each python3 probe run.
        std::chrono::duration<double> login = std::chrono::seconds(8);
        std::chrono::duration<double> probe = std::chrono::seconds(5);
        // Tool calls, by kind (the tool table of callTool).
        std::chrono::nanoseconds identityTool = std::chrono::seconds(8);
        std::chrono::nanoseconds iosTool = std::chrono::seconds(120);
        std::chrono::nanoseconds execTool = std::chrono::seconds(85);
        std::chrono::nanoseconds toolchainTool = std::chrono::seconds(45);
        std::chrono::nanoseconds processTool = std::chrono::seconds(35);
        std::chrono::nanoseconds otherTool = std::chrono::seconds(8);
        // Turn control and code operations.
        std::chrono::nanoseconds stopTurn = std::chrono::seconds(8);
        std::chrono::nanoseconds resumeTurn = std::chrono::seconds(8);
        std::chrono::nanoseconds iosFinish = std::chrono::seconds(15);
        std::chrono::nanoseconds codeRequest = std::chrono::seconds(125);
        // How long a stop waits for the stopped turn's tool calls to return, and how often it
        // looks.
        std::chrono::nanoseconds settleLimit = std::chrono::seconds(12);
        std::chrono::nanoseconds settleLook = std::chrono::milliseconds(50);
    };

    // The turn control's counters, for observers.
    struct TurnState {
        // Increased by every stop.
        std::int64_t generation = 0;
        // From a stop until the next successful resume; tool calls are refused meanwhile.
        bool paused = false;
        // Tool calls admitted and not yet returned.
        std::int64_t activeCalls = 0;
    };

    // What executions read of this process and user. Tests pass their own.
    struct Services {
        // Runs the blocking computation of the login environment, never the execution's strand.
        asio::any_io_executor background;
        // The user's login-shell environment, computed within the limit the first time.
        std::function<Environment(std::chrono::duration<double> limit)> loginEnvironment;
        // Refuses a start while the workspace folder is being synchronised.
        std::shared_ptr<AmbrelClient::ProjectSyncStore> syncStore;
        // Finds tart and checks the machine before a launch inside it.
        TartDesktopRuntime::Setup tart;
        std::function<bool()> localExecutionAllowed;
        // The application's resource folder, which carries the component; absent when none.
        std::optional<std::filesystem::path> resourceFolder;
        // The HOME of the tart command of a launch.
        std::filesystem::path home;
        // Searched for python3 after the login PATH, in order.
        std::vector<std::filesystem::path> pythonFolders{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};
        // The default workspace's guide, handed to a writable component in a machine.
        std::function<std::string()> workspaceSeed;
        std::shared_ptr<Platform::WaitClock> clock = Platform::bootWaitClock();
        Timing timing{};
        // Where starts wait for their turn; none: every start runs at once.
        std::shared_ptr<ExecutionStartQueue> startQueue;

        // This process and user, with the login environment computed on `background`.
        static Services standard(
            asio::any_io_executor background, std::shared_ptr<AmbrelClient::ProjectSyncStore> syncStore);
    };

    // Throws what creation refuses: the one-environment rule, or the binding's invalid root.
    static std::shared_ptr<GuestWorkerExecution> make(
        asio::any_io_executor executor, Setup setup, std::shared_ptr<const Services> services);
    // The factory the sessions and the dispatcher are given. Its executions share one start
    // queue, as many places as the process has processors, unless the services bring one.
    static VMExecutionFactory factory(asio::any_io_executor executor, Services services);

    ~GuestWorkerExecution() override;

    asio::awaitable<Foundation::JSONValue> start() override;
    // Fails "A stop is in progress." when a stop begins before the component has answered.
    asio::awaitable<void> resumeTurn() override;
    asio::awaitable<std::string> snapshotCode() override;
    asio::awaitable<std::optional<std::string>> restoreCode(std::string tree) override;
    asio::awaitable<void> finishIOSJobs() override;
    // Admits the execution tools and the file tools ("files_list", "files_read",
    // "files_search"); reading tools need "view", the others "interact". Starts the component
    // first, refuses any other name ("Non-VM tools are disabled."), and a call that a stop
    // overtook ("The previous turn was stopped."). In a Proxy workspace the call holds the sync
    // store's execution mark on the project folder while it runs.
    asio::awaitable<Foundation::JSONValue> callTool(std::string name, Foundation::JSONValue arguments) override;
    // Refuses further tool calls until a resume, asks the component to end the turn's commands
    // and waits for the admitted calls to return. A component that cannot confirm the end
    // closes the execution.
    asio::awaitable<void> stopTurn() override;
    // authorize(true).
    asio::awaitable<void> verifyAccess() override;
    asio::awaitable<void> close() override;
    // The turn control's counters as they stand.
    asio::awaitable<TurnState> turnState();

    // Throws the first rule the current host configuration breaks: the local project still
    // configured and local execution allowed; the binding unchanged, of the kind the gateway's
    // policy names and no other Client's; at least "view" on the project to read and "interact"
    // to write; the lease not expired.
    asio::awaitable<void> authorize(bool write);
    // Sends one request to the running component and returns its result. Turns are stopped
    // through stopTurn(): cancelling a caller here ends the execution for good. Throws
    // RPCErrorInfo (unavailable, "Project execution is not connected.") without a component;
    // the component's JSONRPCError unchanged; else, when the time-out passes first, the
    // component is lost or the caller is cancelled, closes the execution and throws
    // RPCErrorInfo (unavailable, "Project execution disconnected or timed out. Execution will
    // not switch to another environment.").
    asio::awaitable<Foundation::JSONValue> request(
        std::string method, Foundation::JSONValue params, std::chrono::nanoseconds timeout);

    // The python3 of a Proxy launch: the first, in the login PATH then the fixed folders, that
    // runs the readiness probe; each path is tried once. Throws RPCErrorInfo (unavailable)
    // naming what failed; every sentence ends "Nothing ran on Client.".
    static asio::awaitable<std::filesystem::path> locatePython(Environment environment,
        std::vector<std::filesystem::path> fixedFolders, std::chrono::duration<double> probeLimit);
    // The part of the login environment a Proxy component and its probe get: PATH, HOME, USER,
    // LOGNAME, SHELL, TMPDIR, LANG, LC_*, DISPLAY and XAUTHORITY; no secret of the user's shell.
    static Environment componentEnvironment(const Environment& login);

    const Platform::Strand& strand() const { return strand_; }
    // The folder the component works in.
    const std::string& root() const { return root_; }
    const std::string& lease() const { return lease_; }

private:
    struct Heartbeat;
    struct Launch {
        std::filesystem::path executable;
        std::vector<std::string> arguments;
        Environment environment;
    };

    GuestWorkerExecution(asio::any_io_executor executor, Setup setup, std::shared_ptr<const Services> services);

    void authorizeOnStrand(bool write) const;
    void authorizeLocalProject(const Host::HostConfig& config) const;
    void authorizeBinding(const Host::HostConfig& config) const;
    void authorizeLevel(const Host::HostConfig& config, bool write) const;

    asio::awaitable<Foundation::JSONValue> startOnStrand();
    asio::awaitable<void> launch();
    asio::awaitable<Launch> vmLaunch(std::string component) const;
    asio::awaitable<Launch> proxyLaunch(std::string component) const;
    // Accepts the reply or closes the execution and throws the identity-changed error.
    asio::awaitable<void> acceptIdentity(const Foundation::JSONValue& reply);
    bool identityMatches(const Foundation::JSONValue& reply) const;
    asio::awaitable<Foundation::JSONValue> requestOnStrand(
        std::string method, Foundation::JSONValue params, std::chrono::nanoseconds timeout);
    asio::awaitable<void> closeOnStrand();
    void startHeartbeat();
    static asio::awaitable<void> runHeartbeat(std::weak_ptr<GuestWorkerExecution> weak,
        std::shared_ptr<Heartbeat> heartbeat, std::chrono::nanoseconds interval);
    asio::awaitable<void> heartbeatCycle();

    // Runs one operation on the strand, holding the execution until it ends.
    template <typename T, typename Operation>
    asio::awaitable<T> onOwnStrand(Operation operation);
    // Waits, on the sync store's strand, until the store lets the work into the project folder;
    // nothing without a store. A stop of the turn ends the wait with "The previous turn was
    // stopped.", a close as a cancellation (operation_aborted); the store's refusals pass
    // unchanged.
    asio::awaitable<void> enterSyncGate(AmbrelClient::WorkspaceWork work);
    asio::awaitable<void> leaveSyncGate(AmbrelClient::WorkspaceWork work);
    // Ends the waits of enterSyncGate() at once.
    void cancelSyncWaits();
    // In a Proxy workspace, runs the request once the store lets the work in, and gives the
    // folder back whichever way the request ends. Work let in after a stop is not sent.
    asio::awaitable<Foundation::JSONValue> requestWithinSyncMark(AmbrelClient::WorkspaceWork work, std::string method,
        Foundation::JSONValue params, std::chrono::nanoseconds timeout);
    asio::awaitable<Foundation::JSONValue> callToolOnStrand(std::string name, Foundation::JSONValue arguments);
    asio::awaitable<void> stopTurnOnStrand();
    asio::awaitable<void> resumeTurnOnStrand();
    asio::awaitable<void> finishIOSJobsOnStrand();
    // The snapshot and restore requests: "interact" access before and after, a started
    // component, no tool call running, and the sync store's Git mark in a Proxy workspace.
    asio::awaitable<Foundation::JSONValue> codeRequest(std::string method, Foundation::JSONValue params);

    Platform::Strand strand_;
    std::shared_ptr<const Services> services_;
    std::optional<AmbrelProtocol::ExecutionVMBinding> binding_;
    std::optional<AmbrelProtocol::ExecutionWorkspaceBinding> workspace_;
    std::string root_;
    std::optional<Host::Project> localProject_;
    // The revision a local-project component is launched with.
    std::string localRevision_;
    std::string gateway_;
    std::string projectID_;
    std::shared_ptr<Host::HostConfigSnapshot> config_;
    bool readOnly_;
    std::function<asio::awaitable<void>()> onExpire_;
    std::shared_ptr<ACP::ACPConnection> connection_;
    std::shared_ptr<Heartbeat> heartbeat_;
    bool started_ = false;
    // The first start's launch, which the starts that come while it runs wait for.
    std::shared_ptr<Platform::SharedOutcome<bool>> launching_;
    bool expired_ = false;
    // The component's boot session, from the first identity accepted.
    std::optional<std::string> bootUUID_;
    // The limit of a start's identity, grown by a slow launch, and how long the first one took
    // to come, from which a heartbeat's limit grows.
    std::chrono::nanoseconds identityLimit_{0};
    std::chrono::nanoseconds startIdentityTime_{0};
    // Handed to the component as the session's label; never a credential.
    std::string lease_;
    TurnState turn_;
    // The waits of enterSyncGate(), which a stop or a close cancels.
    std::vector<std::shared_ptr<AmbrelClient::ProjectSyncWaitCancellation>> syncWaits_;
};

} // namespace Ambrel::Execution
