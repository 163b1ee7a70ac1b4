#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include <string>
#include <tuple>

namespace ACP {

// The message bodies a transport receives, in the order they were cut. The stream ends with a
// last value carrying asio::error::eof, or another error when the peer broke the framing.
using IncomingBodies = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

// What a connection needs of the link to an agent. All members may be called from any
// executor.
class ACPTransport {
public:
    virtual ~ACPTransport() = default;

    // The stream of incoming bodies; one consumer.
    virtual IncomingBodies& incoming() = 0;
    // Frames one body and returns once it has been written. Throws TransportError (Closed).
    virtual asio::awaitable<void> send(std::string body) = 0;
    // Starts shutting the agent down and returns at once; never throws.
    virtual asio::awaitable<void> close() = 0;
};

// The next body of a stream, taken at once when one is waiting and awaited otherwise; an
// error code (eof at the normal end) marks the end. Taking waiting bodies directly spares a
// trip through the executor for each of them.
inline asio::awaitable<std::tuple<boost::system::error_code, std::string>> receiveBody(IncomingBodies& incoming)
{
    std::tuple<boost::system::error_code, std::string> next;
    const bool taken = incoming.try_receive([&next](boost::system::error_code error, std::string body) {
        next = {error, std::move(body)};
    });
    if (taken)
        co_return next;
    co_return co_await incoming.async_receive(Platform::noThrow);
}

} // namespace ACP
