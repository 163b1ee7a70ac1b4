/*
 * Adapts the screen viewers' link to the routing object: each call is passed on, and the only
 * state of its own is the activity callback.
 */
#include "Ambrel/Proxy/RoutingScreenLink.hpp"

#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/RPCMethod.hpp"

#include <optional>
#include <utility>

namespace Ambrel::Proxy {

using AmbrelProtocol::RPCMethod;

RoutingScreenLink::RoutingScreenLink(ProxyRouting& routing, std::function<bool()> applicationActive)
    : routing_(routing)
    , applicationActive_(std::move(applicationActive))
{
}

void RoutingScreenLink::addHandlers(const std::string& key, StreamHandler onFrame, EventHandler onEvent)
{
    // Assigning by key replaces handlers already registered under it, so a second viewer with the
    // same key takes over from the first.
    routing_.remoteStreamHandlers()[key] = std::move(onFrame);
    routing_.remoteEventHandlers()[key] = std::move(onEvent);
}

void RoutingScreenLink::removeHandlers(const std::string& key)
{
    // Erasing an absent key does nothing, so removing twice is harmless.
    routing_.remoteStreamHandlers().erase(key);
    routing_.remoteEventHandlers().erase(key);
}

asio::awaitable<AmbrelProtocol::ScreenStartResult> RoutingScreenLink::startScreen(AmbrelProtocol::ScreenStartParams params)
{
    co_return co_await routing_.proxyRequest<AmbrelProtocol::ScreenStartResult>(RPCMethod::ScreenStart, std::move(params));
}

asio::awaitable<void> RoutingScreenLink::stopScreen(AmbrelProtocol::ScreenStreamRef stream)
{
    // The answer carries nothing the viewer uses.
    co_await routing_.proxyRequest<std::optional<AmbrelProtocol::Empty>>(RPCMethod::ScreenStop, std::move(stream));
}

std::shared_ptr<AmbrelClient::ProxyGateway> RoutingScreenLink::gateway() const
{
    return routing_.gateway();
}

bool RoutingScreenLink::isApplicationActive() const
{
    // An empty callback counts as inactive, because calling an empty std::function would throw.
    return applicationActive_ && applicationActive_();
}

} // namespace Ambrel::Proxy
