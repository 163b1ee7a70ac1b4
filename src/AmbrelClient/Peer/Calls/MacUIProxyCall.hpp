#pragma once

#include "AmbrelClient/Peer/Calls/ProxyGateway.hpp"
#include "AmbrelProtocol/RPCRequest.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace AmbrelClient {

// Sends a request of this Mac's own windows to the Proxy: under a fresh lower-case id, as the
// origin "mac-ui" shown as "Mac", waiting at most `timeout`. Returns the result as it came
// (JSON null when the answer has none). Throws RPCErrorInfo (unavailable, "Proxy is not
// connected. Local execution is disabled.") unless `clientUsesProxy` and a gateway are given,
// without calling the gateway; the gateway's error; and the Proxy's error as RPCErrorInfo.
asio::awaitable<Foundation::JSONValue> callProxyAsMacUI(std::shared_ptr<ProxyGateway> gateway, bool clientUsesProxy,
    AmbrelProtocol::RPCMethod method, Foundation::JSONValue params, std::chrono::duration<double> timeout);

// Sends a stream frame of this Mac's own windows to the Proxy as the origin "mac-ui"; returns
// once the gateway handed it on. Refuses as callProxyAsMacUI does; throws the gateway's error.
asio::awaitable<void> streamToProxyAsMacUI(
    std::shared_ptr<ProxyGateway> gateway, bool clientUsesProxy, AmbrelProtocol::StreamFrame frame);

} // namespace AmbrelClient
