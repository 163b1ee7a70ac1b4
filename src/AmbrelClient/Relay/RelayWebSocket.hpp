#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/url/url.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

namespace boost::asio::ssl {
class context;
} // namespace boost::asio::ssl

namespace AmbrelClient {

// One WebSocket client, over TCP (ws://) or TLS (wss://), used only on the strand it was made
// with. Beast's WebSocket templates are instantiated once, here, over a byte stream that hides
// which of the two lies beneath: the units that use it see no Beast.
class RelayWebSocket : public std::enable_shared_from_this<RelayWebSocket> {
public:
    using Duration = std::chrono::nanoseconds;
    using ErrorCode = boost::system::error_code;

    // `tls` is the context of a wss:// socket, null for ws://. Messages above `maxMessageBytes`
    // fail the read.
    static std::shared_ptr<RelayWebSocket> make(Platform::Strand strand, asio::ssl::context* tls,
        std::size_t maxMessageBytes);
    ~RelayWebSocket();
    RelayWebSocket(const RelayWebSocket&) = delete;
    RelayWebSocket& operator=(const RelayWebSocket&) = delete;

    // Called with the payload of every pong that arrives.
    void onPong(std::function<void(std::string_view payload)> handler);

    // Connects, secures (wss) and upgrades with `authorization`, each step bounded by `timeout`.
    // Throws system_error.
    asio::awaitable<void> open(const boost::urls::url& url, std::string authorization, Duration timeout);
    // The next whole message, kept until the next read; the error and whether it was text.
    asio::awaitable<std::tuple<ErrorCode, bool>> read();
    std::span<const std::uint8_t> message() const;
    // One binary message; one write at a time.
    asio::awaitable<ErrorCode> write(std::span<const std::uint8_t> bytes);
    asio::awaitable<ErrorCode> ping(std::string payload);
    // Whether a write or a ping is under way, and a count that moves whenever one starts or the
    // socket takes bytes of one: a count that stays while writing means the writes are stuck.
    bool writing() const;
    std::uint64_t writeProgress() const;
    // Closes with `code` and waits for the peer's answer in the background. A socket that is
    // not open yet is dropped instead.
    void close(std::uint16_t code);
    // Ends the TCP connection without a close frame: a close with 1006.
    void drop();
    // The code of the peer's close frame; 0 when none arrived.
    int closeCode() const;

private:
    struct Parts;

    explicit RelayWebSocket(std::unique_ptr<Parts> parts);
    static asio::awaitable<void> closeHandshake(std::shared_ptr<RelayWebSocket> socket, std::uint16_t code);

    std::unique_ptr<Parts> parts_;
};

} // namespace AmbrelClient
