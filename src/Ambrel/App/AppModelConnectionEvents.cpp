// The relay's states and the service's control frames as the model follows them, the clean-up
// of a device that went away, and the reconnect action.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AmbrelClient/Relay/AmbrelConnection.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace Ambrel::App {

using AmbrelClient::ConnectionState;
using AmbrelClient::ControlFrame;
using AmbrelClient::Device;
using AmbrelClient::Pairing;
using AmbrelClient::PairingStatus;

namespace {

void applyPresence(Device& device, const ControlFrame::Presence& presence)
{
    device.online = presence.online;
    // A frame without a date keeps the one known.
    if (presence.lastSeenAt)
        device.lastSeenAt = presence.lastSeenAt;
}

} // namespace

asio::awaitable<void> AppModel::handleConnectionEvent(AmbrelClient::AmbrelConnectionEvent event)
{
    assert(main_.running_in_this_thread());
    // Each handling is made before it is awaited: values passed into an awaited call are
    // destroyed twice by the compiler otherwise.
    std::optional<asio::awaitable<void>> handling;
    if (auto* state = std::get_if<ConnectionState>(&event.value)) {
        handling = handleState(std::move(*state));
    } else if (auto* frame = std::get_if<ControlFrame>(&event.value)) {
        if (auto* presence = std::get_if<ControlFrame::Presence>(&frame->value))
            handling = handlePresence(std::move(*presence));
        else if (auto* updated = std::get_if<ControlFrame::PairingUpdated>(&frame->value))
            handling = handlePairingUpdated(std::move(updated->pairing));
        else if (auto* removed = std::get_if<ControlFrame::PairingRemoved>(&frame->value))
            handling = handlePairingRemoved(std::move(removed->pairingId));
        else if (auto* revoked = std::get_if<ControlFrame::DeviceRevoked>(&frame->value))
            handling = handleDeviceRevoked(std::move(revoked->deviceId));
    }
    if (handling)
        co_await std::move(*handling);
}

asio::awaitable<void> AppModel::handleState(ConnectionState state)
{
    account_.connection.set(state);
    const auto upstream = host().config()->upstreamProxyID;
    // A Client working through a Proxy has no Proxy while the relay is not there.
    if (mode().clientUsesProxy() && !state.is<ConnectionState::Connected>() && upstream) {
        auto dropping = routing_->proxyPeerDisconnected(*upstream);
        co_await std::move(dropping);
    }
    if (state.is<ConnectionState::Connected>()) {
        co_await refreshPairings();
        co_await announceHost();
        co_return;
    }
    if (const auto* stopped = std::get_if<ConnectionState::Stopped>(&state.value)) {
        if (stopped->reason == ConnectionState::revoked || stopped->reason == ConnectionState::signedOut)
            startSessionExpiry();
    }
}

// After each reconnect the devices online hear this Mac's host record again.
asio::awaitable<void> AppModel::announceHost()
{
    if (!mode().localExecutionAllowed())
        co_return;
    for (const Device& device : pairedDevices()) {
        if (!device.online)
            continue;
        auto sending = sendHostInfo(device.id);
        co_await std::move(sending);
    }
}

asio::awaitable<void> AppModel::handlePresence(ControlFrame::Presence presence)
{
    auto listed = pairing_.pairings.get();
    const auto otherSide = std::find_if(
        listed.begin(), listed.end(), [&](const Pairing& pairing) { return pairing.iosDeviceId == presence.deviceId; });
    if (otherSide != listed.end())
        applyPresence(otherSide->ios, presence);
    const auto macSide = std::find_if(
        listed.begin(), listed.end(), [&](const Pairing& pairing) { return pairing.macDeviceId == presence.deviceId; });
    if (macSide != listed.end())
        applyPresence(macSide->mac, presence);
    pairing_.pairings.set(std::move(listed));
    co_await updateHubPairings();

    if (!presence.online) {
        auto dropping = routing_->proxyPeerDisconnected(presence.deviceId);
        co_await std::move(dropping);
        auto ending = endDeviceSessions(presence.deviceId, true);
        co_await std::move(ending);
        co_return;
    }
    if (mode().clientUsesProxy() && host().config()->upstreamProxyID == presence.deviceId) {
        co_await routing_->syncProxyUpstream();
        co_await routing_->refreshProxyStatus(false);
    }
}

asio::awaitable<void> AppModel::handlePairingUpdated(Pairing pairing)
{
    const bool turnedActive = upsertPairing(pairing);
    if (pairing.status == PairingStatus::Active) {
        // The service tells of an approval this Mac made too, maybe after a new offer was
        // asked for: that pairing was activated already, and the new offer stays.
        if (turnedActive) {
            auto activating = pairingActivated(pairing);
            co_await std::move(activating);
        }
        co_return;
    }
    if (pairing.status == PairingStatus::Pending && !pairing.macConfirmed) {
        // By index and by copy: an observer may add another.
        for (std::size_t index = 0; index < pairing_.pairingRequestObservers.size(); ++index) {
            const auto observer = pairing_.pairingRequestObservers[index];
            observer();
        }
    }
}

asio::awaitable<void> AppModel::handlePairingRemoved(std::string pairingId)
{
    const auto listed = pairing_.pairings.get();
    const auto found
        = std::find_if(listed.begin(), listed.end(), [&](const Pairing& pairing) { return pairing.id == pairingId; });
    if (found != listed.end()) {
        const Pairing removed = *found;
        if (localDeviceId_) {
            auto dropping = routing_->proxyPeerDisconnected(
                removed.macDeviceId == *localDeviceId_ ? removed.ios.id : removed.mac.id);
            co_await std::move(dropping);
        }
        auto ending = endDeviceSessions(removed.iosDeviceId, true);
        co_await std::move(ending);
    }
    removeListedPairing(pairingId);
    // The hub hears the list even when nothing was removed.
    co_await updateHubPairings();
}

asio::awaitable<void> AppModel::handleDeviceRevoked(std::string deviceId)
{
    if (localDeviceId_ == deviceId) {
        startSessionExpiry();
        co_return;
    }
    co_await refreshPairings();
}

asio::awaitable<void> AppModel::endDeviceSessions(std::string deviceId, bool includingTunnels)
{
    assert(main_.running_in_this_thread());
    auto release = routing_->releaseDevice(std::move(deviceId), includingTunnels);
    co_await std::move(release);
}

asio::awaitable<void> AppModel::reconnect()
{
    assert(main_.running_in_this_thread());
    const auto* stopped = std::get_if<ConnectionState::Stopped>(&account_.connection.get().value);
    // A newer connection took this one's place: only a whole new stack comes back.
    if (stopped && stopped->reason == ConnectionState::replaced && localDeviceId_) {
        auto connecting = connect(*localDeviceId_);
        co_await std::move(connecting);
        co_return;
    }
    if (const auto relay = relay_.connection)
        co_await relay->reconnectNow();
}

asio::awaitable<void> AppModel::updateHubPairings()
{
    if (const auto peerHub = relay_.hub) {
        auto updating = peerHub->updatePairings(pairing_.pairings.get());
        co_await std::move(updating);
    }
}

} // namespace Ambrel::App
