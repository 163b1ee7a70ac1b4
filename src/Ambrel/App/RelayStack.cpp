#include "Ambrel/App/RelayStack.hpp"

#include "Ambrel/App/HubBridge.hpp"
#include "AmbrelClient/Peer/PeerProxyGateway.hpp"

#include <utility>

namespace Ambrel::App {

RelayStack RelayStack::build(const Options& options, Parts parts)
{
    RelayStack stack;
    stack.connection
        = AmbrelClient::AmbrelConnection::make(parts.executor, parts.api, options.httpSession(), options.connection);
    AmbrelClient::PeerHubOptions hubOptions = options.hub;
    if (hubOptions.replay.file.empty())
        hubOptions.replay.file = std::move(parts.replayFile);
    stack.hub = AmbrelClient::PeerHub::make(
        parts.executor, stack.connection, std::move(parts.identity), std::move(parts.deviceId), std::move(hubOptions));
    if (parts.withGateway)
        stack.gateway = AmbrelClient::PeerProxyGateway::make(parts.executor, stack.hub);
    stack.bridge = std::move(parts.bridge);
    return stack;
}

asio::awaitable<void> RelayStack::stop()
{
    // Copies: the stack may be emptied while its parts stop.
    const auto upstream = gateway;
    const auto peerHub = hub;
    const auto relay = connection;
    // First, while the hub still runs: the calls still waiting on the Proxy fail now.
    if (upstream) {
        auto clearing = upstream->select(std::nullopt);
        co_await std::move(clearing);
    }
    if (peerHub)
        co_await peerHub->stop();
    if (relay)
        co_await relay->stop();
}

} // namespace Ambrel::App
