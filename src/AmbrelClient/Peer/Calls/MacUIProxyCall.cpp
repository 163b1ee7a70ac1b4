/*
 * Passes requests and stream frames of the Mac's own windows to the gateway under the fixed macUI
 * origin. Both functions check first that a Proxy may be used, and nothing is run locally in its
 * place. They are coroutines, so even that refusal is thrown when the result is awaited, not when
 * the function is called.
 */
#include "AmbrelClient/Peer/Calls/MacUIProxyCall.hpp"

#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "Foundation/UUIDText.hpp"

#include <string>
#include <utility>

namespace AmbrelClient {

using AmbrelProtocol::RPCErrorInfo;

namespace {

// Both conditions give the same error, and passing here is what allows the callers to dereference
// the gateway.
void requireProxy(const std::shared_ptr<ProxyGateway>& gateway, bool clientUsesProxy)
{
    if (!clientUsesProxy || !gateway)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Proxy is not connected. Local execution is disabled.");
}

} // namespace

asio::awaitable<Foundation::JSONValue> callProxyAsMacUI(std::shared_ptr<ProxyGateway> gateway, bool clientUsesProxy,
    AmbrelProtocol::RPCMethod method, Foundation::JSONValue params, std::chrono::duration<double> timeout)
{
    requireProxy(gateway, clientUsesProxy);
    AmbrelProtocol::RPCRequest request{Foundation::newUUIDText(), method, std::move(params)};
    std::string origin(AmbrelProtocol::ProxyPrincipal::macUI);
    std::string name = "Mac";
    auto call = gateway->call(std::move(request), std::move(origin), std::move(name), timeout);
    const AmbrelProtocol::RPCResponse response = co_await std::move(call);
    // The gateway returns an error inside the answer as data; it becomes an exception here, so
    // callers handle one kind of failure.
    if (response.error)
        throw *response.error;
    co_return response.result.value_or(Foundation::JSONValue(nullptr));
}

asio::awaitable<void> streamToProxyAsMacUI(
    std::shared_ptr<ProxyGateway> gateway, bool clientUsesProxy, AmbrelProtocol::StreamFrame frame)
{
    requireProxy(gateway, clientUsesProxy);
    co_await gateway->stream(std::move(frame), std::string(AmbrelProtocol::ProxyPrincipal::macUI));
}

} // namespace AmbrelClient
