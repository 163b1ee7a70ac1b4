#pragma once

#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace AmbrelClient {

// The road from a Mac in Client role to the paired Mac in Proxy role that runs its agents.
class ProxyGateway {
public:
    virtual ~ProxyGateway() = default;

    // Forwards the request on behalf of `origin` (shown on the Proxy as `name`) and returns the
    // Proxy's answer to it; an error inside the answer is returned, not thrown. Throws
    // RPCErrorInfo when no Proxy is connected, the Proxy changed meanwhile, the answer belongs
    // to another request, or the call itself fails.
    virtual asio::awaitable<AmbrelProtocol::RPCResponse> call(AmbrelProtocol::RPCRequest request, std::string origin,
        std::string name, std::chrono::duration<double> timeout)
        = 0;
};

} // namespace AmbrelClient
