#pragma once

#include "Ambrel/App/AccountState.hpp"
#include "Ambrel/App/AgentSettingsState.hpp"
#include "Ambrel/App/AppModelServices.hpp"
#include "Ambrel/App/PairingState.hpp"
#include "Ambrel/App/PendingAgentSettings.hpp"
#include "Ambrel/App/RelayStack.hpp"
#include "Ambrel/App/Relauncher.hpp"
#include "Ambrel/App/RemoteTaskState.hpp"
#include "Ambrel/App/RemoteTaskWorkflow.hpp"
#include "Ambrel/App/SessionOutputPublisher.hpp"
#include "Ambrel/Execution/TartDesktopRuntime.hpp"
#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Host/HostConfigSnapshot.hpp"
#include "Ambrel/Proxy/ProxyRoutingModel.hpp"
#include "Ambrel/Screen/RemoteScreenLink.hpp"
#include "Ambrel/Sessions/SessionOutput.hpp"
#include "Ambrel/Store/ClaudeImport.hpp"
#include "Ambrel/Store/ClaudeTranscriptConversion.hpp"
#include "Ambrel/Support/Locked.hpp"
#include "Ambrel/Support/Observed.hpp"
#include "Ambrel/Sync/ProjectSyncModel.hpp"
#include "Ambrel/Tunnels/PreviewApprovals.hpp"
#include "AmbrelClient/Peer/Calls/PeerMessenger.hpp"
#include "AmbrelClient/Peer/Calls/ProxyGateway.hpp"
#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AmbrelClient/Relay/AmbrelConnection.hpp"
#include "AmbrelClient/Relay/AmbrelConnectionEvent.hpp"
#include "AmbrelClient/Service/AuthResponse.hpp"
#include "AmbrelClient/Service/Device.hpp"
#include "AmbrelClient/Service/DeviceRegistration.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelClient/Service/PairingQR.hpp"
#include "AmbrelClient/Service/User.hpp"
#include "AmbrelProtocol/AccessLevel.hpp"
#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/PromptInput.hpp"
#include "AmbrelProtocol/ScheduledTask.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"
#include "AmbrelProtocol/UsageReport.hpp"
#include "Foundation/Date.hpp"
#include "Platform/Async.hpp"
#include "Platform/UniqueFd.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <string_view>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace AmbrelClient {
class GitProjectStore;
class ProjectSyncStore;
}

namespace Platform {
template <typename T>
class SharedOutcome;
class UserDefaults;
} // namespace Platform

namespace Ambrel::Agents {
class AgentRegistry;
}

namespace Ambrel::Dispatch {
class HostController;
}

namespace Ambrel::Execution {
class ProxyEnvironmentSetup;
}

namespace Ambrel::Host {
class HostStore;
}

namespace Ambrel::Proxy {
class ProxyRouting;
class RemoteWebController;
} // namespace Ambrel::Proxy

namespace Ambrel::Schedule {
class CronScheduler;
class UsageService;
} // namespace Ambrel::Schedule

namespace Ambrel::Screen {
class InputService;
class RemoteDisplayEnvironment;
} // namespace Ambrel::Screen

namespace Ambrel::Sessions {
class AgentSession;
class SessionManager;
} // namespace Ambrel::Sessions

namespace Ambrel::Support {
class UnixSocketServer;
}

namespace Ambrel::Sync {
class ProjectSynchronizer;
}

namespace Ambrel::Tunnels {
class PreviewRunner;
}

namespace Ambrel::App {

class HubBridge;

// The application's composition root: the owner of every long-lived service, of the relay
// stack and of the state of each area that the windows, the menu and the console show. Lives on
// the main strand: every member is called there unless its comment says otherwise. Observed
// fields tell their observers of each change; services hold the model only weakly.
class AppModel : public std::enable_shared_from_this<AppModel> {
public:
    using Auth = App::Auth;

    using TimelineHandler = std::function<void(std::string sessionId, std::vector<AmbrelProtocol::TimelineOp> ops)>;

    // The permission flags are read once here, and only when this computer runs agents itself;
    // the effective session groups are taken from the stored configuration.
    AppModel(Platform::Strand main, AppModelServices services);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Observed state, by area: each area's object holds its own observed fields, which the
    // model and the services it owns change and the windows read and follow.
    const AccountState& account() const { return account_; }
    const PairingState& pairing() const { return pairing_; }
    const RemoteTaskState& remoteTasks() const { return remoteTaskWorkflow_->state(); }
    const AgentSettingsState& agentSettings() const { return agentSettings_; }

    // The model's own observed state.
    const Support::Observed<bool>& loadingInitialData() const { return loadingInitialData_; }
    // Newest first.
    const Support::Observed<std::vector<AmbrelProtocol::SessionSummary>>& summaries() const { return summaries_; }
    const Support::Observed<bool>& screenPermission() const { return screenPermission_; }
    const Support::Observed<bool>& accessibilityPermission() const { return accessibilityPermission_; }
    const Support::Observed<AmbrelProtocol::UsageReport>& usage() const { return usage_; }
    // The last user-facing error sentence.
    const Support::Observed<std::optional<std::string>>& lastError() const { return lastError_; }
    // The preview configurations whose commands wait for approval on this computer.
    const Support::Observed<std::vector<Tunnels::PendingPreviewApproval>>& pendingPreviewApprovals() const
    {
        return pendingPreviewApprovals_;
    }
    const Support::Observed<bool>& switchingClientMode() const { return switchingClientMode_; }
    // Session identifier to the Client gateway that opened it.
    const Support::Observed<std::map<std::string, std::string>>& localSessionGateways() const
    {
        return localSessionGateways_;
    }
    // On a Client working through a Proxy: the Proxy's host record.
    const Support::Observed<std::optional<AmbrelProtocol::HostInfo>>& remoteHost() const { return remoteHost_; }
    // The web preview's controller: made by its pane on the first appearance, then kept for the
    // life of the model.
    const Support::Observed<std::shared_ptr<Proxy::RemoteWebController>>& remoteWebController() const
    {
        return remoteWebController_;
    }

private:
    // The observed state above; only the model and what it owns assign it.
    AccountState account_;
    PairingState pairing_;
    AgentSettingsState agentSettings_;
    Support::Observed<bool> loadingInitialData_{true};
    Support::Observed<std::vector<AmbrelProtocol::SessionSummary>> summaries_;
    Support::Observed<bool> screenPermission_;
    Support::Observed<bool> accessibilityPermission_;
    Support::Observed<AmbrelProtocol::UsageReport> usage_;
    Support::Observed<std::optional<std::string>> lastError_;
    Support::Observed<std::vector<Tunnels::PendingPreviewApproval>> pendingPreviewApprovals_;
    Support::Observed<bool> switchingClientMode_{false};
    Support::Observed<std::map<std::string, std::string>> localSessionGateways_;
    Support::Observed<std::optional<AmbrelProtocol::HostInfo>> remoteHost_;
    Support::Observed<std::shared_ptr<Proxy::RemoteWebController>> remoteWebController_;

public:
    // What the windows, the menu and the console tell the model. Main strand.
    // A failure the user should read, as its sentence; or none once it has been seen.
    void reportError(std::string sentence) { lastError_.set(std::move(sentence)); }
    void clearLastError() { lastError_.set(std::nullopt); }
    // The web pane made the preview's controller; the model keeps it from now on.
    void setRemoteWebController(std::shared_ptr<Proxy::RemoteWebController> controller)
    {
        remoteWebController_.set(std::move(controller));
    }
    // The companion watches the dispatcher heard of, by phone's device identifier.
    void updatePhoneWatches(std::map<std::string, std::string> watches)
    {
        pairing_.phoneWatches.set(std::move(watches));
    }
    // Told of each pairing request that waits for this computer, and of each device newly given
    // access, with its name.
    void observePairingRequests(std::function<void()> observer)
    {
        pairing_.pairingRequestObservers.push_back(std::move(observer));
    }
    void observeNewDevices(std::function<void(const std::string& deviceName)> observer)
    {
        pairing_.newDeviceObservers.push_back(std::move(observer));
    }

    // Services, fixed for the life of the model.
    const Platform::Strand& mainStrand() const { return main_; }
    const std::shared_ptr<Platform::WaitClock>& waitClock() const { return services_.waitClock; }
    const Host::ExecutionMode& mode() const { return services_.mode; }
    Host::HostStore& host() const { return *services_.host; }
    const std::shared_ptr<Agents::AgentRegistry>& registry() const { return services_.registry; }
    const std::shared_ptr<Screen::RemoteDisplayEnvironment>& remoteDisplay() const { return services_.remoteDisplay; }
    const std::shared_ptr<Sessions::SessionManager>& sessions() const { return services_.sessions; }
    // The Proxy's environment set-up, made on first use on the main strand. The model holds it,
    // so that it and its observers go before the context their strands run on.
    const std::shared_ptr<Execution::ProxyEnvironmentSetup>& proxyEnvironmentSetup();
    const std::shared_ptr<AmbrelClient::CredentialStore>& credentials() const { return services_.credentials; }
    const std::shared_ptr<Dispatch::HostController>& controller() const { return services_.controller; }
    const std::shared_ptr<Support::Locked<std::vector<AmbrelProtocol::AgentInfo>>>& agentInfos() const
    {
        return services_.agentInfos;
    }
    Proxy::ProxyRouting& routing() { return *routing_; }
    // Joins a Proxy with an invitation as the routing does, waiting at most joinLimit: past it
    // `lastError` says so, and the join can be tried again at once. Main strand.
    asio::awaitable<void> joinProxy(std::string invitation);
    static constexpr std::chrono::seconds joinLimit{30};
    static constexpr std::string_view joinUnanswered
        = "The server did not answer in time. Check your connection, then join again.";
    std::weak_ptr<Proxy::ProxyRouting> weakRouting() const { return routing_; }
    // Where the MCP socket and the Client workspaces are made.
    std::filesystem::path dataRoot() const;
    // How this computer's Tart is reached: the services' set-up, else this process's own.
    Execution::TartDesktopRuntime::Setup tartSetup() const;

    // Unobserved state, changed only by the model. The service client is replaced when the
    // service address changes; the relay stack is full while connected and empty otherwise.
    const std::shared_ptr<AmbrelClient::APIClient>& api() const { return api_; }
    const RelayStack& relay() const { return relay_; }
    // This computer's device identifier at the service, once signed in and connected; it stays
    // for the next connect after the stack is gone.
    const std::optional<std::string>& localDeviceId() const { return localDeviceId_; }
    // The MCP socket's server once start-up made it; none without local execution.
    const Support::UnixSocketServer* mcpServer() const { return mcpServer_.get(); }
    // Set by the chat screen to mirror the open session's timeline; none: nothing is mirrored.
    const TimelineHandler& localTimelineHandler() const { return localTimelineHandler_; }
    void setLocalTimelineHandler(TimelineHandler handler) { localTimelineHandler_ = std::move(handler); }
    // The session-to-group map last published to devices.
    const std::map<std::string, std::string>& lastSessionGroups() const { return lastSessionGroups_; }

    // Derived lists, computed on each read.
    // Pending pairings this Mac has not confirmed yet, in list order.
    std::vector<AmbrelClient::Pairing> pendingPairingRequests() const;
    // The devices this Mac serves: on a Proxy the forwarded origins, else the phones of its
    // active pairings.
    std::vector<AmbrelClient::Device> pairedDevices() const;
    // The other side of each active pairing this Mac serves as a peer, by identifier.
    std::vector<AmbrelClient::Device> activePairings() const;
    // An active pairing of this Mac: with a Client Mac on a Proxy, with a phone elsewhere.
    bool isActivePeerPairing(const AmbrelClient::Pairing& pairing) const;
    // The same rule for a Mac of `role` whose device identifier is `localDeviceId`.
    static bool isActivePeerPairing(const AmbrelClient::Pairing& pairing,
        const std::optional<std::string>& localDeviceId, AmbrelProtocol::MacRole role);

    // Pairings. Failures end in `lastError`; the pairing then stays listed.
    // Deletes a pairing request at the service.
    asio::awaitable<void> declinePairing(AmbrelClient::Pairing pairing);
    // Ends the other device's control lease, desktop link, screen streams and tunnels, then
    // deletes the pairing at the service, forgets its policy and tells the hub.
    asio::awaitable<void> removePairing(AmbrelClient::Pairing pairing);

    // The paired devices in `pairedDevices` order that may hear of a session a Client gateway
    // opened: the origins of that gateway whose access to the project is at least `minimum`.
    std::vector<AmbrelClient::Device> sessionRecipients(
        AmbrelProtocol::AccessLevel minimum, const std::string& projectId, const Sessions::AgentSession& session) const;
    // Puts the session's full summary into `summaries`, newest first, and records its gateway.
    asio::awaitable<void> updateLocalSummary(std::shared_ptr<Sessions::AgentSession> session);

    // Stable sorts: by identifier in plain string order; by `updatedAt`, latest first.
    static void sortDevicesByID(std::vector<AmbrelClient::Device>& devices);
    static void sortSummariesNewestFirst(std::vector<AmbrelProtocol::SessionSummary>& summaries);

    // Session groups. The filing of sessions into groups that still exist.
    std::map<std::string, std::string> computeSessionGroups() const;
    // Whether the session's group differs between the two filings; no group is a value too.
    static bool sessionGroupChanged(const std::string& sessionId, const std::map<std::string, std::string>& current,
        const std::map<std::string, std::string>& previous);
    // After a configuration change: the sessions whose group changed since the last call (or
    // since the model was built), and the new filing remembered.
    std::set<std::string> takeChangedSessionGroups();

    // Said on the sign-in form when the kept sign-in could not be read at start.
    static constexpr std::string_view unreadableSignIn
        = "Your saved sign-in could not be read: the keyring is locked or refused access. Unlock it and "
          "restart Ambrel, or sign in again.";
    // The sentence shown for a failure where none more fitting is known.
    static constexpr std::string_view genericFailure = "Something went wrong. Try again.";
    // The line the user sees for a failure: the account service's sentence for its code, the
    // text of a UserFacingError or RPCErrorInfo, else genericFailure, with the detail logged.
    // Any thread.
    static std::string errorMessage(const std::exception& error);
    // The same for a caught failure of any type.
    static std::string errorMessage(std::exception_ptr failure);

    // Answers one request line of the MCP socket with one reply line. Never throws; any
    // executor.
    asio::awaitable<std::string> handleToolRequest(std::string request) const;

    // The relay link while a user is signed in. ------------------------------------------------
    //
    // Builds the relay connection, hub, bridge and (on a Client working through a Proxy) the
    // gateway for the registered device, after tearing down any earlier stack; starts the relay
    // once the pairings are known. Never throws: unreadable device keys end in `lastError`.
    asio::awaitable<void> connect(std::string deviceId);
    // Tears the stack down and ends what paired devices and forwarded origins were doing here.
    asio::awaitable<void> disconnect();

    // Sign-in. Each operation never throws; a failure ends in `lastError`.
    //
    // One sign-in call of the service with this Mac's registration.
    using ServiceCall = std::function<asio::awaitable<AmbrelClient::AuthResponse>(
        std::shared_ptr<AmbrelClient::APIClient> api, AmbrelClient::DeviceRegistration registration)>;
    // A new account. The e-mail is trimmed of spaces and tabs and lower-cased, as the code
    // request sends it; the rest goes as given, an empty name or code left out.
    static ServiceCall registration(std::string email, std::string password, std::string displayName, std::string code);
    // The e-mail as registration takes it, the password as entered.
    static ServiceCall emailSignIn(std::string email, std::string password);
    static ServiceCall appleSignIn(std::string identityToken, std::string nonce,
        std::optional<std::string> authorizationCode, std::optional<std::string> displayName);
    // This Mac as it registers: role, installation, host name, model, system, version, keys.
    // Throws the credential store's error.
    AmbrelClient::DeviceRegistration deviceRegistration() const;
    asio::awaitable<void> signIn(ServiceCall call);
    // A registration code to the e-mail, trimmed and lower-cased; true once the service took it.
    asio::awaitable<bool> sendEmailCode(std::string email);
    asio::awaitable<bool> updateProfile(std::optional<std::string> displayName, std::optional<std::string> avatar);
    asio::awaitable<void> signOut();
    // The service refused the stored sign-in: signed out without telling the service.
    asio::awaitable<void> handleSessionExpired();
    // Signs out and moves to another service address; an address the service client would
    // refuse changes nothing and ends in `lastError`.
    asio::awaitable<void> setServerURL(boost::urls::url url);
    // Makes an expired sign-in on the current service client sign this model out.
    asio::awaitable<void> installExpiryHandler();

    // Relay states and control frames, one at a time in order. Never throws.
    asio::awaitable<void> handleConnectionEvent(AmbrelClient::AmbrelConnectionEvent event);
    // A stack the relay replaced is rebuilt; otherwise the relay is asked to try at once.
    asio::awaitable<void> reconnect();
    // Ends the device's control lease, desktop link and screen streams, and its tunnels too
    // when asked.
    asio::awaitable<void> endDeviceSessions(std::string deviceId, bool includingTunnels);

    // Pairings. ------------------------------------------------------------------------------
    //
    // Fetches the account's pairings and devices, ends what devices without an active pairing
    // hold, keeps the pairings this Mac's role serves, tells the hub, and activates pairings
    // that have no policy yet. One refresh runs at a time; calls meanwhile share the next one.
    asio::awaitable<void> refreshPairings();
    // Replaces the pairing with the same id, or appends it; the hub hears of it in a task.
    // Whether it turned active here: active now, and not listed active before.
    bool upsertPairing(AmbrelClient::Pairing pairing);
    // A pairing became active: the default policy and notice for a new device, the end of the
    // pairing offer and, on a Client running agents, this Mac's host record to the device.
    asio::awaitable<void> pairingActivated(AmbrelClient::Pairing pairing);
    // Whether this Mac's role serves the pairing.
    bool isRelevantPairing(const AmbrelClient::Pairing& pairing) const;
    // The account users of the paired devices, by device identifier.
    std::map<std::string, Host::ClientSessionUser> clientSessionUsers() const;

    // Loads an agent's settings for the session about to start.
    asio::awaitable<void> loadPendingAgentSettings(std::string agent, bool refresh);

    // Project sync. The one synchronizer of the process, made with "git" for new bindings when
    // the services give a project sync store; and the model as its operations take it.
    const std::shared_ptr<Sync::ProjectSynchronizer>& projectSynchronizer() const { return projectSynchronizer_; }
    Sync::ProjectSyncModel projectSyncModel() const;

    // Remote desktop viewers of a Client working through a Proxy reach the Proxy through this.
    Screen::RemoteScreenLink& remoteScreenLink() { return *remoteScreenView_; }
    // Set by the windows: whether one of them is the active window of the desktop. A
    // controlling desktop viewer closes while another program is in front.
    void setApplicationActive(bool active) { applicationActive_ = active; }
    bool isApplicationActive() const { return applicationActive_; }

    // The remote-task workflow of a Client working through a Proxy, which owns the state the
    // windows show of it.
    RemoteTaskWorkflow& remoteTaskWorkflow() { return *remoteTaskWorkflow_; }
    const RemoteTaskWorkflow& remoteTaskWorkflow() const { return *remoteTaskWorkflow_; }

    // The execution mode switch. Stores the mode and restarts the program in it; does nothing
    // on a Proxy, during a switch, or for the mode stored at start. Failures end in
    // `lastError`, with the stored mode as it was.
    void switchClientMode(Host::ClientExecutionMode requested);
    // Restarts the program as it is.
    void relaunchApplication();
    // How the program restarts itself; set by the program entry before either call.
    void setRelauncher(std::shared_ptr<Relauncher> relauncher) { relauncher_ = std::move(relauncher); }

    // Sending to one device.
    // Sends an event to one device; traffic for an origin behind a Client gateway is wrapped. Never throws.
    asio::awaitable<void> sendEvent(AmbrelProtocol::HostEvent event, std::string deviceId,
        AmbrelClient::OutgoingOptions options = {});
    // Sends a stream frame to one device; fails "unavailable" "offline" without a hub.
    asio::awaitable<void> sendStreamFrame(AmbrelProtocol::StreamFrame frame, std::string deviceId);
    // What the screen, guest desktop and tunnel services report about a device's stream or
    // tunnel that ended. Best effort; never throw.
    asio::awaitable<void> notifyScreenStopped(std::string deviceId, std::uint32_t streamId, std::string reason);
    asio::awaitable<void> notifyTunnelClosed(
        std::string deviceId, std::uint32_t tunnelId, std::optional<std::string> reason);
    // Starts the session of a due scheduled prompt; its identifier, or none.
    asio::awaitable<std::optional<std::string>> startScheduledTask(AmbrelProtocol::ScheduledTask task);
    // The group a session is filed in, by the configuration snapshot alone; none when the
    // group no longer exists. Any thread.
    static std::optional<std::string> sessionGroupID(
        const Host::HostConfigSnapshot& snapshot, const std::string& sessionId);

    // Host changes. Applies the managed display setting and starts the tasks below without
    // waiting for them.
    void hostConfigDidChange();
    // A Client working through a Proxy: picks its upstream again and refreshes the Proxy status.
    asio::awaitable<void> syncProxyAfterHostChange();
    // Ends the grants of devices whose policy changed.
    asio::awaitable<void> reconcilePoliciesAfterHostChange();
    // Tells every online device the new host, rebuilds `summaries` and sends the changed
    // sessions to those who may see them.
    asio::awaitable<void> publishHostChange(std::set<std::string> changedSessions);

    // Refreshes.
    // Probes the agents again, then rebuilds `agentInfos`.
    asio::awaitable<void> refreshAgents();
    // The enabled agents the registry knows, with the Proxy's placeholder when it needs one.
    void refreshAgentInfos();
    // The same, as each status is probed: the host then offers an agent as soon as a screen can
    // see it ready, not only once every other agent's probe is done.
    void followAgentStatuses();
    // Rebuilds `summaries` from the session manager.
    asio::awaitable<void> refreshSummaries();
    // Replaces the usage loop with a new one.
    void startUsageTask();
    // Reads both permissions; a change is propagated as a host change.
    void refreshPermissions();
    // Rereads the permissions every 2 s until both are granted, at most 120 times.
    asio::awaitable<void> watchPermissions();
    // Writes every session's file, stops every running preview, then joins the sessions'
    // writer thread.
    asio::awaitable<void> shutdown();
    // The agent a Proxy lists while no remote agent it supports is enabled.
    static AmbrelProtocol::AgentInfo proxyAgentPlaceholder();

    // Session actions of this computer's own interface.
    // The new session's identifier, or none (the reason in `lastError`).
    asio::awaitable<std::optional<std::string>> startSession(std::string projectId, std::string agentId,
        std::optional<AmbrelProtocol::PromptInput> prompt, std::vector<std::string> additionalDirectories);
    // The Claude Code conversations no session continues or was imported from.
    asio::awaitable<std::vector<Store::ClaudeImport::Candidate>> importCandidates();
    // Whether an import reads the session list again when it ends. A sheet that imports one
    // conversation per call, for its progress, leaves it to its last call: at thousands of
    // sessions, reading them all after each one made the import crawl.
    enum class ImportListRefresh { AfterThis, WithALaterCall };
    // Imports each conversation whose folder exists as a session: the number imported, and why
    // each of the others was not.
    asio::awaitable<Store::ClaudeImport::ImportOutcome> importClaudeSessions(
        std::vector<Store::ClaudeImport::Candidate> candidates,
        ImportListRefresh refresh = ImportListRefresh::AfterThis);
    // Unloads and archives the session and tells the devices that could see it.
    asio::awaitable<void> archiveSession(std::string sessionId);

    // Start-up, pairing approval and the pairing offer. ------------------------------------
    //
    // Turns the built model into a running host, once per process: the managed display
    // setting; with local execution the stored sessions, the MCP socket, the first-run
    // permission questions, the session-output consumer, the cron scheduler, the agent probe,
    // the summaries and the usage loop; then, in every mode, the stored sign-in and the relay.
    // `loadingInitialData` turns false before the relay is asked for anything, so that nothing
    // local waits on the service. Never throws.
    asio::awaitable<void> start();
    // What start() left running for the life of the process, by name.
    const std::vector<std::string>& longLivedTasks() const { return tasks_; }
    // Approves a pairing request after the codes were compared. On a Proxy the Client first
    // gets its policy and a workspace folder or the named VM; a failure puts the previous
    // policy back. Failures end in `lastError`.
    asio::awaitable<void> approvePairing(
        AmbrelClient::Pairing pairing, bool fullAccess, std::optional<std::string> vmName);
    // Keeps a pairing offer fresh in `pairingQR`, `pairingQRExpiresAt` and
    // `pairingConnectionCode`, replacing any running refresh. A request that fails, or that
    // has no answer within offerRequestLimit, says why in `pairingOfferError` and `lastError`
    // and is tried again after a few seconds.
    void startPairingQRRefresh();
    // Ends the refresh and clears the link and the code; the expiry stays.
    void stopPairingQRRefresh();
    static constexpr std::chrono::seconds offerRequestLimit{20};

    // Preview commands waiting for the user's approval on this computer. Each acts on what the
    // preview configuration of `folder` waits for and answers it; none, with the reason in
    // `lastError`, when nothing waits there or the approval cannot be saved. Given `digest`,
    // the one the user saw, approval refuses other commands waiting in its place.
    asio::awaitable<std::optional<Tunnels::PendingPreviewApproval>> approvePreviewCommands(
        std::filesystem::path folder, std::optional<std::string> digest = std::nullopt);
    asio::awaitable<std::optional<Tunnels::PendingPreviewApproval>> declinePreviewCommands(std::filesystem::path folder);
    // Rereads `pendingPreviewApprovals` from the preview runner.
    asio::awaitable<void> refreshPendingPreviewApprovals();
    static constexpr std::string_view previewCommandsChanged = "These preview commands changed. Review them again.";

    // Usage and idle sleep.
    // Holds one assertion against idle sleep while any turn runs and the setting asks for it.
    asio::awaitable<void> updateSleepAssertion();
    bool holdsSleepAssertion() const { return static_cast<bool>(sleepAssertion_); }
    // One usage refresh; online devices hear of a change they would see.
    asio::awaitable<void> refreshUsage();
    // A refresh 3 s from now, after a finished turn.
    asio::awaitable<void> refreshUsageSoon();
    // The text that stands for the values of a plan the devices show.
    static std::string planSignature(const AmbrelProtocol::PlanUsage& plan);
    static std::string usageSignature(const std::vector<AmbrelProtocol::PlanUsage>& plans);

    // Runs the work on the main strand after the caller returns, while the model exists;
    // failures are logged as `what`.
    void startMainTask(std::string what, std::function<asio::awaitable<void>(AppModel&)> work);

private:
    asio::awaitable<std::optional<Tunnels::PendingPreviewApproval>> settlePreviewCommands(
        std::filesystem::path folder, bool approve, std::optional<std::string> digest);
    // Keeps `pendingPreviewApprovals` in step with the preview runner.
    asio::awaitable<void> observePreviewApprovals();

    // Start-up, pairing approval and the pairing offer.
    void applyManagedDisplaySetting();
    void startMCPServer();
    void preflightPermissions();
    void startSessionOutputConsumer();
    asio::awaitable<void> bindClientEnvironment(std::string deviceId, bool fullAccess,
        std::optional<std::string> vmName, std::optional<Host::DevicePolicy> previous);
    struct QRRefresh;
    static asio::awaitable<void> runPairingQRRefresh(std::weak_ptr<AppModel> weak, std::shared_ptr<QRRefresh> refresh);
    // Cancels the running offer refresh, which stays in place until the next start or stop.
    void cancelPairingQRRefresh();
    std::vector<std::string> tasks_;
    std::shared_ptr<QRRefresh> qrTask_;

    class ProjectSyncView;
    void buildProjectSynchronizer();

    class RemoteTaskView;
    void buildRemoteTaskWorkflow();
    Platform::UserDefaults& userDefaults() const;

    class RoutingHostView;
    class RoutingRelayView;
    class ProxyPictureView;
    class SettingsView;

    asio::awaitable<bool> forgetPairing(const AmbrelClient::Pairing& pairing);
    asio::awaitable<void> disconnectUpstreamOf(const AmbrelClient::Pairing& pairing);
    void removeListedPairing(const std::string& pairingId);

    // Sends, refreshes, session actions and usage.
    struct UsageLoop;
    static asio::awaitable<void> runUsageLoop(std::weak_ptr<AppModel> weak, std::shared_ptr<UsageLoop> loop);
    // Every online device in `pairedDevices` order gets its view of the host.
    asio::awaitable<void> broadcastHostInfo();
    asio::awaitable<void> sendSessionChanged(std::string sessionId);
    asio::awaitable<std::optional<std::string>> startLocalSession(std::string projectId, std::string agentId,
        std::optional<AmbrelProtocol::PromptInput> prompt, std::vector<std::string> additionalDirectories);
    asio::awaitable<std::optional<std::string>> startProxySession(
        std::string projectId, std::string agentId, std::optional<AmbrelProtocol::PromptInput> prompt);
    // None once imported, else the sentence that says why not.
    asio::awaitable<std::optional<std::string>> importCandidate(Store::ClaudeImport::Candidate candidate);
    // Offers the enabled agents of the registry's `known`; whether that changed what is offered.
    bool updateAgentInfos(std::vector<AmbrelProtocol::AgentInfo> known);
    asio::awaitable<std::size_t> runningTurnCount() const;

    // The session outputs. The one consumer, for the life of the registry's stream; tests start
    // it through AppModelTestAccess.
    friend struct AppModelTestAccess;
    asio::awaitable<void> consumeSessionOutputs();
    // What the publisher of the session outputs reads and calls of the model, held weakly.
    SessionOutputPorts sessionOutputPorts();
    std::shared_ptr<SessionOutputPublisher> outputPublisher_;
    // Each recipient with at least `minimum` access gets the session's summary as it may see it.
    // An event stored at the relay waits there for an offline device; any other reaches only
    // those online.
    asio::awaitable<void> sendSessionSummaries(std::shared_ptr<Sessions::AgentSession> session, std::string projectId,
        AmbrelProtocol::AccessLevel minimum, AmbrelClient::OutgoingOptions options);

    std::shared_ptr<UsageLoop> usageTask_;
    Platform::UniqueFd sleepAssertion_;
    bool sleepAssertionFailureLogged_ = false;

    // The relay link, sign-in, connection events and pairings.
    asio::awaitable<void> tearDownStack();
    bool isCurrentStack(std::uint64_t generation) const { return generation == stackGeneration_; }
    void startSessionExpiry();
    asio::awaitable<void> signOutLocally();
    asio::awaitable<void> announceHost();
    asio::awaitable<void> handleState(AmbrelClient::ConnectionState state);
    asio::awaitable<void> handlePresence(AmbrelClient::ControlFrame::Presence presence);
    asio::awaitable<void> handlePairingUpdated(AmbrelClient::Pairing pairing);
    asio::awaitable<void> handlePairingRemoved(std::string pairingId);
    asio::awaitable<void> handleDeviceRevoked(std::string deviceId);
    asio::awaitable<void> updateHubPairings();
    asio::awaitable<void> fetchPairings();
    asio::awaitable<void> sendHostInfo(std::string deviceId);
    Host::DevicePolicy defaultPolicy() const;

    // Each connect and disconnect starts a new generation; a connect whose generation has
    // passed leaves what it built stopped.
    std::uint64_t stackGeneration_ = 0;
    // Whether a refresh of pairings runs, and the one that callers meanwhile wait for.
    bool pairingRefreshRunning_ = false;
    std::shared_ptr<Platform::SharedOutcome<bool>> nextPairingRefresh_;

    Platform::Strand main_;
    AppModelServices services_;
    std::shared_ptr<AmbrelClient::APIClient> api_;
    RelayStack relay_;
    std::optional<std::string> localDeviceId_;
    std::unique_ptr<Support::UnixSocketServer> mcpServer_;
    TimelineHandler localTimelineHandler_;
    std::map<std::string, std::string> lastSessionGroups_;
    std::shared_ptr<Sync::ProjectSynchronizer> projectSynchronizer_;
    std::shared_ptr<Relauncher> relauncher_;
    std::unique_ptr<RoutingHostView> routingHostView_;
    std::unique_ptr<RoutingRelayView> routingRelayView_;
    std::unique_ptr<ProxyPictureView> proxyPictureView_;
    std::unique_ptr<SettingsView> settingsView_;
    // Shared so that the Proxy transports can hold it weakly.
    std::shared_ptr<Proxy::ProxyRouting> routing_;
    std::unique_ptr<PendingAgentSettings> pendingAgentSettings_;
    std::unique_ptr<Sync::ProjectSyncContext> projectSyncView_;
    std::unique_ptr<RemoteTaskModel> remoteTaskView_;
    std::unique_ptr<RemoteTaskWorkflow> remoteTaskWorkflow_;
    std::unique_ptr<Screen::RemoteScreenLink> remoteScreenView_;
    std::shared_ptr<Execution::ProxyEnvironmentSetup> proxyEnvironmentSetup_;
    bool applicationActive_ = false;
};

} // namespace Ambrel::App
