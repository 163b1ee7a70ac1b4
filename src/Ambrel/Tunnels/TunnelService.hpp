#pragma once

#include "Foundation/Bytes.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace Ambrel::Tunnels {

// TCP tunnels from devices to ports on this computer's loopback address, keyed by the
// requester and the tunnel identifier it chose. Runs on `strand()`.
class TunnelService {
public:
    virtual ~TunnelService() = default;

    virtual const Platform::Strand& strand() const = 0;

    // Connects to `port` on the loopback address and records the tunnel; returns once bytes
    // are relayed. Throws RPCErrorInfo: invalid "Invalid port" outside 1...65535, unavailable
    // "Couldn't connect to :" and the port, or "Connection cancelled". An open tunnel under the
    // same key is replaced silently.
    virtual asio::awaitable<void> open(std::string peer, std::uint32_t tunnelId, std::int64_t port) = 0;

    // Queues bytes from the peer for the local server without waiting for them to be written.
    // A tunnel whose server leaves too much unread is finished. Nothing for an unknown tunnel.
    virtual asio::awaitable<void> write(std::string peer, std::uint32_t tunnelId, Foundation::Bytes data) = 0;

    // The peer has finished sending: once the queued bytes are written, the local server reads
    // end of file. Its output keeps flowing. Nothing for an unknown tunnel.
    virtual asio::awaitable<void> end(std::string peer, std::uint32_t tunnelId) = 0;

    // Removes the tunnel and cancels its connection without telling the peer; nothing when
    // absent.
    virtual asio::awaitable<void> close(std::string peer, std::uint32_t tunnelId) = 0;

    // Removes every tunnel of `peer` without telling it; nothing when it has none.
    virtual asio::awaitable<void> closeTunnels(std::string peer) = 0;
};

} // namespace Ambrel::Tunnels
