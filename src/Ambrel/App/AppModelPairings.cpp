// The pairing list and its effects, declining and removing pairings, the recipients of
// session news, the local summary list and the order of the model's lists.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Dispatch/HostController.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Sessions/AgentSession.hpp"
#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "Platform/SharedOutcome.hpp"
#include "Platform/WaitClock.hpp"

#include <algorithm>
#include <cassert>
#include <exception>
#include <iterator>
#include <utility>

namespace Ambrel::App {

using AmbrelClient::Device;
using AmbrelClient::DeviceKind;
using AmbrelClient::Pairing;
using AmbrelClient::PairingStatus;
using AmbrelProtocol::MacRole;
using AmbrelProtocol::SessionSummary;

namespace {

// Whether the service's 401 ended the sign-in.
bool endsSignIn(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AmbrelClient::APIError& error) {
        return error.isUnauthorized();
    } catch (...) {
        return false;
    }
}

// Holds the model, and with it the routing, while a join that was given up on goes on.
asio::awaitable<bool> connecting(std::shared_ptr<AppModel> model, std::string invitation)
{
    co_await model->routing().connectProxy(std::move(invitation));
    co_return true;
}

} // namespace

asio::awaitable<void> AppModel::joinProxy(std::string invitation)
{
    assert(main_.running_in_this_thread());
    const auto self = shared_from_this();
    auto join = Platform::withinLimit(*services_.waitClock, main_, connecting(self, std::move(invitation)), joinLimit);
    if (!co_await std::move(join))
        lastError_.set(std::string(joinUnanswered));
}

bool AppModel::isRelevantPairing(const Pairing& pairing) const
{
    if (!localDeviceId_)
        return false;
    if (mode().role() == MacRole::Proxy) {
        return pairing.macDeviceId == *localDeviceId_ && pairing.ios.kind == DeviceKind::Mac
            && pairing.ios.macRole == MacRole::Client;
    }
    // A phone of this Mac, or this Client Mac's pairing with a Proxy.
    if (pairing.macDeviceId == *localDeviceId_ && pairing.ios.kind == DeviceKind::IOS)
        return true;
    return pairing.iosDeviceId == *localDeviceId_ && pairing.mac.macRole == MacRole::Proxy;
}

std::map<std::string, Host::ClientSessionUser> AppModel::clientSessionUsers() const
{
    return Host::HostStore::clientSessionUsers(pairing_.pairings.get());
}

// Overlapping refreshes would each store what they fetched, so an older answer arriving last
// would hand the hub a stale list. One runs at a time; callers meanwhile share the next one.
asio::awaitable<void> AppModel::refreshPairings()
{
    assert(main_.running_in_this_thread());
    if (pairingRefreshRunning_) {
        if (!nextPairingRefresh_)
            nextPairingRefresh_ = std::make_shared<Platform::SharedOutcome<bool>>(main_);
        const auto next = nextPairingRefresh_;
        co_await next->wait();
        co_return;
    }
    pairingRefreshRunning_ = true;
    std::shared_ptr<Platform::SharedOutcome<bool>> served;
    for (;;) {
        co_await fetchPairings();
        if (served)
            served->succeed(true);
        served = std::exchange(nextPairingRefresh_, nullptr);
        if (!served)
            break;
    }
    pairingRefreshRunning_ = false;
}

// One refresh. Never throws: a 401 signs out, any other failure ends it silently.
asio::awaitable<void> AppModel::fetchPairings()
{
    std::vector<Pairing> fetched;
    std::exception_ptr failure;
    try {
        const auto client = api_;
        fetched = co_await client->pairings();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (endsSignIn(failure))
            startSessionExpiry();
        co_return;
    }

    // A device without an active pairing loses what it holds here, but keeps its tunnels.
    const auto previous = pairing_.pairings.get();
    for (const Pairing& listed : previous) {
        const bool stillActive = std::any_of(fetched.begin(), fetched.end(), [&](const Pairing& pairing) {
            return pairing.iosDeviceId == listed.iosDeviceId && pairing.status == PairingStatus::Active;
        });
        if (stillActive)
            continue;
        auto ending = endDeviceSessions(listed.iosDeviceId, false);
        co_await std::move(ending);
    }
    std::vector<Pairing> relevant;
    std::copy_if(fetched.begin(), fetched.end(), std::back_inserter(relevant),
        [&](const Pairing& pairing) { return isRelevantPairing(pairing); });
    pairing_.pairings.set(std::move(relevant));
    if (mode().role() == MacRole::Proxy) {
        try {
            host().syncClientSessionUsers(pairing_.pairings.get());
        } catch (const std::exception&) {
            // Logged by the store; the names are written again with the next list.
        }
    }

    try {
        const auto client = api_;
        pairing_.devices.set(co_await client->devices());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (endsSignIn(failure))
            startSessionExpiry();
        co_return;
    }

    co_await updateHubPairings();
    co_await routing_->syncProxyUpstream();
    if (mode().clientUsesProxy())
        co_await routing_->refreshProxyStatus(false);
    const auto activated = pairing_.pairings.get();
    for (const Pairing& pairing : activated) {
        if (pairing.status != PairingStatus::Active || host().config()->policies.contains(pairing.iosDeviceId))
            continue;
        auto activating = pairingActivated(pairing);
        co_await std::move(activating);
    }
}

bool AppModel::upsertPairing(Pairing pairing)
{
    assert(main_.running_in_this_thread());
    auto listed = pairing_.pairings.get();
    const auto found
        = std::find_if(listed.begin(), listed.end(), [&](const Pairing& entry) { return entry.id == pairing.id; });
    const bool wasActive = found != listed.end() && found->status == PairingStatus::Active;
    const bool turnedActive = !wasActive && pairing.status == PairingStatus::Active;
    if (found != listed.end())
        *found = std::move(pairing);
    else
        listed.push_back(std::move(pairing));
    pairing_.pairings.set(std::move(listed));
    // The hub hears the list as it is when the task runs.
    startMainTask("Updating the hub's pairings", [](AppModel& model) { return model.updateHubPairings(); });
    return turnedActive;
}

asio::awaitable<void> AppModel::pairingActivated(Pairing pairing)
{
    assert(main_.running_in_this_thread());
    co_await updateHubPairings();
    const bool proxyRole = mode().role() == MacRole::Proxy;
    // This Client Mac's pairing with a Proxy: the Proxy is joined, nothing else.
    if (!proxyRole && pairing.ios.kind == DeviceKind::Mac) {
        co_await routing_->syncProxyUpstream();
        co_await routing_->refreshProxyStatus(false);
        co_return;
    }
    if (!host().config()->policies.contains(pairing.iosDeviceId)) {
        host().setPolicy(defaultPolicy(), pairing.iosDeviceId);
        for (std::size_t index = 0; index < pairing_.newDeviceObservers.size(); ++index) {
            const auto observer = pairing_.newDeviceObservers[index];
            observer(pairing.ios.name);
        }
    }
    cancelPairingQRRefresh();
    pairing_.pairingQR.set(std::nullopt);
    pairing_.pairingConnectionCode.set(std::nullopt);
    pairing_.pairingOfferError.set(std::nullopt);
    if (mode().localExecutionAllowed() && !proxyRole) {
        auto sending = sendHostInfo(pairing.iosDeviceId);
        co_await std::move(sending);
    }
}

// A Proxy shows its Client Macs nothing until the user grants it; a Client's own phones may
// do everything.
Host::DevicePolicy AppModel::defaultPolicy() const
{
    Host::DevicePolicy policy;
    if (mode().role() == MacRole::Proxy) {
        policy.defaultAccess = AmbrelProtocol::AccessLevel::Hidden;
        policy.allowScreen = policy.allowControl = policy.allowTunnels = false;
    }
    return policy;
}

asio::awaitable<void> AppModel::sendHostInfo(std::string deviceId)
{
    auto building = controller()->hostInfo(deviceId, std::nullopt);
    AmbrelProtocol::HostInfo info = co_await std::move(building);
    AmbrelProtocol::HostEvent event{AmbrelProtocol::HostEvent::HostChanged{std::move(info)}};
    auto sending = sendEvent(std::move(event), std::move(deviceId), AmbrelClient::OutgoingOptions::none());
    co_await std::move(sending);
}

asio::awaitable<void> AppModel::declinePairing(Pairing pairing)
{
    assert(main_.running_in_this_thread());
    auto forget = forgetPairing(pairing);
    co_await std::move(forget);
}

asio::awaitable<void> AppModel::removePairing(Pairing pairing)
{
    assert(main_.running_in_this_thread());
    const std::string device = pairing.iosDeviceId;
    // The device loses what it holds here even when the service then refuses.
    auto release = routing_->releaseDevice(device);
    co_await std::move(release);
    auto forget = forgetPairing(pairing);
    if (!co_await std::move(forget))
        co_return;
    host().removePolicy(device);
    co_await updateHubPairings();
    co_await routing_->syncProxyUpstream();
}

// Deletes the pairing at the service, then lets go of the Proxy it joined (when it is this
// Client's upstream) and unlists it. A refusal ends in `lastError` and leaves it listed.
asio::awaitable<bool> AppModel::forgetPairing(const Pairing& pairing)
{
    std::exception_ptr failure;
    try {
        std::string id = pairing.id;
        co_await api_->deletePairing(std::move(id));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        lastError_.set(errorMessage(failure));
        co_return false;
    }
    co_await disconnectUpstreamOf(pairing);
    removeListedPairing(pairing.id);
    co_return true;
}

// A Client working through a Proxy that loses the pairing with it loses the Proxy.
asio::awaitable<void> AppModel::disconnectUpstreamOf(const Pairing& pairing)
{
    if (!mode().clientUsesProxy() || host().config()->upstreamProxyID != pairing.macDeviceId)
        co_return;
    std::string proxy = pairing.macDeviceId;
    co_await routing_->proxyPeerDisconnected(std::move(proxy));
}


// By identifier from the list as it is now: a refresh may have replaced it meanwhile.
void AppModel::removeListedPairing(const std::string& pairingId)
{
    std::vector<Pairing> remaining = pairing_.pairings.get();
    std::erase_if(remaining, [&](const Pairing& listed) { return listed.id == pairingId; });
    pairing_.pairings.set(std::move(remaining));
}

std::vector<Device> AppModel::sessionRecipients(
    AmbrelProtocol::AccessLevel minimum, const std::string& projectId, const Sessions::AgentSession& session) const
{
    std::vector<Device> recipients;
    const auto& gatewayId = session.clientGatewayId();
    if (!gatewayId)
        return recipients;
    const auto config = host().config();
    for (Device& device : pairedDevices()) {
        const auto parts = AmbrelProtocol::ProxyPrincipal::split(device.id);
        if (parts && parts->gateway == *gatewayId && config->policy(device.id).access(projectId) >= minimum)
            recipients.push_back(std::move(device));
    }
    return recipients;
}

asio::awaitable<void> AppModel::updateLocalSummary(std::shared_ptr<Sessions::AgentSession> session)
{
    assert(main_.running_in_this_thread());
    // The Mac's own windows see everything.
    auto read = [](std::shared_ptr<Sessions::AgentSession> held) -> asio::awaitable<SessionSummary> {
        co_return held->summary(AmbrelProtocol::AccessLevel::Full);
    };
    auto reading = read(session);
    SessionSummary summary = co_await Platform::onStrand(session->strand(), std::move(reading));

    auto gateways = localSessionGateways_.get();
    if (const auto& gatewayId = session->clientGatewayId())
        gateways[summary.id] = *gatewayId;
    else
        gateways.erase(summary.id);
    localSessionGateways_.set(std::move(gateways));

    auto listed = summaries_.get();
    const auto found
        = std::find_if(listed.begin(), listed.end(), [&](const SessionSummary& entry) { return entry.id == summary.id; });
    if (found != listed.end())
        *found = std::move(summary);
    else
        listed.insert(listed.begin(), std::move(summary));
    sortSummariesNewestFirst(listed);
    summaries_.set(std::move(listed));
}

void AppModel::sortDevicesByID(std::vector<Device>& devices)
{
    std::stable_sort(devices.begin(), devices.end(), [](const Device& left, const Device& right) {
        return left.id < right.id;
    });
}

void AppModel::sortSummariesNewestFirst(std::vector<SessionSummary>& summaries)
{
    std::stable_sort(summaries.begin(), summaries.end(), [](const SessionSummary& left, const SessionSummary& right) {
        return right.updatedAt < left.updatedAt;
    });
}

} // namespace Ambrel::App
