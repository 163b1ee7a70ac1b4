#pragma once

#include "Ambrel/Agents/AgentStatus.hpp"
#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Execution/TartDesktopRuntime.hpp"
#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Host/HostConfig.hpp"
#include "Ambrel/Proxy/RemoteWebController.hpp"
#include "Ambrel/Sync/Bindings/ProjectSyncBinding.hpp"
#include "AmbrelClient/Relay/AmbrelConnectionEvent.hpp"
#include "AmbrelClient/Service/Device.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelClient/Service/PairingQR.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/PortInfo.hpp"
#include "AmbrelProtocol/ProjectSyncProgress.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "AmbrelProtocol/UsageReport.hpp"
#include "Foundation/Date.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Ambrel::UI {

// The agent registry as the windows see it.
struct AgentsState {
    std::map<std::string, Agents::AgentStatus, std::less<>> statuses;
    // The agents offered to devices.
    std::vector<AmbrelProtocol::AgentInfo> agentInfos;
};

// The project synchronizer's observed fields.
struct SyncState {
    std::vector<Sync::Bindings::ProjectSyncBinding> bindings;
    bool busy = false;
    std::string status;
    std::optional<AmbrelProtocol::ProjectSyncProgress> progress;
    std::optional<std::string> progressGeneration;
    std::optional<std::string> error;
    std::optional<std::string> selectedProjectID;
    std::optional<std::string> activeBindingID;
    bool loaded = false;
};

// The GUI thread's copy of what the application model shows: each observed field under its
// own name, the derived lists, the groups of the host store, the agent registry and the
// project synchronizer, and the execution mode. Defaults are the model's initial values.
struct ModelState {
    App::AppModel::Auth auth;
    bool loadingInitialData = true;
    AmbrelClient::ConnectionState connection;
    std::vector<AmbrelClient::Pairing> pairings;
    std::vector<AmbrelClient::Device> devices;
    std::optional<AmbrelClient::PairingQR> pairingQR;
    std::optional<Foundation::Date> pairingQRExpiresAt;
    std::optional<std::string> pairingConnectionCode;
    std::optional<std::string> pairingOfferError;
    std::map<std::string, std::string> phoneWatches;
    std::vector<AmbrelProtocol::SessionSummary> summaries;
    bool screenPermission = false;
    bool accessibilityPermission = false;
    AmbrelProtocol::UsageReport usage;
    std::optional<std::string> lastError;
    bool switchingClientMode = false;
    std::map<std::string, std::string> localSessionGateways;
    std::optional<AmbrelProtocol::HostInfo> remoteHost;
    std::optional<AmbrelProtocol::HostInfo> localProviderInfo;
    std::set<std::string> loadingPendingAgentSettings;
    std::map<std::string, std::string> pendingAgentSettingsErrors;
    bool preparingRemoteTask = false;
    std::map<std::string, std::string> remoteTaskStatus;
    std::map<std::string, std::string> remoteTaskErrors;
    std::map<std::string, std::string> remoteSyncNotices;
    std::set<std::string> failedAutoPulls;
    std::map<std::string, App::PendingRemoteMessage> pendingRemoteMessages;
    std::vector<App::ReturnedRemoteMessage> returnedNewSessionMessages;
    std::vector<Tunnels::PendingPreviewApproval> pendingPreviewApprovals;

    // Derived from pairings, devices and the host configuration.
    std::vector<AmbrelClient::Pairing> pendingPairingRequests;
    std::vector<AmbrelClient::Device> pairedDevices;
    std::vector<AmbrelClient::Device> activePairings;

    Host::HostConfig host;
    AgentsState agents;
    // None when the model has no synchronizer.
    std::optional<SyncState> sync;
    Host::ExecutionMode mode{AmbrelProtocol::MacRole::Client, std::nullopt};

    // This computer's device identifier once registered, and its pairing with the configured
    // upstream Proxy.
    std::optional<std::string> localDeviceId;
    std::optional<AmbrelClient::Pairing> upstreamProxyPairing;

    // A remote task's preparation, the synchronizer or a pull-back run is busy.
    bool remoteSyncBusy = false;

    // The Proxy environment setup's fields; their initial values on a Client.
    bool proxyEnvironmentBusy = false;
    std::optional<std::string> proxyEnvironmentStatus;
    bool tartInstalled = false;
    std::vector<Execution::TartDesktopRuntime::VM> tartVMs;
    std::vector<std::filesystem::path> xcodes;
    std::string selectedVM;
    std::string selectedXcode;

    // The managed display's sentence for the settings; empty without one.
    std::string remoteDisplayStatus;

    // The web preview controller's fields; empty while there is no controller.
    std::vector<AmbrelProtocol::PortInfo> webPorts;
    std::vector<AmbrelProtocol::StaticSiteInfo> webSites;
    std::map<std::int64_t, std::int64_t> webMappings;
    std::map<std::string, Proxy::RemoteWebController::SiteForward> webSiteForwards;
    std::optional<std::string> webOpeningSite;
    bool webLoading = false;
    std::optional<std::int64_t> webOpening;
    std::optional<std::string> webError;
};

} // namespace Ambrel::UI
