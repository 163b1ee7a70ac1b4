/*
 * Joins the application's services to proxy routing and to the loading of agent settings through
 * small adapter views, each of which exposes only the part of the model its user needs. Routing
 * reads this computer and the relay link through two views and writes what it learns of the Proxy
 * through a third; the settings loader has its own. The constructor builds the views first, then
 * the routing that refers to them, then the objects that refer to the routing. The list methods
 * cache nothing: they filter the observed pairings, or the routing's origins, on each call.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Dispatch/HostController.hpp"
#include "Ambrel/Execution/ProxyEnvironmentSetup.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Proxy/RoutingScreenLink.hpp"
#include "Ambrel/Screen/InputService.hpp"
#include "Ambrel/Screen/ScreenService.hpp"
#include "Ambrel/Support/UnixSocketServer.hpp"
#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AmbrelClient/Relay/AmbrelConnection.hpp"
#include "AmbrelClient/Service/APIClient.hpp"

#include <cassert>
#include <exception>
#include <utility>

namespace Ambrel::App {

using AmbrelClient::Device;
using AmbrelClient::DeviceKind;
using AmbrelClient::Pairing;
using AmbrelClient::PairingStatus;
using AmbrelProtocol::MacRole;

// This computer as proxy routing serves it: the model's services and its mode switch, nothing
// else of the model.
class AppModel::RoutingHostView final : public Proxy::RoutingHost {
public:
    // Both parameters are kept as references, so they must be the model's own fields and not
    // temporaries; a later change of the mode switch is then seen without telling the view.
    RoutingHostView(const AppModelServices& services, const Support::Observed<bool>& switching)
        : services_(services)
        , switching_(switching)
    {
    }

    bool switchingClientMode() const override { return switching_.get(); }
    Host::ExecutionMode executionMode() const override { return services_.mode; }
    std::shared_ptr<const Host::HostConfig> hostConfig() const override { return services_.host->config(); }
    void setUpstreamProxy(const std::string& proxyID, const std::optional<std::string>& trustedKey) override
    {
        services_.host->setUpstreamProxy(proxyID, trustedKey);
    }
    void trustProxyKey(const std::string& proxyID, const std::string& agreementKey) override
    {
        services_.host->trustProxyKey(proxyID, agreementKey);
    }
    asio::awaitable<AmbrelProtocol::RPCResponse> dispatch(AmbrelProtocol::RPCRequest request, Device requester) override
    {
        // Hands on the controller's awaitable without awaiting it, so the view adds no coroutine
        // of its own and the caller does the waiting.
        return services_.controller->handle(std::move(request), std::move(requester));
    }
    void admitOrigin(const std::string& principal, const std::string& clientID) override
    {
        services_.controller->admitOrigin(principal, clientID);
    }
    void forgetOrigin(const std::string& principal) override { services_.controller->forgetOrigin(principal); }
    // The lease and the desktop service are dereferenced, so the services must hold both before
    // routing asks for them. The screen, tunnel and sync services go out as pointers instead; the
    // constructor itself allows for a missing screen service.
    Screen::NativeControlLease& nativeControl() override { return *services_.nativeControl; }
    Screen::GuestDesktopService& desktop() override { return *services_.desktop; }
    std::shared_ptr<Screen::ScreenService> screen() override { return services_.screen; }
    std::shared_ptr<Tunnels::TunnelService> tunnels() override { return services_.tunnels; }
    std::shared_ptr<AmbrelClient::ProjectSyncStore> projectSync() override { return services_.projectSync; }

private:
    const AppModelServices& services_;
    const Support::Observed<bool>& switching_;
};

// The relay link and the account as proxy routing reaches through them.
class AppModel::RoutingRelayView final : public Proxy::RoutingRelay {
public:
    explicit RoutingRelayView(AppModel& model)
        : model_(model)
    {
    }

    // Hub, gateway and service client are looked up on each call because connecting, disconnecting
    // or a new service address replaces them. A caller that stores the pointer keeps the old
    // object.
    std::shared_ptr<AmbrelClient::PeerMessenger> hub() const override { return model_.relay_.hub; }
    std::shared_ptr<AmbrelClient::ProxyGateway> gateway() const override { return model_.relay_.gateway; }
    std::shared_ptr<AmbrelClient::APIClient> api() const override { return model_.api_; }
    std::vector<Pairing> pairings() const override { return model_.pairing_.pairings.get(); }
    std::optional<std::string> localDeviceId() const override { return model_.localDeviceId_; }
    std::vector<Device> pairedDevices() const override { return model_.pairedDevices(); }
    asio::awaitable<void> refreshPairings() override { return model_.refreshPairings(); }

private:
    AppModel& model_;
};

// The Client's picture of its Proxy, kept in the model's fields, and what follows a change.
class AppModel::ProxyPictureView final : public Proxy::ProxyPicture {
public:
    explicit ProxyPictureView(AppModel& model)
        : model_(model)
    {
    }

    const std::vector<AmbrelProtocol::SessionSummary>& summaries() const override { return model_.summaries_.get(); }
    // The new list is stored before held messages resume, since resuming looks for their sessions
    // in it. The workflow pointer is still empty while the constructor makes the routing, so
    // routing must not call this from its own construction.
    void setSummaries(std::vector<AmbrelProtocol::SessionSummary> summaries) override
    {
        model_.summaries_.set(std::move(summaries));
        // A held message waits for its session to be listed.
        model_.remoteTaskWorkflow_->resumeHeldRemoteMessages();
    }
    void setRemoteHost(std::optional<AmbrelProtocol::HostInfo> host) override
    {
        // Computed before the field is overwritten, as the old value is gone afterwards. Absent to
        // present gives true and tells the workflow; a newer record over an existing one, or a
        // change to absent, gives false.
        const bool returned = host && !model_.remoteHost_.get();
        model_.remoteHost_.set(std::move(host));
        if (returned)
            model_.remoteTaskWorkflow_->remoteHostReturned();
    }
    bool hasRemoteHost() const override { return model_.remoteHost_.get().has_value(); }
    void setUsage(AmbrelProtocol::UsageReport usage) override { model_.usage_.set(std::move(usage)); }
    void setLastError(std::optional<std::string> sentence) override { model_.lastError_.set(std::move(sentence)); }
    void setLastFailure(std::exception_ptr failure) override
    {
        model_.lastError_.set(AppModel::errorMessage(std::move(failure)));
    }

    void showLocalTimeline(std::string sessionID, std::vector<AmbrelProtocol::TimelineOp> ops) override
    {
        // Without a handler the operations are dropped, not queued, so a handler set later does
        // not receive them.
        if (model_.localTimelineHandler_)
            model_.localTimelineHandler_(std::move(sessionID), std::move(ops));
    }
    void updateRemoteSessionSync(AmbrelProtocol::SessionSummary summary) override
    {
        model_.remoteTaskWorkflow_->updateRemoteSessionSync(summary);
    }
    asio::awaitable<void> loadPendingAgentSettings(std::string agent, bool refresh) override
    {
        return model_.loadPendingAgentSettings(std::move(agent), refresh);
    }

private:
    AppModel& model_;
};

// What loading pending agent settings reads and writes: the area's fields and the Proxy's host
// record.
class AppModel::SettingsView final : public PendingAgentSettingsModel {
public:
    SettingsView(AgentSettingsState& state, Support::Observed<std::optional<AmbrelProtocol::HostInfo>>& remoteHost)
        : state_(state)
        , remoteHost_(remoteHost)
    {
    }

    const std::set<std::string>& loadingPendingAgentSettings() const override
    {
        // Returns a reference to the stored set. A change means copying it, editing the copy and
        // passing the whole set to the setter, which is how observers hear of it.
        return state_.loadingPendingAgentSettings.get();
    }
    void setLoadingPendingAgentSettings(std::set<std::string> loading) override
    {
        state_.loadingPendingAgentSettings.set(std::move(loading));
    }
    const std::map<std::string, std::string>& pendingAgentSettingsErrors() const override
    {
        return state_.pendingAgentSettingsErrors.get();
    }
    void setPendingAgentSettingsErrors(std::map<std::string, std::string> errors) override
    {
        state_.pendingAgentSettingsErrors.set(std::move(errors));
    }
    // This computer's record goes to the settings area, while the Proxy's goes to the model's own
    // remote host field, the same one ProxyPictureView fills.
    void setLocalProviderInfo(AmbrelProtocol::HostInfo info) override { state_.localProviderInfo.set(std::move(info)); }
    void setRemoteHost(AmbrelProtocol::HostInfo info) override { remoteHost_.set(std::move(info)); }

private:
    AgentSettingsState& state_;
    Support::Observed<std::optional<AmbrelProtocol::HostInfo>>& remoteHost_;
};

// Members are initialised in the order the header declares them: services_ must precede the views
// that refer to it, and the views must precede routing_. No shared pointer owns the model yet, so
// weak_from_this would be empty here; the callbacks below capture a plain this and are held by the
// model's own members.
AppModel::AppModel(Platform::Strand main, AppModelServices services)
    : main_(std::move(main))
    , services_(std::move(services))
    , routingHostView_(std::make_unique<RoutingHostView>(services_, switchingClientMode_))
    , routingRelayView_(std::make_unique<RoutingRelayView>(*this))
    , proxyPictureView_(std::make_unique<ProxyPictureView>(*this))
    , settingsView_(std::make_unique<SettingsView>(agentSettings_, remoteHost_))
    , routing_(std::make_shared<Proxy::ProxyRouting>(
          main_, Proxy::ProxyRoutingModel{*routingHostView_, *routingRelayView_, *proxyPictureView_}))
{
    api_ = services_.api;
    // Neither query prompts; without local execution there is nothing to ask for.
    const bool local = mode().localExecutionAllowed();
    // The checks stop at the first false: without local execution neither service is queried, and
    // a missing service counts as permission not granted.
    screenPermission_.set(local && services_.screen && services_.screen->hasScreenCapturePermission());
    accessibilityPermission_.set(local && services_.input && services_.input->hasInputPermissions());
    // Taken now, so that the first configuration change already counts.
    lastSessionGroups_ = computeSessionGroups();

    // A copy is completed here, so services_ keeps the sources as they were given. Apart from
    // upstreamProxyPairing, the callbacks assigned below replace whatever was supplied.
    PendingAgentSettings::Sources sources = services_.pendingAgentSettings;
    sources.hostInfo = [this](std::string requester, std::optional<std::string> refresh) {
        return controller()->hostInfo(std::move(requester), std::move(refresh));
    };
    // Reads the relay stack at each call; a gateway captured now would be the empty one from
    // before the first connect.
    sources.gateway = [this] { return relay_.gateway; };
    // Tests may give their own; the program asks the routing.
    if (!sources.upstreamProxyPairing)
        sources.upstreamProxyPairing = [this] { return routing_->upstreamProxyPairing(); };
    sources.clientUsesProxy = [this] { return mode().clientUsesProxy(); };
    sources.localExecutionAllowed = [this] { return mode().localExecutionAllowed(); };
    pendingAgentSettings_ = std::make_unique<PendingAgentSettings>(*settingsView_, std::move(sources));
    buildRemoteTaskWorkflow();
    buildProjectSynchronizer();
    // Refers to the routing, so the header declares it after routing_ and it is destroyed first.
    // The callback reads the flag when asked, so it follows setApplicationActive.
    remoteScreenView_ = std::make_unique<Proxy::RoutingScreenLink>(*routing_, [this] { return applicationActive_; });
}

// Defined here because the header only forward-declares the views and several services, and a
// unique_ptr needs the complete type to delete its object.
AppModel::~AppModel() = default;

const std::shared_ptr<Execution::ProxyEnvironmentSetup>& AppModel::proxyEnvironmentSetup()
{
    // The check and creation below take no lock; staying on the main strand is what keeps a second
    // set-up from being made.
    assert(main_.running_in_this_thread());
    if (!proxyEnvironmentSetup_)
        proxyEnvironmentSetup_ = Execution::ProxyEnvironmentSetup::create(main_, Execution::ProxyEnvironmentSetup::Setup::current());
    return proxyEnvironmentSetup_;
}

std::vector<Pairing> AppModel::pendingPairingRequests() const
{
    std::vector<Pairing> pending;
    // A pairing confirmed on this Mac leaves the list at once, even while its status is still
    // Pending because the other side has not finished.
    for (const Pairing& pairing : pairing_.pairings.get())
        if (pairing.status == PairingStatus::Pending && !pairing.macConfirmed)
            pending.push_back(pairing);
    return pending;
}

std::vector<Device> AppModel::pairedDevices() const
{
    std::vector<Device> served;
    if (mode().role() == MacRole::Proxy) {
        // Routing keys the origins by principal; only the device is returned, in the routing's own
        // order.
        for (const auto& [principal, origin] : routing_->proxyOrigins())
            served.push_back(origin);
        return served;
    }
    // The kind is checked because the ios field holds the other side of any pairing, which can
    // also be a Mac. Unlike activePairings, this does not compare the pairing's Mac with this
    // computer's identifier.
    for (const Pairing& pairing : pairing_.pairings.get())
        if (pairing.status == PairingStatus::Active && pairing.ios.kind == DeviceKind::IOS)
            served.push_back(pairing.ios);
    return served;
}

std::vector<Device> AppModel::activePairings() const
{
    std::vector<Device> peers;
    for (const Pairing& pairing : pairing_.pairings.get())
        if (isActivePeerPairing(pairing))
            peers.push_back(pairing.ios);
    sortDevicesByID(peers);
    return peers;
}

bool AppModel::isActivePeerPairing(const Pairing& pairing) const
{
    return isActivePeerPairing(pairing, localDeviceId_, mode().role());
}

bool AppModel::isActivePeerPairing(
    const Pairing& pairing, const std::optional<std::string>& localDeviceId, MacRole role)
{
    // An absent localDeviceId never equals a present identifier, so before this computer knows its
    // own identifier no pairing that names a Mac passes.
    if (pairing.status != PairingStatus::Active || localDeviceId != pairing.macDeviceId)
        return false;
    // On a Proxy an active pairing with a Client Mac passes and one with a phone does not; in any
    // other role the phone passes and the Mac does not.
    if (role == MacRole::Proxy)
        return pairing.ios.kind == DeviceKind::Mac && pairing.ios.macRole == MacRole::Client;
    return pairing.ios.kind == DeviceKind::IOS;
}

asio::awaitable<void> AppModel::loadPendingAgentSettings(std::string agent, bool refresh)
{
    // The agent name is taken by value so that it lives in this coroutine's frame: an awaitable
    // starts only when awaited, by which time a caller's string could be gone.
    co_await pendingAgentSettings_->load(std::move(agent), refresh);
}

} // namespace Ambrel::App
