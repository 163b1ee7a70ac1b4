/*
 * Builds a host controller for tests, with real storage, session registry and settings catalog
 * around it and fakes in place of the screen, input, desktop and project sync services. The fakes
 * share one CallLog: nearly every call adds a line to it and returns a fixed or empty result, so a
 * test sends a request through Harness::handle and then reads the log. Harness keeps pointers to
 * the fakes it gave the controller, so a test can change their answers between calls. The free
 * functions make devices, requests and gateway ids, and enterSessions fills the registry once the
 * harness exists.
 */
#pragma once

#include "Ambrel/Agents/ProviderSettingsCatalog.hpp"
#include "Ambrel/Dispatch/HostController.hpp"
#include "Ambrel/Screen/GuestDesktopService.hpp"
#include "Ambrel/Screen/InputService.hpp"
#include "Ambrel/Screen/ScreenService.hpp"
#include "Ambrel/Sessions/SessionFileWriters.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncStore.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/UserDefaults.hpp"
#include "../../ShowingHostStore.hpp"

#include <boost/asio/strand.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace DispatchHarness {

using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::RPCResponse;

// Every call a fake service received, by name, from any thread.
class CallLog {
public:
    void add(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // Returns a copy, so the caller can compare it without the lock while other threads go on
    // adding.
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Holds the log by reference, so the log must outlive it; in Harness the log is declared before
// the fakes for that reason. The permission is fixed for its lifetime.
class RecordingScreenService : public Ambrel::Screen::ScreenService {
public:
    RecordingScreenService(asio::any_io_executor executor, CallLog& log, bool permission)
        : strand_(asio::make_strand(executor))
        , log_(log)
        , permission_(permission)
    {
    }
    const Platform::Strand& strand() const override { return strand_; }
    bool hasScreenCapturePermission() const override
    {
        // Asking for the permission is logged as well, so an expected log has to include the
        // question and not only the action that follows.
        log_.add("screen.permission");
        return permission_;
    }
    void requestScreenCapturePermission() override { log_.add("screen.requestPermission"); }
    asio::awaitable<AmbrelProtocol::ScreenListResult> list(std::int64_t) override
    {
        // An asio awaitable starts when it is awaited, so this line appears when the work runs,
        // not when list() is called. The same holds for the other coroutines of the fakes.
        log_.add("screen.list");
        co_return AmbrelProtocol::ScreenListResult{};
    }
    asio::awaitable<AmbrelProtocol::ScreenStartResult> start(std::string, AmbrelProtocol::ScreenStartParams) override
    {
        log_.add("screen.start");
        co_return AmbrelProtocol::ScreenStartResult{};
    }
    asio::awaitable<std::optional<AmbrelProtocol::ScreenTarget>> streamTarget(std::uint32_t, std::string) override
    {
        log_.add("screen.streamTarget");
        // No stream has a target here, so callers take their path for an unknown stream.
        co_return std::nullopt;
    }
    asio::awaitable<void> requestKeyframe(std::uint32_t, std::string) override
    {
        log_.add("screen.requestKeyframe");
        co_return;
    }
    asio::awaitable<void> stop(std::uint32_t, std::string, bool) override
    {
        log_.add("screen.stop");
        co_return;
    }
    asio::awaitable<void> stopStreams(std::string) override
    {
        log_.add("screen.stopStreams");
        co_return;
    }
    asio::awaitable<AmbrelProtocol::ScreenSnapshotResult> snapshot(AmbrelProtocol::ScreenTarget, std::int64_t) override
    {
        log_.add("screen.snapshot");
        co_return AmbrelProtocol::ScreenSnapshotResult{};
    }

private:
    Platform::Strand strand_;
    CallLog& log_;
    bool permission_;
};

// Its methods are plain functions, so they log at the moment of the call. The events and the
// target passed to apply() are not recorded, only that it was called.
class RecordingInputService : public Ambrel::Screen::InputService {
public:
    RecordingInputService(CallLog& log, bool permission)
        : log_(log)
        , permission_(permission)
    {
    }
    bool hasInputPermissions() const override
    {
        log_.add("input.permission");
        return permission_;
    }
    void requestAccessibilityPermission() override { log_.add("input.requestPermission"); }
    void apply(const std::vector<AmbrelProtocol::InputEvent>&, AmbrelProtocol::ScreenTarget) override
    {
        log_.add("input.apply");
    }
    void releaseAll() override { log_.add("input.releaseAll"); }

private:
    CallLog& log_;
    bool permission_;
};

// Answers every request with `answer` under the request's id, or throws `failure`.
class RecordingGuestDesktop : public Ambrel::Screen::GuestDesktopService {
public:
    RecordingGuestDesktop(Platform::Strand main, CallLog& log)
        : main_(std::move(main))
        , log_(log)
    {
    }
    asio::awaitable<RPCResponse> handle(RPCRequest request, std::string deviceID, Ambrel::Host::GuestDesktopBinding binding) override
    {
        // Leaves an extra line in the log instead of failing on the spot, so a test that compares
        // the whole log notices a call from the wrong strand.
        if (!main_.running_in_this_thread())
            log_.add("desktop.handle off the main strand");
        // The line holds the method's wire name, the device and the machine, separated by spaces:
        // device "d1" and machine "vm" give a line ending in " d1 vm".
        log_.add("desktop.handle " + AmbrelProtocol::toWire(request.method) + " " + deviceID + " " + binding.vmName);
        // Comes after the log line, so a request that fails is still recorded.
        if (failure)
            std::rethrow_exception(failure);
        co_return RPCResponse{request.id, answer, std::nullopt};
    }
    void closeLink(const std::string& deviceID) override { log_.add("desktop.closeLink " + deviceID); }
    void requestKeyframe(std::uint32_t streamId, const std::string& deviceID) override
    {
        log_.add("desktop.requestKeyframe " + std::to_string(streamId) + " " + deviceID);
    }
    void reconcileLinks() override { log_.add("desktop.reconcileLinks"); }
    void stopAll() override { log_.add("desktop.stopAll"); }

    // Copied into each response, so a change by the test applies from the next request on.
    Foundation::JSONValue answer = Foundation::JSONValue::object({{"desktopID", "desk-1"}});
    // Null means answer normally. Once set it applies to every later request until the test clears
    // it.
    std::exception_ptr failure;

private:
    Platform::Strand main_;
    CallLog& log_;
};

// Lists every project whose name is not in `hidden`.
class RecordingProjectSync : public AmbrelClient::ProjectSyncStore {
public:
    RecordingProjectSync(asio::any_io_executor executor, CallLog& log)
        : strand_(asio::make_strand(executor))
        , log_(log)
    {
    }
    const Platform::Strand& strand() const override { return strand_; }
    asio::awaitable<AmbrelProtocol::ProjectSyncResult> handle(AmbrelProtocol::ProjectSyncRequest, std::filesystem::path) override
    {
        log_.add("sync.handle");
        co_return AmbrelProtocol::ProjectSyncResult{};
    }
    asio::awaitable<AmbrelProtocol::ProjectSyncResult> beginStreamedWrite(
        AmbrelProtocol::ProjectSyncRequest, std::filesystem::path, std::string sender, StreamedBytes) override
    {
        log_.add("sync.beginStreamedWrite " + sender);
        AmbrelProtocol::ProjectSyncResult result;
        // Every streamed write gets this same transfer and stream id, so a test can name them in
        // advance but cannot tell two writes apart by them.
        result.transferId = "T";
        result.streamId = 1;
        co_return result;
    }
    asio::awaitable<void> receiveSyncData(std::string sender, AmbrelProtocol::StreamFrame::SyncData frame) override
    {
        // Records the sender and the frame's offset, not its bytes: a frame at offset 4096 from
        // "d1" gives "sync.receiveSyncData d1 4096".
        log_.add("sync.receiveSyncData " + sender + " " + std::to_string(frame.offset));
        co_return;
    }
    bool showsProject(const std::string& name, const std::filesystem::path&) const override
    {
        log_.add("sync.showsProject " + name);
        // An exact comparison with a single name; the path plays no part.
        return name != hiddenName;
    }
    // Returns without waiting and ignores the cancellation, so work is never held up by a sync.
    // Nothing pairs enter() with leave() either; only the order in the log shows whether they
    // match.
    asio::awaitable<void> enter(AmbrelClient::WorkspaceWork, std::filesystem::path,
        std::shared_ptr<AmbrelClient::ProjectSyncWaitCancellation>) override
    {
        log_.add("sync.enter");
        co_return;
    }
    void leave(AmbrelClient::WorkspaceWork, const std::filesystem::path&) override { log_.add("sync.leave"); }
    // Returns normally for any path, so no work is refused as unavailable.
    void requireAvailable(const std::filesystem::path&) override { log_.add("sync.requireAvailable"); }
    void beginExecution(const std::filesystem::path&) override { log_.add("sync.beginExecution"); }
    void endExecution(const std::filesystem::path&) override { log_.add("sync.endExecution"); }
    void beginGit(const std::filesystem::path&) override { log_.add("sync.beginGit"); }
    void endGit(const std::filesystem::path&) override { log_.add("sync.endGit"); }
    void expireTransfers() override { log_.add("sync.expireTransfers"); }

    // A test hides a project by setting this to the project's name.
    std::string hiddenName = "00000000-0000-4000-8000-000000000000";

private:
    Platform::Strand strand_;
    CallLog& log_;
};

inline constexpr const char* gateway = "6F1D2B1A-0C5E-4A59-9E1B-2D6C0F4B7A11";
inline constexpr const char* workspaceGateway = "0B7E5C9A-3D21-4F6B-8A0C-5E4D3C2B1A09";
inline constexpr const char* phoneID = "9A8B7C6D-5E4F-4A3B-9C2D-1E0F9A8B7C6D";

// The phone is the same one in every result, so two ids differ only by gateway: via("g") gives
// "via:g:" followed by phoneID.
inline std::string via(const std::string& gatewayID)
{
    return "via:" + gatewayID + ":" + phoneID;
}

// The name is "Phone" whatever the kind, so tests tell devices apart by id.
inline AmbrelClient::Device device(std::string id, AmbrelClient::DeviceKind kind = AmbrelClient::DeviceKind::IOS)
{
    AmbrelClient::Device made;
    made.id = std::move(id);
    made.kind = kind;
    made.name = "Phone";
    return made;
}

// The parameters are written as JSON text and parsed here; the default is an empty object, not
// null.
inline RPCRequest request(std::string id, RPCMethod method, const std::string& params = "{}")
{
    return RPCRequest{std::move(id), method, Foundation::JSONValue::parse(params)};
}

// A controller over a real host store, session registry and settings catalog in a folder of
// the caller's, with recording fakes for the services of later subsystems. Built and used
// inside one run of an io_context. Shared by the tests, the fuzz target and the benchmark.
class Harness {
public:
    using Probe = Ambrel::Agents::ProviderSettingsCatalog::Probe;
    // Changes the sessions' services before the registry is made.
    using SessionSetup = std::function<void(Ambrel::Sessions::SessionServices&)>;

    // The order matters: the store gets its configuration first, then the session services are
    // completed, then the registry is made from them, and the controller comes last because it
    // takes over the finished set.
    Harness(asio::any_io_executor executor, const std::filesystem::path& folder, AmbrelProtocol::MacRole role,
        std::optional<Ambrel::Host::ClientExecutionMode> mode, Ambrel::Host::HostConfig config, Probe probe = {},
        const std::function<void(Ambrel::Dispatch::HostServices&, const Platform::Strand&)>& adjust = {},
        const SessionSetup& adjustSessions = {})
        : main(asio::make_strand(executor))
        , defaults(folder / "defaults.json")
        , store(folder / "host.json")
    {
        // Written before the snapshots below, so the registry and the controller's services both
        // start from the caller's configuration.
        store.update([&](Ambrel::Host::HostConfig& current) { current = config; });
        Ambrel::Sessions::SessionServices sessionServices;
        sessionServices.sessionsDirectory = folder / "sessions";
        sessionServices.vmModelStateDirectory = folder / "vm-model-state";
        sessionServices.defaults = &defaults;
        // Far longer than a test runs, so a delayed save does not fire in the middle of one.
        sessionServices.saveDelay = std::chrono::hours(1);
        sessionServices.catalog.localExecutionAllowed = [] { return true; };
        sessionServices.fileExecutor = writers.executor();
        // Runs after the defaults above, so it can override any of them, and before the registry
        // takes them.
        if (adjustSessions)
            adjustSessions(sessionServices);
        // Without a probe from the caller, each agent gets empty settings at once.
        if (!probe)
            probe = [](Ambrel::Agents::AgentDefinition) -> asio::awaitable<Ambrel::Agents::ProviderSettingsCatalog::Settings> {
                co_return Ambrel::Agents::ProviderSettingsCatalog::Settings{};
            };

        Ambrel::Dispatch::HostServices services;
        services.sessions = std::make_shared<Ambrel::Sessions::SessionManager>(executor, store.snapshot(), sessionServices);
        services.providerCatalog = Ambrel::Agents::ProviderSettingsCatalog::make(executor, std::move(probe));
        services.config = store.snapshot();
        services.agents = agents;
        services.host = &store;
        // Screen capture is permitted and input below is not, so by default a test meets both
        // answers.
        services.screen = screen = std::make_shared<RecordingScreenService>(executor, log, true);
        services.input = input = std::make_shared<RecordingInputService>(log, false);
        // Given the main strand so that it can check that its requests arrive there.
        services.desktop = desktop = std::make_shared<RecordingGuestDesktop>(main, log);
        services.projectSync = projectSync = std::make_shared<RecordingProjectSync>(executor, log);
        sessions = services.sessions;
        // The last chance to replace a service before the controller takes the set. The members
        // filled above go on pointing at the objects made here, even if this swaps one in the set.
        if (adjust)
            adjust(services, main);
        controller = std::make_unique<Ambrel::Dispatch::HostController>(
            executor, main, Ambrel::Host::ExecutionMode(role, mode), std::move(services));
    }

    // Calls `handle` from the main strand, as proxy routing does.
    asio::awaitable<RPCResponse> handle(RPCRequest call, AmbrelClient::Device requester)
    {
        auto work = controller->handle(std::move(call), std::move(requester));
        co_return co_await Platform::onStrand(main, std::move(work));
    }

    // First, so that it outlives the sessions that write on it.
    Ambrel::Sessions::SessionFileWriters writers;
    // Members are destroyed in reverse order: the controller and sessions go first, and the log,
    // store and defaults that they or the fakes point to go after them. Keep that order when
    // adding a member.
    Platform::Strand main;
    Platform::UserDefaults defaults;
    TestSupport::ShowingHostStore store;
    CallLog log;
    // The controller holds the same list, so agents put in here later are visible to it. It starts
    // empty.
    std::shared_ptr<Ambrel::Support::Locked<std::vector<AmbrelProtocol::AgentInfo>>> agents
        = std::make_shared<Ambrel::Support::Locked<std::vector<AmbrelProtocol::AgentInfo>>>(
            std::vector<AmbrelProtocol::AgentInfo>{});
    std::shared_ptr<RecordingScreenService> screen;
    std::shared_ptr<RecordingInputService> input;
    std::shared_ptr<RecordingGuestDesktop> desktop;
    std::shared_ptr<RecordingProjectSync> projectSync;
    std::shared_ptr<Ambrel::Sessions::SessionManager> sessions;
    std::unique_ptr<Ambrel::Dispatch::HostController> controller;
};

// The fields of a session that tests vary; enterSessions fills in the rest. An empty owner or
// gateway is entered as such, not replaced by a default.
struct ListedSession {
    std::string id;
    std::string projectId;
    std::optional<std::string> owner;
    std::optional<std::string> gatewayID;
    double updatedAt = 0;
};

// Signs "u-1" in and enters the sessions into the harness's registry, each in a project of
// its own id.
inline asio::awaitable<void> enterSessions(Harness& harness, std::vector<ListedSession> listed)
{
    auto& sessions = *harness.sessions;
    auto signIn = sessions.setCurrentUserId(std::string("u-1"));
    // The user is set before any session is entered, so the registry already knows who is signed
    // in when it receives them.
    co_await Platform::onStrand(sessions.strand(), std::move(signIn));
    for (const auto& entry : listed) {
        Ambrel::Store::SessionFile file;
        file.record.id = entry.id;
        file.record.projectId = entry.projectId;
        file.record.agentId = "claude";
        file.record.title = entry.id;
        file.record.ownerUserId = entry.owner;
        file.record.clientGatewayId = entry.gatewayID;
        file.record.updatedAt = Foundation::Date{entry.updatedAt};
        Ambrel::Host::Project project;
        project.id = entry.projectId;
        project.name = entry.projectId;
        // Project "p1" gets the path "/srv/p1". This function creates no such folder.
        project.path = "/srv/" + entry.projectId;
        // The definition is dereferenced, so the registry must know this agent id; an
        // adjustSessions that changes the catalog has to keep it.
        auto entered = sessions.enterSession(std::move(file), std::move(project), *sessions.agentDefinition("claude"));
        // Each entry is finished before the next begins, so the sessions enter in the order of the
        // list.
        co_await Platform::onStrand(sessions.strand(), std::move(entered));
    }
}

} // namespace DispatchHarness
