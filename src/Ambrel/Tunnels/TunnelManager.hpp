#pragma once

#include "Ambrel/Tunnels/MacTransport.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Platform/Async.hpp"
#include "Platform/UserFacingError.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Ambrel::Tunnels {

// A local port could not be opened; the sentence names the system's reason.
class TunnelError : public Platform::UserFacingError {
public:
    static TunnelError listenFailed(const std::string& reason);

private:
    using Platform::UserFacingError::UserFacingError;
};

// The Client's end of port tunnels: makes TCP ports of the other Mac reachable on this
// computer's 127.0.0.1. Each forwarded remote port gets a local listener, and each connection
// accepted there becomes one tunnel that the other Mac opens with "tunnel.open" and whose bytes
// travel as tunnel frames through the transport. Runs on `strand()`.
//
// Its loops keep it alive: the owner awaits stopAll() before it lets the manager go.
class TunnelManager : public std::enable_shared_from_this<TunnelManager> {
public:
    static constexpr std::size_t maxReadBytes = 64 * 1024;

    // `firstId` is the id of the first tunnel; ids count up from it and wrap to 1.
    static std::shared_ptr<TunnelManager> create(
        asio::any_io_executor executor, std::shared_ptr<MacTransport> transport, std::uint32_t firstId = 1);

    const Platform::Strand& strand() const { return strand_; }

    // Makes `remotePort` reachable and returns (remote port, local port). The local port is the
    // remote one when that is from 1024 to 65535 (above: 65535) and free, otherwise one the
    // system picks. A port already forwarded returns its local port again. Throws TunnelError.
    asio::awaitable<std::pair<std::int64_t, std::uint16_t>> forward(std::int64_t remotePort);

    // Stops listening for `remotePort` and closes its tunnels, telling the other Mac of each.
    asio::awaitable<void> stop(std::int64_t remotePort);
    // Stops every listener and closes every tunnel, telling the other Mac of each.
    asio::awaitable<void> stopAll();

    // Applies one frame from the other Mac: tunnel bytes are written to the local client before
    // this returns, so frames taken one after another arrive in order. Other frames and unknown
    // tunnels are ignored.
    asio::awaitable<void> receive(AmbrelProtocol::StreamFrame frame);

    // Closes one tunnel; with `notify` the other Mac is told with "tunnel.close". Nothing for an
    // unknown id.
    asio::awaitable<void> close(std::uint32_t tunnelId, bool notify);

    // The local port of a forwarded remote port, for tests and the owner's display.
    std::optional<std::uint16_t> localPort(std::int64_t remotePort) const;
    std::size_t tunnelCount() const { return tunnels_.size(); }
    bool hasTunnel(std::uint32_t tunnelId) const { return tunnels_.contains(tunnelId); }

private:
    struct Tunnel;
    using TunnelPointer = std::shared_ptr<Tunnel>;
    struct Listener {
        std::shared_ptr<asio::ip::tcp::acceptor> acceptor;
        std::uint16_t localPort = 0;
    };

    TunnelManager(asio::any_io_executor executor, std::shared_ptr<MacTransport> transport, std::uint32_t firstId);

    // A listener on 127.0.0.1 at `port` (0: any), or the reason in `error`.
    Listener makeListener(std::uint16_t port, boost::system::error_code& error);
    static asio::awaitable<void> acceptLoop(
        std::shared_ptr<TunnelManager> self, std::int64_t remotePort, std::shared_ptr<asio::ip::tcp::acceptor> acceptor);
    asio::awaitable<void> accept(asio::ip::tcp::socket connection, std::int64_t remotePort);
    static asio::awaitable<void> readLoop(std::shared_ptr<TunnelManager> self, TunnelPointer tunnel);
    std::uint32_t takeId();
    TunnelPointer find(std::uint32_t tunnelId) const;
    // Closes the tunnel unless it has been closed meanwhile.
    void closeTunnel(const TunnelPointer& tunnel, bool notify);
    void remove(std::map<std::uint32_t, TunnelPointer>::iterator entry, bool notify);
    static void closeListener(const Listener& listener);

    Platform::Strand strand_;
    std::shared_ptr<MacTransport> transport_;
    std::map<std::int64_t, Listener> listeners_;
    std::map<std::uint32_t, TunnelPointer> tunnels_;
    std::uint32_t nextId_;
};

} // namespace Ambrel::Tunnels
