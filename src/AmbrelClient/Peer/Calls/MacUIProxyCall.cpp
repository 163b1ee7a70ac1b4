#include "AmbrelClient/Peer/Calls/MacUIProxyCall.hpp"

#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "Foundation/UUIDText.hpp"

#include <string>
#include <utility>

namespace AmbrelClient {

using AmbrelProtocol::RPCErrorInfo;

asio::awaitable<Foundation::JSONValue> callProxyAsMacUI(std::shared_ptr<ProxyGateway> gateway, bool clientUsesProxy,
    AmbrelProtocol::RPCMethod method, Foundation::JSONValue params, std::chrono::duration<double> timeout)
{
    if (!clientUsesProxy || !gateway)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Proxy is not connected. Local execution is disabled.");
    AmbrelProtocol::RPCRequest request{Foundation::newUUIDText(), method, std::move(params)};
    std::string origin(AmbrelProtocol::ProxyPrincipal::macUI);
    std::string name = "Mac";
    auto call = gateway->call(std::move(request), std::move(origin), std::move(name), timeout);
    const AmbrelProtocol::RPCResponse response = co_await std::move(call);
    if (response.error)
        throw *response.error;
    co_return response.result.value_or(Foundation::JSONValue(nullptr));
}

} // namespace AmbrelClient
