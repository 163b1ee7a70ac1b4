#pragma once

#include "Foundation/JSONValue.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace ACP {

// Answers what an agent sends on its own. A connection holds its handler weakly.
class ACPClientHandler {
public:
    virtual ~ACPClientHandler() = default;

    // The result of one agent request. A thrown JSONRPCError becomes the reply's error as it
    // is; any other exception becomes code -32603 with its text. Called concurrently, each
    // request in a task of its own.
    virtual asio::awaitable<Foundation::JSONValue> handleRequest(
        std::string method, std::optional<Foundation::JSONValue> params)
        = 0;
    // One notification; the connection reads nothing further until this returns. Must not
    // throw, and must not wait for the reply to a request on the same connection.
    virtual asio::awaitable<void> handleNotification(
        std::string method, std::optional<Foundation::JSONValue> params)
        = 0;
};

} // namespace ACP
