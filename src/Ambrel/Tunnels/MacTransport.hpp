#pragma once

#include "AmbrelProtocol/RPCMethod.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <utility>

namespace Ambrel::Tunnels {

// How a feature on a Client Mac reaches the other Mac (its Proxy) without knowing how
// requests and stream frames travel.
class MacTransport {
public:
    virtual ~MacTransport();

    // The device identifier of the Mac this transport reaches.
    virtual std::string peerId() const = 0;

    // Sends a request and returns the result of the answer. Throws the transport's error, an
    // RPCErrorInfo when the other Mac answers with one.
    virtual asio::awaitable<Foundation::JSONValue> requestRaw(
        AmbrelProtocol::RPCMethod method, Foundation::JSONValue params, std::chrono::duration<double> timeout)
        = 0;

    // Returns once the frame has been handed on. Throws the transport's error.
    virtual asio::awaitable<void> sendStream(AmbrelProtocol::StreamFrame frame) = 0;

    // Sends a request with typed parameters, for callers that need only to know that it
    // succeeded: the result is dropped. Parameters that cannot be written throw
    // Foundation::EncodeError before anything is sent; the transport's errors pass unchanged.
    template <typename Params>
    asio::awaitable<void> request(
        AmbrelProtocol::RPCMethod method, Params params, std::chrono::duration<double> timeout)
    {
        Foundation::JSONValue wired = AmbrelProtocol::wire(params);
        co_await requestRaw(method, std::move(wired), timeout);
    }
};

} // namespace Ambrel::Tunnels
