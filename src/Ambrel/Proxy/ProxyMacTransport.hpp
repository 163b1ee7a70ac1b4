#pragma once

#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Proxy/WebInbox.hpp"
#include "Ambrel/Tunnels/MacTransport.hpp"
#include "AmbrelProtocol/RPCMethod.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace Ambrel::Proxy {

// The Client's own windows' road to their Proxy: requests and frames go through the Proxy
// gateway under "mac-ui", and the Proxy's "mac-ui" events and frames come back to an attached
// inbox. Every member does its work on the main strand; the transport keeps no state of its
// own, and the routing it reaches may already be gone.
class ProxyMacTransport final : public Tunnels::MacTransport {
public:
    // `main` is the strand the routing lives on.
    ProxyMacTransport(Platform::Strand main, std::weak_ptr<ProxyRouting> routing);

    // Always "mac-ui".
    std::string peerId() const override;
    // The key of this transport's handlers in the routing's registries.
    const std::string& id() const { return id_; }

    // Throws RPCErrorInfo unavailable "Client disconnected" without routing, and what
    // ProxyRouting::proxyRequestRaw throws. "screen.input" waits at most 2 seconds.
    asio::awaitable<Foundation::JSONValue> requestRaw(
        AmbrelProtocol::RPCMethod method, Foundation::JSONValue params, std::chrono::duration<double> timeout) override;
    // Throws RPCErrorInfo unavailable "Proxy Not Connected" without routing or gateway, and the
    // gateway's error. The execution mode is left to the gateway.
    asio::awaitable<void> sendStream(AmbrelProtocol::StreamFrame frame) override;

    // Registers the handlers that hand the Proxy's events and frames to `inbox`, replacing
    // this transport's earlier ones. Nothing without routing.
    asio::awaitable<void> attach(std::shared_ptr<WebInbox> inbox);
    // Removes this transport's handlers; nothing when there are none or the routing is gone.
    asio::awaitable<void> close();

private:
    asio::awaitable<Foundation::JSONValue> requestOnMain(
        AmbrelProtocol::RPCMethod method, Foundation::JSONValue params, std::chrono::duration<double> timeout);
    asio::awaitable<void> sendOnMain(AmbrelProtocol::StreamFrame frame);
    asio::awaitable<void> attachOnMain(std::shared_ptr<WebInbox> inbox);
    asio::awaitable<void> closeOnMain();

    Platform::Strand main_;
    std::weak_ptr<ProxyRouting> routing_;
    std::string id_;
};

} // namespace Ambrel::Proxy
