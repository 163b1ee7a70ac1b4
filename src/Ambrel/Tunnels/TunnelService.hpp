#pragma once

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

    // Connects to `port` on the loopback address and records the tunnel. Throws UserFacingError
    // ("Invalid port", "Couldn't connect to :" and the port, "Connection cancelled").
    virtual asio::awaitable<void> open(std::string peer, std::uint32_t tunnelId, std::uint16_t port) = 0;

    // Removes the tunnel and cancels its connection; nothing when absent.
    virtual asio::awaitable<void> close(std::string peer, std::uint32_t tunnelId) = 0;

    // Removes every tunnel of `peer`; nothing when it has none.
    virtual asio::awaitable<void> closeTunnels(std::string peer) = 0;
};

} // namespace Ambrel::Tunnels
