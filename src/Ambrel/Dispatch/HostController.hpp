#pragma once

#include "Ambrel/Dispatch/CompanionsSignal.hpp"
#include "Ambrel/Execution/VMExecution.hpp"
#include "Ambrel/Host/DevicePolicy.hpp"
#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Store/SessionRecord.hpp"
#include "Ambrel/Support/Locked.hpp"
#include "Ambrel/Support/ProjectFileIndex.hpp"
#include "AmbrelClient/Service/Device.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/ProjectSyncRequest.hpp"
#include "AmbrelProtocol/ProjectSyncResult.hpp"
#include "AmbrelProtocol/PromptInput.hpp"
#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "AmbrelProtocol/UsageReport.hpp"
#include "Platform/Async.hpp"
#include "Platform/Logger.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace AmbrelProtocol {
struct SessionPromptParams;
}

namespace AmbrelClient {
class APIClient;
class GitProjectStore;
class ProjectSyncStore;
} // namespace AmbrelClient

namespace Ambrel::Agents {
class ProviderSettingsCatalog;
}

namespace Ambrel::Sessions {
class AgentSession;
class SessionManager;
} // namespace Ambrel::Sessions

namespace Ambrel::Screen {
class GuestDesktopService;
class InputService;
class NativeControlLease;
class ScreenService;
} // namespace Ambrel::Screen

namespace Ambrel::Tunnels {
class PreviewRunner;
class StaticSiteServer;
class TunnelService;
} // namespace Ambrel::Tunnels

namespace Ambrel::Schedule {
class CronScheduler;
class UsageService;
} // namespace Ambrel::Schedule

namespace Ambrel::Dispatch {

// The services a controller answers with, each shared with the application and set once.
struct HostServices {
    std::shared_ptr<Sessions::SessionManager> sessions;
    // The catalog the session registry holds.
    std::shared_ptr<Agents::ProviderSettingsCatalog> providerCatalog;
    // The host store's snapshot box, which it refreshes after each change.
    std::shared_ptr<Host::HostStore::Snapshot> config;
    // The application's list of agents offered to devices, kept current by the application.
    std::shared_ptr<Support::Locked<std::vector<AmbrelProtocol::AgentInfo>>> agents;
    // Lives on the main strand; only handlers that change the configuration reach it.
    Host::HostStore* host = nullptr;
    std::shared_ptr<Screen::ScreenService> screen;
    std::shared_ptr<Screen::InputService> input;
    // Bound to the same guest desktop service; lives on the main strand.
    std::shared_ptr<Screen::NativeControlLease> nativeControl;
    // Lives on the main strand.
    std::shared_ptr<Screen::GuestDesktopService> desktop;
    std::shared_ptr<Tunnels::TunnelService> tunnels;
    std::shared_ptr<Tunnels::PreviewRunner> previews;
    std::shared_ptr<Tunnels::StaticSiteServer> staticSites;
    std::shared_ptr<Schedule::CronScheduler> cron;
    std::shared_ptr<Schedule::UsageService> usageReports;
    std::shared_ptr<AmbrelClient::ProjectSyncStore> projectSync;
    std::shared_ptr<AmbrelClient::GitProjectStore> gitProjects;

    // Project files, memory files and project sync. `makeExecution` opens the read-only
    // executions of forwarded file requests. `dataRoot` holds "attachments" and "git-sync";
    // empty means the application's. `steadyNow` dates the cached file indexes.
    Execution::VMExecutionFactory makeExecution;
    std::filesystem::path dataRoot;
    std::function<std::chrono::steady_clock::time_point()> steadyNow = [] { return std::chrono::steady_clock::now(); };
    // Sends a stream frame to a device or principal; without it, streamed reads are answered
    // as plain ones.
    std::function<asio::awaitable<void>(std::string, AmbrelProtocol::StreamFrame)> sendFrame;
};

// The host side of the device protocol. Every request that proxy routing admits ends in one
// `handle`, which answers exactly one response with the request's id. Requests run
// concurrently on the pool; the controller's own state is only in its lock boxes, each held
// for one copy or one change and never across a suspension.
class HostController {
public:
    // What a request's handler works under, computed once when its dispatch begins.
    struct RequestContext {
        AmbrelProtocol::RPCRequest request;
        AmbrelClient::Device requester;
        // The host configuration when the dispatch began, which the whole request is judged by.
        std::shared_ptr<const Host::HostConfig> config;
        // The requester's policy in `config`.
        Host::DevicePolicy policy;
        // The Client gateway of a forwarded requester; absent for a direct one.
        std::optional<std::string> gateway;
        // A Proxy workspace is bound and no execution VM.
        bool workspaceOnly = false;

        // Throws RPCErrorInfo (forbidden) when a switch of the policy that this computer's
        // handler of the request needs is off.
        void requireSwitches() const;
    };

    // Requests run on `pool`; main-strand services are reached on `mainStrand`. `mode` is
    // this process's role and execution mode.
    HostController(asio::any_io_executor pool, Platform::Strand mainStrand, Host::ExecutionMode mode,
        HostServices services);
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    // Admits the request by this computer's role, then dispatches it off the caller's
    // executor. Never throws: a protocol error is answered unchanged, any other failure as
    // "internal" with a user-facing sentence (the detail is logged).
    asio::awaitable<AmbrelProtocol::RPCResponse> handle(AmbrelProtocol::RPCRequest request, AmbrelClient::Device requester);

    // The host as `requester` sees it. `refreshAgentCatalog` is handed to the settings catalog
    // as its refresh selector (absent, "*" or an agent id). Never throws.
    asio::awaitable<AmbrelProtocol::HostInfo> hostInfo(std::string requester, std::optional<std::string> refreshAgentCatalog);

    // Filled while the application is connected to the account service; empty otherwise.
    Support::Locked<std::shared_ptr<AmbrelClient::APIClient>>& gitAPI() { return gitAPI_; }
    // A forwarded requester that proxy routing admitted through the Client `gateway`, until
    // its origin ends; policy changes end its grants too.
    void admitOrigin(const std::string& principal, const std::string& gateway);
    void forgetOrigin(const std::string& principal);
    // The device policies as last applied.
    Support::Locked<std::map<std::string, Host::DevicePolicy>>& previousPolicies() { return previousPolicies_; }
    // The latest usage report; none before the first refresh.
    Support::Locked<AmbrelProtocol::UsageReport>& usage() { return usage_; }
    // Companion registrations by requester.
    Support::Locked<std::map<std::string, std::string>>& companions() { return companions_; }
    CompanionsSignal& companionsChanged() { return companionsChanged_; }

    // The first active pairing, in list order, whose joining side is `client` and whose Mac side
    // has the Proxy role; a pairing whose id is not one plain path component is passed over.
    static std::optional<AmbrelClient::Pairing> activeClientProxyPairing(
        const std::vector<AmbrelClient::Pairing>& pairings, const std::string& client);

private:
    asio::awaitable<AmbrelProtocol::RPCResponse> respond(AmbrelProtocol::RPCRequest request, AmbrelClient::Device requester);
    void admit(const AmbrelClient::Device& requester) const;
    asio::awaitable<AmbrelProtocol::RPCResponse> dispatch(AmbrelProtocol::RPCRequest request, AmbrelClient::Device requester);
    RequestContext makeContext(AmbrelProtocol::RPCRequest request, AmbrelClient::Device requester) const;
    // The guest desktop's answer when the requester's screen requests go to a VM desktop;
    // absent when the request continues to this computer's own handlers.
    asio::awaitable<std::optional<AmbrelProtocol::RPCResponse>> routeScreenRequest(const RequestContext& context);
    asio::awaitable<AmbrelProtocol::RPCResponse> runHandler(RequestContext context);

    // Host information and session listing.
    asio::awaitable<AmbrelProtocol::RPCResponse> hostInfoRequest(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> sessionsList(RequestContext context);
    // The host as `requester` sees it under `config`.
    asio::awaitable<AmbrelProtocol::HostInfo> hostInfoUnder(std::shared_ptr<const Host::HostConfig> config,
        std::string requester, std::optional<std::string> refreshAgentCatalog);
    asio::awaitable<std::vector<AmbrelProtocol::ProjectInfo>> visibleProjects(
        std::shared_ptr<const Host::HostConfig> config, std::string requester, Host::DevicePolicy policy);
    AmbrelProtocol::HostCapabilities capabilities(const Host::DevicePolicy& policy, bool forwarded) const;
    asio::awaitable<void> addAgentSettings(AmbrelProtocol::HostInfo& info, bool forwarded, std::optional<std::string> refresh);

    // Session handlers: conversations opened, read, driven, configured, rewound, grouped and
    // closed by devices (HostControllerSessions.cpp, HostControllerSessionSettings.cpp).
    asio::awaitable<AmbrelProtocol::RPCResponse> sessionCreate(RequestContext context);
    // The latest session an earlier creation with the same key made, while it is still open to
    // the requester; none otherwise.
    asio::awaitable<std::shared_ptr<Sessions::AgentSession>> earlierCreation(
        const RequestContext& context, Store::SessionCreation creation);
    // Makes the session with its group, mode and model.
    asio::awaitable<std::shared_ptr<Sessions::AgentSession>> newSession(const RequestContext& context,
        const AmbrelProtocol::SessionCreateParams& params, std::optional<Store::SessionCreation> creation);
    asio::awaitable<void> sendFirstMessage(const RequestContext& context,
        std::shared_ptr<Sessions::AgentSession> session, std::string projectID, AmbrelProtocol::PromptInput prompt,
        std::optional<Store::SessionCreation> creation);
    asio::awaitable<AmbrelProtocol::RPCResponse> sessionSync(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> sessionPrompt(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> sessionCancel(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> sessionArchive(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> sessionRewind(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> sessionSetMode(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> sessionSetModel(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> sessionSetConfig(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> sessionSetGroup(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> groupCreate(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> decisionRespond(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> turnDiff(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> sessionCommands(RequestContext context);
    // The session check for the request's requester and policy.
    asio::awaitable<std::shared_ptr<Sessions::AgentSession>> requireSession(
        const RequestContext& context, std::string sessionID, AmbrelProtocol::AccessLevel level);
    // Checks a prompt's mentions, readies the session's execution and submits the prompt; runs
    // on the session's strand.
    asio::awaitable<void> submitPrompt(const RequestContext& context, std::shared_ptr<Sessions::AgentSession> session,
        std::string projectID, AmbrelProtocol::SessionPromptParams params);
    // The project of a loaded session; "" for none.
    asio::awaitable<std::string> sessionProjectID(std::string sessionID);
    // The mentions a message may carry into the project: for a direct requester those inside
    // the project folder or `extraFolders`, for a forwarded one those inside the project's
    // folder of its bound execution environment.
    std::optional<std::vector<AmbrelProtocol::PromptInput::FileMention>> allowedMentions(const RequestContext& context,
        const std::string& projectID, std::vector<std::string> extraFolders,
        const std::optional<std::vector<AmbrelProtocol::PromptInput::FileMention>>& mentions) const;
    // Starts the agent of a new session without waiting; a failure becomes an error notice and
    // the session's "error" status.
    void startAgentInBackground(std::shared_ptr<Sessions::AgentSession> session);
    // Throws RPCErrorInfo (not_found, "Group not found") unless the requester may name the group.
    static void requireVisibleGroup(const RequestContext& context, const std::string& groupID);
    // Group assignments made in the host store on the main strand.
    asio::awaitable<void> assignGroup(std::optional<std::string> groupID, std::string sessionID);

    // Project files, agent memory files and project sync.
    using IndexedEntries = std::shared_ptr<const std::vector<Support::ProjectFileIndex::Entry>>;
    struct FileIndexEntry {
        std::chrono::steady_clock::time_point takenAt;
        IndexedEntries entries;
    };
    asio::awaitable<AmbrelProtocol::RPCResponse> filesList(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> filesRead(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> filesSearch(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> memoryFilesList(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> memoryFileWrite(RequestContext context);
    asio::awaitable<AmbrelProtocol::FileContent> readAttachment(RequestContext context, AmbrelProtocol::FilesReadParams params);
    // Runs one file tool in the execution environment bound to the requester's gateway.
    asio::awaitable<Foundation::JSONValue> forwardedFileTool(
        const RequestContext& context, std::string tool, Foundation::JSONValue arguments, std::string projectID);
    // The project's index, reused while younger than 30 s, else built anew on the pool.
    asio::awaitable<IndexedEntries> projectFileIndex(Host::Project project);
    asio::awaitable<AmbrelProtocol::RPCResponse> projectSync(RequestContext context);
    // Answers a streamed "read" with its stream once the first chunk is read, then sends the
    // file's bytes to `requester` as that stream's sync data frames; a failure on the way ends
    // the frames, and the reader's commit tells it.
    asio::awaitable<AmbrelProtocol::ProjectSyncResult> beginStreamedRead(
        AmbrelProtocol::ProjectSyncRequest request, std::filesystem::path root, std::string requester);
    asio::awaitable<AmbrelProtocol::ProjectSyncResult> synchronizeGit(
        RequestContext context, AmbrelProtocol::ProjectSyncRequest request, std::filesystem::path root);
    asio::awaitable<std::optional<std::string>> manifestDigestAfterPull(std::string projectID,
        std::filesystem::path root);
    std::filesystem::path dataDirectory(const std::string& name) const;

    // Previews, ports, tunnels, the screen, scheduled tasks, usage, companions, and the end of
    // long-lived grants when a policy changes.
public:
    // Ends the screen streams, control lease, VM desktop link and tunnels of every device whose
    // policy differs from the one last enforced, and those of the requesters it forwards; then
    // lets the guest desktop end links no policy binds any more. Never throws.
    asio::awaitable<void> enforcePolicyChanges();

private:
    // The folder a forwarded requester's web features are confined to; absent for a direct one.
    static std::optional<std::filesystem::path> webWorkspaceFolder(const RequestContext& context);
    // The requester's policy now, not when its request began: for the checks made again once a
    // grant exists, which a policy change during the wait could not end.
    Host::DevicePolicy currentPolicy(const std::string& requester) const;
    asio::awaitable<AmbrelProtocol::RPCResponse> previewStart(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> staticPreview(
        RequestContext context, AmbrelProtocol::PreviewStartParams params, Host::Project project);
    asio::awaitable<AmbrelProtocol::RPCResponse> previewStop(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> previewLogs(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> portsList(RequestContext context);
    asio::awaitable<std::vector<AmbrelProtocol::StaticSiteInfo>> visibleStaticSites(const RequestContext& context);
    asio::awaitable<void> requireWorkspacePort(std::filesystem::path workspace, std::uint16_t port);
    asio::awaitable<AmbrelProtocol::RPCResponse> tunnelOpen(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> tunnelClose(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> screenList(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> screenStart(RequestContext context);
    asio::awaitable<void> recheckScreenStart(const RequestContext& context, AmbrelProtocol::ScreenStartResult& result);
    asio::awaitable<AmbrelProtocol::RPCResponse> screenStop(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> screenInput(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> screenSnapshot(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> cronList(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> cronSave(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> cronDelete(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> usageGet(RequestContext context);
    asio::awaitable<AmbrelProtocol::RPCResponse> clientCompanions(RequestContext context);
    // The control lease, VM desktop link, screen streams and tunnels of one requester.
    asio::awaitable<void> endGrants(std::string requester);

    asio::any_io_executor pool_;
    Platform::Strand mainStrand_;
    Host::ExecutionMode mode_;
    HostServices services_;
    Support::Locked<std::shared_ptr<AmbrelClient::APIClient>> gitAPI_{nullptr};
    // Each forwarded requester id that proxy routing admitted, to its Client gateway's id.
    Support::Locked<std::map<std::string, std::string>> originGateways_{{}};
    Support::Locked<std::map<std::string, Host::DevicePolicy>> previousPolicies_;
    Support::Locked<AmbrelProtocol::UsageReport> usage_{{}};
    Support::Locked<std::map<std::string, std::string>> companions_{{}};
    CompanionsSignal companionsChanged_;
    // By project id; entries are replaced, never removed.
    Support::Locked<std::map<std::string, FileIndexEntry>> fileIndex_{{}};
    Platform::Logger log_{"app"};
};

} // namespace Ambrel::Dispatch
