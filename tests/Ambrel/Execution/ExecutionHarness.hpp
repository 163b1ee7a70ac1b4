/*
 * Sets up executions for tests in a temporary folder, with fakes in place of the virtual machine
 * tool, the guest component and the project sync store. Harness fills the services, and its
 * factories put a matching binding into both the gateway's policy and the setup before they make
 * an execution. Tests steer the fake component through a JSON file in the project folder and read
 * what it did from a log beside it. The free helpers turn errors into values and poll for
 * outcomes, and RunningContext lets plain blocking code wait for a coroutine.
 */
#pragma once

#include "Ambrel/Execution/GuestWorkerExecution.hpp"
#include "Ambrel/Host/HostConfig.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncStore.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "FakeTart.hpp"
#include "GuestWorkerDriver.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Executions of tests: a host with one Client gateway, the fake tart, the fake component of
// tests/fixtures/execution as the application's component, and helpers to await outcomes.
namespace TestSupport::Execution {

using Ambrel::Execution::GuestWorkerExecution;
using AmbrelProtocol::ExecutionVMBinding;
using AmbrelProtocol::ExecutionWorkspaceBinding;
using AmbrelProtocol::RPCErrorInfo;
using ExecutionSetup = GuestWorkerExecution::Setup;

// RecordingSyncStore refuses with this text both for `syncing` and for a refused gate.
inline const std::string syncInProgress
    = "Project synchronization is in progress. Finish or cancel it before running tools.";

inline const std::string hardware = "11111111-2222-4333-8444-555555555555";
inline const std::string guest = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
inline const std::string revision = "99999999-8888-4777-8666-555555555555";
inline const std::string gateway = "client-gateway";

// Refuses starts while `syncing` is set, and notes the roots it was asked about; logs each
// entry and leave of a turn's work as "enter tool ROOT", "leave code ROOT" and so on, and
// refuses the entries in `refused` ("enter tool", "enter code").
class RecordingSyncStore : public AmbrelClient::ProjectSyncStore {
public:
    explicit RecordingSyncStore(asio::any_io_executor executor)
        : strand_(asio::make_strand(std::move(executor)))
    {
    }
    const Platform::Strand& strand() const override { return strand_; }
    asio::awaitable<AmbrelProtocol::ProjectSyncResult> handle(AmbrelProtocol::ProjectSyncRequest, std::filesystem::path) override
    {
        // A logic_error and not an RPCErrorInfo, so failureOf doesn't mistake an unexpected call
        // for a refusal under test.
        throw std::logic_error("not used here");
    }
    asio::awaitable<AmbrelProtocol::ProjectSyncResult> beginStreamedWrite(
        AmbrelProtocol::ProjectSyncRequest, std::filesystem::path, std::string, StreamedBytes) override
    {
        throw std::logic_error("not used here");
    }
    asio::awaitable<void> receiveSyncData(std::string, AmbrelProtocol::StreamFrame::SyncData) override
    {
        throw std::logic_error("not used here");
    }
    bool showsProject(const std::string&, const std::filesystem::path&) const override { return true; }
    asio::awaitable<void> enter(AmbrelClient::WorkspaceWork work, std::filesystem::path root,
        std::shared_ptr<AmbrelClient::ProjectSyncWaitCancellation>) override
    {
        // A start leaves its trace in `checked` and obeys `syncing`; other work leaves it in the
        // marks and obeys `refused_`. Nothing waits here, so the cancellation goes unused.
        if (work == AmbrelClient::WorkspaceWork::ExecutionStart)
            requireAvailable(root);
        else
            pass("enter " + nameOf(work), root);
        co_return;
    }
    void leave(AmbrelClient::WorkspaceWork work, const std::filesystem::path& root) override
    {
        pass("leave " + nameOf(work), root);
    }
    void requireAvailable(const std::filesystem::path& root) override
    {
        // Noted before the flag is read, so `checked` also lists the roots of refused starts.
        checked.push_back(root.string());
        if (syncing)
            throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, syncInProgress);
    }
    void beginExecution(const std::filesystem::path& root) override { pass("beginExecution", root); }
    void endExecution(const std::filesystem::path& root) override { pass("endExecution", root); }
    void beginGit(const std::filesystem::path& root) override { pass("beginGit", root); }
    void endGit(const std::filesystem::path& root) override { pass("endGit", root); }
    void expireTransfers() override { }

    // Returns a copy taken under the lock, so a test can look at the marks while an execution is
    // still adding to them.
    std::vector<std::string> marks() const
    {
        const std::lock_guard lock(mutex_);
        return marks_;
    }
    // Replaces the earlier list, so an empty one lifts the refusals.
    void refuse(std::vector<std::string> gates)
    {
        const std::lock_guard lock(mutex_);
        refused_ = std::move(gates);
    }

    std::atomic<bool> syncing{false};
    std::vector<std::string> checked;

private:
    static std::string nameOf(AmbrelClient::WorkspaceWork work)
    {
        // Work other than ToolCall reads as "code"; enter() has already sent ExecutionStart
        // another way.
        return work == AmbrelClient::WorkspaceWork::ToolCall ? "tool" : "code";
    }

    void pass(const std::string& gate, const std::filesystem::path& root)
    {
        const std::lock_guard lock(mutex_);
        // Gates are compared without the root, so "enter tool" is refused for whichever project
        // asks. A refused gate throws before it is marked; one that passes is marked with its
        // root, as in "enter tool /w/app".
        if (std::find(refused_.begin(), refused_.end(), gate) != refused_.end())
            throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, syncInProgress);
        marks_.push_back(gate + " " + root.string());
    }

    Platform::Strand strand_;
    mutable std::mutex mutex_;
    std::vector<std::string> marks_;
    std::vector<std::string> refused_;
};

// Names the gateway and project but no place to run; vmExecution and workspaceExecution add the
// binding, and Harness::make the configuration.
inline ExecutionSetup bindingSetup(const std::string& project)
{
    ExecutionSetup setup;
    setup.gateway = gateway;
    setup.projectId = project;
    return setup;
}

// Carries the whole project and not just its id, under a gateway name other than the one
// changePolicy edits.
inline ExecutionSetup localSetup(const Ambrel::Host::Project& project)
{
    ExecutionSetup setup;
    setup.gateway = "local-ios-1";
    setup.projectId = project.id;
    setup.localProject = project;
    return setup;
}

inline Ambrel::Host::Project localProject(const std::filesystem::path& folder)
{
    Ambrel::Host::Project project;
    project.id = "local";
    project.name = "Local";
    project.path = folder.string();
    return project;
}

// A host with one Client gateway, the fake tart, the fake component as the application's
// component and a login environment of the test's choosing.
class Harness {
public:
    // The store is built from the member executor_, as the parameter has been moved from by then.
    explicit Harness(asio::any_io_executor executor)
        : executor_(std::move(executor))
        , store(std::make_shared<RecordingSyncStore>(executor_))
        , config(std::make_shared<Ambrel::Host::HostConfigSnapshot>(Ambrel::Host::HostConfig{}))
    {
        std::filesystem::create_directories(workspaceFolder());
        // The fake takes the path and file name of the application's component, so the services
        // need no switch between the two.
        writeFile(resources() / "Execution" / "guest_worker.py", readFile(fixturePath("execution/fake-component.py")));
        login = {{"PATH", "/usr/bin"}, {"HOME", folder_.path().string()}};
        services.background = executor_;
        // Reads `login` at the time of the call, so a test can change the environment after
        // construction. This function and localExecutionAllowed hold `this`, so the harness must
        // outlive the executions it made.
        services.loginEnvironment = [this](std::chrono::duration<double>) { return login; };
        services.syncStore = store;
        services.tart = tart.setup();
        services.localExecutionAllowed = [this] { return localExecution.load(); };
        services.resourceFolder = resources();
        // Differs from HOME in `login`, which is the temporary folder itself.
        services.home = folder_.path() / "user";
        services.pythonFolders = {};
        services.workspaceSeed = [] { return std::string("SEED"); };
        services.timing.heartbeatInterval = std::chrono::hours(1); // Tests of the heartbeat shorten it.
    }

    // The application's own component in place of the fake.
    void installRealComponent() const
    {
        writeFile(resources() / "Execution" / "guest_worker.py", readFile(GuestWorkerDriver::workerPath()));
    }

    std::filesystem::path workspaceFolder() const { return folder_.path() / "workspace"; }
    std::filesystem::path resources() const { return folder_.path() / "resources"; }
    std::filesystem::path root(const std::string& project = "app") const { return workspaceFolder() / project; }
    std::filesystem::path folder() const { return folder_.path(); }

    // Built from the same constants on each call, so the copy in the policy and the one in the
    // setup are equal.
    ExecutionVMBinding vmBinding() const { return {revision, "vm1", guest, hardware, workspaceFolder().string()}; }
    ExecutionWorkspaceBinding workspaceBinding() const { return {revision, workspaceFolder().string()}; }

    // Replaces the snapshot, as the host store does after a change.
    void changeConfig(const std::function<void(Ambrel::Host::HostConfig&)>& change)
    {
        // Changes a copy and then swaps it in, so code that still holds the earlier configuration
        // sees it unchanged.
        Ambrel::Host::HostConfig next = *config->get();
        change(next);
        config->set(std::make_shared<const Ambrel::Host::HostConfig>(std::move(next)));
    }

    void changePolicy(const std::function<void(Ambrel::Host::DevicePolicy&)>& change)
    {
        // The configuration starts out empty, so the first change also creates the gateway's
        // policy.
        changeConfig([&](Ambrel::Host::HostConfig& current) { change(current.policies[gateway]); });
    }

    std::shared_ptr<GuestWorkerExecution> make(ExecutionSetup setup)
    {
        // Overwrites whatever configuration and expiry callback the setup came with.
        setup.config = config;
        setup.onExpire = [this]() -> asio::awaitable<void> {
            ++expiries;
            co_return;
        };
        // The services are copied here, so a test that adjusts `services`, such as its timing,
        // must do so before it makes the execution.
        return GuestWorkerExecution::make(executor_, std::move(setup), std::make_shared<const GuestWorkerExecution::Services>(services));
    }

    std::shared_ptr<GuestWorkerExecution> vmExecution(const std::string& project = "app", bool readOnly = false)
    {
        // Sets one field of the policy and keeps the others, so a workspace binding from an
        // earlier workspaceExecution stays in place.
        changePolicy([&](auto& policy) { policy.executionVM = vmBinding(); });
        ExecutionSetup setup = bindingSetup(project);
        setup.vm = vmBinding();
        setup.readOnly = readOnly;
        return make(std::move(setup));
    }

    std::shared_ptr<GuestWorkerExecution> workspaceExecution(const std::string& project = "app")
    {
        changePolicy([&](auto& policy) { policy.executionWorkspace = workspaceBinding(); });
        ExecutionSetup setup = bindingSetup(project);
        setup.workspace = workspaceBinding();
        return make(std::move(setup));
    }

    // What the fake component in the project does; read at every message.
    void control(const nlohmann::json& script, const std::string& project = "app") const
    {
        std::filesystem::create_directories(root(project));
        // The file is written whole, so a new script replaces the last one and isn't merged with
        // it.
        writeFile(root(project) / "component.json", script.dump());
    }

    // The fake component's log, one entry a line.
    std::vector<std::string> componentLog(const std::string& project = "app") const
    {
        // Without a log file the stream fails at the first read and the result is empty.
        std::ifstream file(root(project) / "component.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    // The JSON that follows `prefix` on the first log line that starts with it.
    nlohmann::json logged(const std::string& prefix, const std::string& project = "app") const
    {
        for (const std::string& line : componentLog(project))
            if (line.starts_with(prefix + " "))
                return nlohmann::json::parse(line.substr(prefix.size() + 1));
        return nullptr;
    }

    // Whether the component logs the end of its input within seconds.
    asio::awaitable<bool> componentExited(const std::string& project = "app") const;

private:
    // Declared ahead of the public members because `store` is built from executor_. It also means
    // that the folder is destroyed last, after the members that use files in it.
    TemporaryFolder folder_;
    asio::any_io_executor executor_;

public:
    FakeTart tart;
    std::shared_ptr<RecordingSyncStore> store;
    std::shared_ptr<Ambrel::Host::HostConfigSnapshot> config;
    GuestWorkerExecution::Environment login;
    GuestWorkerExecution::Services services;
    std::atomic<bool> localExecution{true};
    std::atomic<int> expiries{0};
};

// The error the work ends with; absent when it succeeds.
template <typename T>
asio::awaitable<std::optional<RPCErrorInfo>> failureOf(asio::awaitable<T> work)
{
    std::optional<RPCErrorInfo> failure;
    try {
        // The result is dropped, and exceptions other than RPCErrorInfo pass through to the
        // caller.
        co_await std::move(work);
    } catch (const RPCErrorInfo& error) {
        failure = error;
    }
    co_return failure;
}

// Polls every 10 ms, for at most 10 s.
inline asio::awaitable<bool> eventually(std::function<bool()> condition)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The condition is tested before the first wait, so one that already holds costs no delay. It
    // is called once more for the result, so it must be repeatable: if it turns true at the third
    // test, the function has waited twice, about 20 ms, and calls it a fourth time.
    for (int attempt = 0; attempt < 1000 && !condition(); ++attempt) {
        timer.expires_after(std::chrono::milliseconds(10));
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return condition();
}

// Defined outside the class because `eventually` is declared after it. The log must end with
// "exit", so an exit followed by further entries doesn't count.
inline asio::awaitable<bool> Harness::componentExited(const std::string& project) const
{
    auto exited = eventually([this, project] {
        const std::vector<std::string> log = componentLog(project);
        return !log.empty() && log.back() == "exit";
    });
    co_return co_await std::move(exited);
}

inline std::string messageOf(const std::optional<RPCErrorInfo>& failure)
{
    // The placeholder lets a test compare messages without first checking that there was a
    // failure.
    return failure ? failure->message : "(no failure)";
}

// A context that one thread runs for its whole life, for callers that wait on each result (a
// benchmark's loop).
class RunningContext {
public:
    // The guard must exist before the thread starts, or run() could find no work and return at
    // once. The order of the members below ensures this.
    RunningContext()
        : work_(asio::make_work_guard(context_))
        , runner_([this] { context_.run(); })
    {
    }
    ~RunningContext()
    {
        // Dropping the guard lets run() return once the remaining work is done; joining first
        // would wait forever.
        work_.reset();
        runner_.join();
    }
    // The thread's function holds `this`, so the object must stay where it is; with copying
    // deleted, there is no move either.
    RunningContext(const RunningContext&) = delete;
    RunningContext& operator=(const RunningContext&) = delete;

    asio::any_io_executor executor() { return context_.get_executor(); }

    template <typename T>
    T wait(asio::awaitable<T> work)
    {
        // Blocks the calling thread until the work ends and rethrows what it threw. Called from
        // the context's own thread it would never return, as that thread has to run the work.
        return asio::co_spawn(context_, std::move(work), asio::use_future).get();
    }

private:
    // Keep this order: the guard needs the context, and the thread needs both.
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread runner_;
};

} // namespace TestSupport::Execution
