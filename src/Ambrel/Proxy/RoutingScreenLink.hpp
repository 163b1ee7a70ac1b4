#pragma once

#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Screen/RemoteScreenLink.hpp"

#include <functional>
#include <memory>
#include <string>

namespace Ambrel::Proxy {

// A Client's remote desktop viewers reach the Proxy through its routing: their handlers join
// the routing's "mac-ui" registries and their requests go as the Client's own. Lives on the
// main strand with the routing, which outlives it.
class RoutingScreenLink final : public Screen::RemoteScreenLink {
public:
    // `applicationActive` tells whether one of the program's windows is active.
    RoutingScreenLink(ProxyRouting& routing, std::function<bool()> applicationActive);

    void addHandlers(const std::string& key, StreamHandler onFrame, EventHandler onEvent) override;
    void removeHandlers(const std::string& key) override;
    asio::awaitable<AmbrelProtocol::ScreenStartResult> startScreen(AmbrelProtocol::ScreenStartParams params) override;
    asio::awaitable<void> stopScreen(AmbrelProtocol::ScreenStreamRef stream) override;
    std::shared_ptr<AmbrelClient::ProxyGateway> gateway() const override;
    bool isApplicationActive() const override;

private:
    ProxyRouting& routing_;
    std::function<bool()> applicationActive_;
};

} // namespace Ambrel::Proxy
