#pragma once

#include "AmbrelClient/Peer/Calls/ProxyGateway.hpp"
#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

namespace Ambrel::Screen {

// What a remote screen session reaches of the application model: the registries of the
// Proxy's "mac-ui" traffic, the Client's own requests to its Proxy and the gateway. Every
// member is called on the main strand.
class RemoteScreenLink {
public:
    using StreamHandler = std::function<void(AmbrelProtocol::StreamFrame)>;
    using EventHandler = std::function<void(AmbrelProtocol::HostEvent)>;

    virtual ~RemoteScreenLink() = default;

    // Registers the handlers of the Proxy's frames and events under `key`, replacing earlier
    // ones of that key; removeHandlers() takes them out again.
    virtual void addHandlers(const std::string& key, StreamHandler onFrame, EventHandler onEvent) = 0;
    virtual void removeHandlers(const std::string& key) = 0;

    // "screen.start" and "screen.stop" as the Client's own requests. Throw RPCErrorInfo without
    // a connected Proxy and for the Proxy's refusal, and the failures of the call.
    virtual asio::awaitable<AmbrelProtocol::ScreenStartResult> startScreen(AmbrelProtocol::ScreenStartParams params) = 0;
    virtual asio::awaitable<void> stopScreen(AmbrelProtocol::ScreenStreamRef stream) = 0;

    // The road to the Proxy for keyframe requests and input; none while not connected.
    virtual std::shared_ptr<AmbrelClient::ProxyGateway> gateway() const = 0;

    // Whether one of this program's windows is the active one.
    virtual bool isApplicationActive() const = 0;
};

} // namespace Ambrel::Screen
