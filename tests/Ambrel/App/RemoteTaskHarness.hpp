/*
 * Joins a real model to a scripted Proxy in one process, so that a workflow test can drive both
 * ends and read back what passed between them. A test builds the Fixture, binds the project and
 * feeds session states in through report, which changes the Proxy's table before it raises the
 * event in the model. The requests the model then makes are answered from that same table by the
 * handlers answerSessions installs, and project syncs go to the gateway's store unless SyncLatch
 * or a test has replaced the answer. Once settle has drained the pull-back runs, the gateway's
 * call log and the binding show the outcome.
 */
#pragma once

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/App/AppModelTestAccess.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "Ambrel/Sync/ProjectSynchronizerTestAccess.hpp"
#include "Ambrel/Sync/SyncHarness.hpp"
#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "AmbrelProtocol/UsageReport.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "ModelHarness.hpp"
#include "Platform/SharedOutcome.hpp"
#include "TestSupport.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A Client model in Proxy mode facing the loopback Proxy of SyncHarness: the Proxy serves the
// project sync of one project from its folder, keeps its sessions in a table and answers the
// session requests of the Client's own interface from it; the log of the gateway holds every
// request in order.
namespace RemoteTaskHarness {

namespace fs = std::filesystem;
using Ambrel::Sync::ProjectSynchronizerTestAccess;
using AmbrelProtocol::PromptInput;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::SessionStatus;
using AmbrelProtocol::SessionSummary;
using Foundation::JSONValue;
using ModelHarness::AppModel;
using SyncHarness::Operation;

inline constexpr const char* proxyKey = "proxy-key";
inline constexpr const char* projectID = "project-1";

// A session of the Proxy in the project, of agent "claude".
inline SessionSummary summaryOf(std::string id, SessionStatus status, std::string project = projectID)
{
    SessionSummary summary;
    summary.id = std::move(id);
    summary.projectId = std::move(project);
    summary.agentId = "claude";
    summary.title = "Task";
    summary.status = status;
    return summary;
}

// Holds the Proxy's answer to one project sync operation until released; tells when the first
// request has arrived. Used on the model's main strand.
class SyncLatch {
public:
    // Replaces whatever answer the gateway had for the operation, so build the latch before the
    // sync it should catch. The handler holds its own copies of both outcomes, which therefore
    // outlive the latch, while the gateway is held by plain reference and has to outlive the
    // handler's use.
    SyncLatch(Platform::Strand main, SyncHarness::ProxyGateway& gateway, Operation operation)
        : entered(std::make_shared<Platform::SharedOutcome<bool>>(main))
        , released(std::make_shared<Platform::SharedOutcome<bool>>(main))
    {
        gateway.answers[operation] = [&gateway, entered = entered, released = released](
                                         SyncHarness::ProjectSyncRequest request)
            -> asio::awaitable<AmbrelProtocol::ProjectSyncResult> {
            // Arrival is told before the wait, so a test that has waited on entered knows the sync
            // is stopped at this very request. After the one release later requests pass straight
            // on, such as the confirming manifest request of the same two-way sync.
            entered->succeed(true);
            co_await released->wait();
            // From here the request is served as usual: the store's work is handed over to the
            // store's own strand instead of running where this handler runs.
            auto handling = gateway.store->handle(std::move(request), gateway.root);
            co_return co_await Platform::onStrand(gateway.store->strand(), std::move(handling));
        };
    }

    std::shared_ptr<Platform::SharedOutcome<bool>> entered;
    std::shared_ptr<Platform::SharedOutcome<bool>> released;
};

// Members are initialised in the order they are declared: the folder first, since the stores take
// their paths from it, then both stores, since the services callback hands over localStore, then
// the model fixture and the reference into it. Keep that order when adding a member. The gateway's
// handlers hold this pointer, so the fixture has to stay where it was built.
class Fixture {
public:
    // Built inside a run of the executor's context.
    explicit Fixture(asio::any_io_executor executor)
        : localStore(std::make_shared<SyncHarness::RecordingStore>(executor, folder.path() / "local-scratch"))
        , gateway(std::make_shared<SyncHarness::ProxyGateway>(executor, folder.path() / "remote", folder.path()))
        , fixture(executor, folder.path(), ModelHarness::MacRole::Client,
              ModelHarness::ClientExecutionMode::Proxy, hostConfig(), {},
              [this](Ambrel::App::AppModelServices& services) { services.projectSync = localStore; })
        , model(*fixture.model)
    {
        // local() and remote() are the two ends of the project and start out empty; state will
        // hold bindings.json. They are made here so that tests can write files into either side at
        // once.
        for (const fs::path& made : {folder.path() / "local-scratch", local(), remote(), folder.path() / "state"})
            fs::create_directories(made);
        // Any transport but Git: the manifest way needs nothing beyond the two folder stores.
        Ambrel::App::AppModelTestAccess::projectSynchronizer(model) = std::make_shared<Ambrel::Sync::ProjectSynchronizer>(
            fixture.harness.main, executor, localStore, "manifest", folder.path() / "state" / "bindings.json");
        // The identities have to agree: the pairing joins clientID to proxyID, its Mac is the
        // upstream device, and hostConfig names the same proxyID with the same key.
        Ambrel::App::AppModelTestAccess::localDeviceId(model) = SyncHarness::clientID;
        Ambrel::App::AppModelTestAccess::pairing(model).pairings.set({upstreamPairing()});
        Ambrel::App::AppModelTestAccess::relay(model).gateway = gateway;
        // The model gets a copy of this record, while the HostInfo handler reads the member at
        // each request. A test that changes host afterwards therefore also sets it in the model.
        host.executionWorkspaceBound = true;
        host.executionWorkspaceRevision = SyncHarness::revision;
        host.manualProjectSyncSupported = true;
        Ambrel::App::AppModelTestAccess::remoteHost(model).set(host);
        answerSessions();
    }

    static Ambrel::Host::HostConfig hostConfig()
    {
        // Static and free of member access, because the initialiser list calls it while the
        // fixture is still being built.
        Ambrel::Host::HostConfig config;
        config.upstreamProxyID = SyncHarness::proxyID;
        config.trustedProxyKeys = {{SyncHarness::proxyID, proxyKey}};
        return config;
    }

    static AmbrelClient::Device upstreamDevice()
    {
        auto device = RoutingHarness::makeDevice(SyncHarness::proxyID, AmbrelClient::DeviceKind::Mac,
            AmbrelProtocol::MacRole::Proxy, "Proxy");
        // The same key hostConfig lists for this Proxy. report passes a device made here as the
        // sender of each event, so the sender matches the one in the pairing.
        device.agreementKey = proxyKey;
        device.online = true;
        return device;
    }

    static AmbrelClient::Pairing upstreamPairing()
    {
        auto pairing = ModelHarness::makePairing("pairing-1", SyncHarness::proxyID,
            RoutingHarness::clientMac(SyncHarness::clientID), AmbrelClient::PairingStatus::Active);
        pairing.mac = upstreamDevice();
        return pairing;
    }

    fs::path local() const { return folder.path() / "local"; }
    fs::path remote() const { return folder.path() / "remote"; }
    Ambrel::Sync::ProjectSynchronizer& synchronizer() { return *model.projectSynchronizer(); }

    // The project bound to the local folder, with these sessions pending.
    void bindProject(std::vector<std::string> pending = {})
    {
        // Puts this one binding in place of the whole list. An empty pending argument leaves
        // pendingSessions unset rather than set to an empty list, and save writes the result out
        // so that the state file agrees with memory from the start.
        auto binding = SyncHarness::makeBinding("binding-1", projectID, local().string());
        binding.transport = "manifest";
        if (!pending.empty())
            binding.pendingSessions = std::move(pending);
        ProjectSynchronizerTestAccess::bindings(synchronizer()).set({binding});
        ProjectSynchronizerTestAccess::loaded(synchronizer()).set(true);
        synchronizer().save();
    }

    std::vector<std::string> pendingSessions()
    {
        // A missing binding and an unset list both come back as an empty vector, so an empty
        // result alone does not show that the project is bound.
        const auto binding = synchronizer().binding(projectID, model.projectSyncModel());
        return binding ? binding->pendingSessions.value_or(std::vector<std::string>{}) : std::vector<std::string>{};
    }

    // A session the Proxy lists, known to the model as the Proxy reported it.
    asio::awaitable<void> report(SessionSummary summary)
    {
        // The table changes before the event is raised, so a request the event sets off already
        // reads the new state. A known id is replaced in place: session-1 reported Running and
        // then Idle leaves one entry, Idle, at its old position.
        const auto known = std::find_if(proxySessions.begin(), proxySessions.end(),
            [&](const SessionSummary& entry) { return entry.id == summary.id; });
        if (known != proxySessions.end())
            *known = summary;
        else
            proxySessions.push_back(summary);
        // The summary is moved out here, after the table has taken its copy. The change travels in
        // wire form inside a ProxyEvent, the shape in which the Proxy passes on events of its
        // sessions.
        const AmbrelProtocol::HostEvent inner{AmbrelProtocol::HostEvent::SessionChanged{std::move(summary)}};
        AmbrelProtocol::HostEvent event{
            AmbrelProtocol::HostEvent::ProxyEvent{"mac-ui", AmbrelProtocol::wire(inner), std::nullopt}};
        auto receiving = model.routing().receivePeerEvent(std::move(event), upstreamDevice());
        co_await fixture.onMain(std::move(receiving));
    }

    // Waits until no pull-back run is left, a run started by the end of another included.
    asio::awaitable<void> settle()
    {
        // Looks at the slot again after each wait, since a run that ends may have put another in
        // its place. The local pointer keeps the run alive while it is waited on, even if the
        // model clears the slot; with no run it returns at once.
        auto waiting = [this]() -> asio::awaitable<void> {
            while (const auto run = model.remoteTasks().remoteAutoSyncTask.get())
                co_await run->wait();
        };
        co_await fixture.onMain(waiting());
    }

    // The requests of the remote workflow in order: project sync operations by name, the
    // session methods, without the Proxy status refreshes registration asks for.
    std::vector<std::string> workflowLog() const
    {
        // A follow-up on a bound project reads as "project.sync manifest", perhaps more sync
        // entries, then "session.prompt" and "session.sync". Status refreshes are left out because
        // their number and place are not part of the workflow.
        std::vector<std::string> log;
        for (const auto& call : gateway->calls) {
            if (call.sync)
                log.push_back("project.sync " + AmbrelProtocol::toWire(call.sync->operation));
            else if (call.request.method != RPCMethod::HostInfo && call.request.method != RPCMethod::SessionsList
                && call.request.method != RPCMethod::UsageGet)
                log.push_back(AmbrelProtocol::toWire(call.request.method));
        }
        return log;
    }

    // The parameters of each recorded request of the method, in order.
    std::vector<JSONValue> paramsOf(RPCMethod method) const
    {
        // Requests whose handler threw are in the log too, so the size tells how often the model
        // tried, not how often it succeeded.
        std::vector<JSONValue> found;
        for (const auto& call : gateway->calls)
            if (!call.sync && call.request.method == method)
                found.push_back(call.request.params);
        return found;
    }

    std::size_t count(Operation operation) const
    {
        const auto seen = gateway->operations();
        return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), operation));
    }

    TestSupport::TemporaryFolder folder;
    std::shared_ptr<SyncHarness::RecordingStore> localStore;
    std::shared_ptr<SyncHarness::ProxyGateway> gateway;
    ModelHarness::ModelFixture fixture;
    AppModel& model;
    AmbrelProtocol::HostInfo host;
    // The Proxy's sessions, newest last.
    std::vector<SessionSummary> proxySessions;
    // What the Proxy answers a rewind with.
    AmbrelProtocol::SessionRewindResult rewindAnswer{"Earlier message", std::nullopt};

private:
    SessionSummary* proxySession(const std::string& id)
    {
        // The pointer leads into proxySessions and holds until an entry is added, so the handlers
        // use it at once and do not keep it. An unknown id makes the handler fail with NotFound.
        const auto found = std::find_if(proxySessions.begin(), proxySessions.end(),
            [&](const SessionSummary& entry) { return entry.id == id; });
        if (found == proxySessions.end())
            throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Session not found.");
        return &*found;
    }

    template <typename Params>
    static Params decoded(const JSONValue& params)
    {
        return AmbrelProtocol::wireDecode<Params>(params);
    }

    void answerSessions()
    {
        // The handlers read the fixture's members when a request arrives, so later changes to
        // host, proxySessions or rewindAnswer show in the next answer. A test may replace single
        // entries after construction.
        auto& answers = gateway->methodAnswers;
        answers[RPCMethod::HostInfo] = [this](JSONValue) -> asio::awaitable<JSONValue> {
            co_return AmbrelProtocol::wire(host);
        };
        answers[RPCMethod::SessionsList] = [this](JSONValue) -> asio::awaitable<JSONValue> {
            co_return AmbrelProtocol::wire(AmbrelProtocol::SessionsListResult{proxySessions});
        };
        answers[RPCMethod::UsageGet] = [](JSONValue) -> asio::awaitable<JSONValue> {
            co_return AmbrelProtocol::wire(AmbrelProtocol::UsageReport{});
        };
        answers[RPCMethod::SessionCreate] = [this](JSONValue params) -> asio::awaitable<JSONValue> {
            const auto create = decoded<AmbrelProtocol::SessionCreateParams>(params);
            // The id is the table's size plus one: session-1 in an empty table, session-2 after
            // one report. The creationId is not looked at, so two creates that both get here make
            // two sessions.
            SessionSummary created = summaryOf("session-" + std::to_string(proxySessions.size() + 1),
                SessionStatus::Idle, create.projectId);
            created.agentId = create.agentId;
            proxySessions.push_back(created);
            co_return AmbrelProtocol::wire(created);
        };
        answers[RPCMethod::SessionSetConfig] = [this](JSONValue params) -> asio::awaitable<JSONValue> {
            // Looked up for the NotFound error alone; the value is not stored, and a test checks
            // it in the recorded parameters.
            proxySession(decoded<AmbrelProtocol::SessionConfigParams>(params).sessionId);
            co_return JSONValue(nullptr);
        };
        answers[RPCMethod::SessionPrompt] = [this](JSONValue params) -> asio::awaitable<JSONValue> {
            // Starts the turn in the table without raising an event. The model learns of it from
            // the session.sync that follows, and the turn lasts until the test reports the session
            // Idle.
            proxySession(decoded<AmbrelProtocol::SessionPromptParams>(params).sessionId)->status = SessionStatus::Running;
            co_return JSONValue(nullptr);
        };
        answers[RPCMethod::SessionSync] = [this](JSONValue params) -> asio::awaitable<JSONValue> {
            const auto sync = decoded<AmbrelProtocol::SessionSyncParams>(params);
            co_return AmbrelProtocol::wire(AmbrelProtocol::SessionSyncResult{*proxySession(sync.sessionId), {}, {}});
        };
        answers[RPCMethod::SessionRewind] = [this](JSONValue params) -> asio::awaitable<JSONValue> {
            const auto rewind = decoded<AmbrelProtocol::SessionRewindParams>(params);
            // An edited message starts a new turn at once.
            proxySession(rewind.sessionId)->status = rewind.replacement ? SessionStatus::Running : SessionStatus::Idle;
            co_return AmbrelProtocol::wire(rewindAnswer);
        };
    }
};

} // namespace RemoteTaskHarness
