#pragma once

#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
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

    // Makes the device the upstream (none: no upstream). A different value fails the calls
    // still waiting for the previous one; the same value changes nothing.
    virtual asio::awaitable<void> select(std::optional<std::string> upstream) = 0;

    // Sends the frame to the upstream wrapped once in a proxy frame for `origin`. Throws
    // RPCErrorInfo when no Proxy is connected or the frame is a proxy frame already, and the
    // send's error.
    virtual asio::awaitable<void> stream(AmbrelProtocol::StreamFrame frame, std::string origin) = 0;

    // Tells the upstream, when there is one, that `origin` no longer uses it. Never fails.
    virtual asio::awaitable<void> detach(std::string origin) = 0;
};

} // namespace AmbrelClient
