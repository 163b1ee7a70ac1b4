// Long-lived grants (screen streams, the control lease, VM desktop links, tunnels) must not
// outlive the policy they were granted under. Any difference in a device's policy ends them
// all, for the device and for every requester it forwards; what is still allowed is opened
// again by new requests, judged under the new policy.
#include "Ambrel/Dispatch/HostController.hpp"

#include "Ambrel/Screen/GuestDesktopService.hpp"
#include "Ambrel/Screen/NativeControlLease.hpp"
#include "Ambrel/Screen/ScreenService.hpp"
#include "Ambrel/Tunnels/TunnelService.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <set>
#include <utility>

namespace Ambrel::Dispatch {

namespace {

using PolicyMap = std::map<std::string, Host::DevicePolicy>;

std::vector<std::string> changedDevices(const PolicyMap& previous, const PolicyMap& current)
{
    std::set<std::string> ids;
    for (const auto& [id, policy] : previous)
        ids.insert(id);
    for (const auto& [id, policy] : current)
        ids.insert(id);
    std::vector<std::string> changed;
    for (const auto& id : ids) {
        const auto before = previous.find(id);
        const auto after = current.find(id);
        if (before == previous.end() || after == current.end() || before->second != after->second)
            changed.push_back(id);
    }
    return changed;
}

} // namespace

void HostController::admitOrigin(const std::string& principal, const std::string& gateway)
{
    originGateways_.withLock([&](auto& gateways) { gateways[principal] = gateway; });
}

void HostController::forgetOrigin(const std::string& principal)
{
    originGateways_.withLock([&](auto& gateways) { gateways.erase(principal); });
}

asio::awaitable<void> HostController::enforcePolicyChanges()
{
    // Runs on the pool, whoever calls it; each grant is ended where its service lives.
    co_await asio::co_spawn(pool_, [this]() -> asio::awaitable<void> {
        PolicyMap current = services_.config->get()->policies;
        // Swapped before anything ends, so a change made meanwhile is left to the next run.
        const PolicyMap previous
            = previousPolicies_.withLock([&](PolicyMap& stored) { return std::exchange(stored, current); });
        for (const auto& device : changedDevices(previous, current)) {
            auto endDevice = endGrants(device);
            co_await std::move(endDevice);
            const auto origins = originGateways_.get();
            for (const auto& [origin, gateway] : origins) {
                if (gateway != device)
                    continue;
                auto endOrigin = endGrants(origin);
                co_await std::move(endOrigin);
            }
        }
        if (auto desktop = services_.desktop) {
            auto reconcile = Platform::onStrand(mainStrand_, [desktop] { desktop->reconcileLinks(); });
            co_await std::move(reconcile);
        }
    }, asio::use_awaitable);
}

asio::awaitable<void> HostController::endGrants(std::string requester)
{
    if (auto lease = services_.nativeControl) {
        auto release = Platform::onStrand(mainStrand_, [lease, &requester] {
            if (lease->owner() == requester)
                lease->release();
        });
        co_await std::move(release);
    }
    if (auto desktop = services_.desktop) {
        auto close = Platform::onStrand(mainStrand_, [desktop, &requester] { desktop->closeLink(requester); });
        co_await std::move(close);
    }
    if (auto screen = services_.screen) {
        auto stop = screen->stopStreams(requester);
        co_await Platform::onStrand(screen->strand(), std::move(stop));
    }
    if (auto tunnels = services_.tunnels) {
        auto close = tunnels->closeTunnels(requester);
        co_await Platform::onStrand(tunnels->strand(), std::move(close));
    }
}

} // namespace Ambrel::Dispatch
