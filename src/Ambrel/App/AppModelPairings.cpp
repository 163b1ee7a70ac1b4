// Declining and removing pairings, the recipients of session news, the local summary list
// and the order of the model's lists.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Sessions/AgentSession.hpp"
#include "AmbrelClient/APIClient.hpp"
#include "AmbrelClient/PeerHub.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "Platform/ErrorDescription.hpp"

#include <algorithm>
#include <cassert>
#include <exception>
#include <utility>

namespace Ambrel::App {

using AmbrelClient::Device;
using AmbrelClient::Pairing;
using AmbrelProtocol::SessionSummary;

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
    if (const auto peerHub = hub) {
        std::vector<Pairing> remaining = pairings.get();
        co_await peerHub->updatePairings(std::move(remaining));
    }
    co_await routing_->syncProxyUpstream();
}

// Deletes the pairing at the service, then lets go of the Proxy it joined (when it is this
// Client's upstream) and unlists it. A refusal ends in `lastError` and leaves it listed.
asio::awaitable<bool> AppModel::forgetPairing(const Pairing& pairing)
{
    std::exception_ptr failure;
    try {
        std::string id = pairing.id;
        co_await api->deletePairing(std::move(id));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        lastError.set(Platform::errorDescription(failure));
        co_return false;
    }
    co_await disconnectUpstreamOf(pairing);
    removeListedPairing(pairing.id);
    co_return true;
}

// A Client working through a Proxy that loses the pairing with it loses the Proxy.
asio::awaitable<void> AppModel::disconnectUpstreamOf(const Pairing& pairing)
{
    if (!mode().clientUsesProxy() || host().config().upstreamProxyID != pairing.macDeviceId)
        co_return;
    std::string proxy = pairing.macDeviceId;
    co_await routing_->proxyPeerDisconnected(std::move(proxy));
}


// By identifier from the list as it is now: a refresh may have replaced it meanwhile.
void AppModel::removeListedPairing(const std::string& pairingId)
{
    std::vector<Pairing> remaining = pairings.get();
    std::erase_if(remaining, [&](const Pairing& listed) { return listed.id == pairingId; });
    pairings.set(std::move(remaining));
}

std::vector<Device> AppModel::sessionRecipients(
    AmbrelProtocol::AccessLevel minimum, const std::string& projectId, const Sessions::AgentSession& session) const
{
    std::vector<Device> recipients;
    const auto& gatewayId = session.clientGatewayId();
    if (!gatewayId)
        return recipients;
    const Host::HostConfig& config = host().config();
    for (Device& device : pairedDevices()) {
        const auto parts = AmbrelProtocol::ProxyPrincipal::split(device.id);
        if (parts && parts->gateway == *gatewayId && config.policy(device.id).access(projectId) >= minimum)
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

    auto gateways = localSessionGateways.get();
    if (const auto& gatewayId = session->clientGatewayId())
        gateways[summary.id] = *gatewayId;
    else
        gateways.erase(summary.id);
    localSessionGateways.set(std::move(gateways));

    auto listed = summaries.get();
    const auto found
        = std::find_if(listed.begin(), listed.end(), [&](const SessionSummary& entry) { return entry.id == summary.id; });
    if (found != listed.end())
        *found = std::move(summary);
    else
        listed.insert(listed.begin(), std::move(summary));
    sortSummariesNewestFirst(listed);
    summaries.set(std::move(listed));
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
