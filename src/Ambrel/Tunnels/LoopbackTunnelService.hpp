#pragma once

#include "Ambrel/Tunnels/TunnelService.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace Ambrel::Tunnels {

// The tunnel service over TCP sockets on this computer's loopback addresses. What a local
// server writes goes to the peer through `send`, at most 64 KiB a frame and one read at a time,
// so the peer's link paces the server. Bytes from the peer wait in a bounded queue per tunnel.
class LoopbackTunnelService final : public TunnelService,
                                    public std::enable_shared_from_this<LoopbackTunnelService> {
public:
    // Hands one frame to the peer; throws when it cannot.
    using Send = std::function<asio::awaitable<void>(std::string peer, AmbrelProtocol::StreamFrame frame)>;
    // Tells the peer that one of its tunnels ended by itself; no reason when the server closed.
    using Closed = std::function<asio::awaitable<void>(
        std::string peer, std::uint32_t tunnelId, std::optional<std::string> reason)>;

    static constexpr std::size_t maxReadBytes = 64 * 1024;
    // Bytes from the peer that the local server has not taken yet; a write past this finishes
    // the tunnel, since a server that does not read would otherwise let a device fill memory.
    static constexpr std::size_t maxUnwrittenBytes = 8 * 1024 * 1024;

    static std::shared_ptr<LoopbackTunnelService> create(asio::any_io_executor executor, Send send, Closed closed);

    const Platform::Strand& strand() const override { return strand_; }

    asio::awaitable<void> open(std::string peer, std::uint32_t tunnelId, std::int64_t port) override;
    asio::awaitable<void> write(std::string peer, std::uint32_t tunnelId, Foundation::Bytes data) override;
    asio::awaitable<void> end(std::string peer, std::uint32_t tunnelId) override;
    asio::awaitable<void> close(std::string peer, std::uint32_t tunnelId) override;
    asio::awaitable<void> closeTunnels(std::string peer) override;

private:
    struct Key {
        std::string peer;
        std::uint32_t id = 0;
        auto operator<=>(const Key&) const = default;
    };
    struct Tunnel;
    using TunnelPointer = std::shared_ptr<Tunnel>;

    LoopbackTunnelService(asio::any_io_executor executor, Send send, Closed closed);

    bool isCurrent(const Key& key, const TunnelPointer& tunnel) const;
    void remove(std::map<Key, TunnelPointer>::iterator entry);
    void startWriting(const TunnelPointer& tunnel);
    static asio::awaitable<void> readLoop(std::shared_ptr<LoopbackTunnelService> self, Key key, TunnelPointer tunnel);
    static asio::awaitable<void> writeLoop(TunnelPointer tunnel);
    // Whether `send` took the frame.
    asio::awaitable<bool> relay(const Key& key, AmbrelProtocol::StreamFrame& frame);
    // Ends the tunnel and tells the peer, unless it has been closed or replaced meanwhile.
    asio::awaitable<void> finish(const Key& key, const TunnelPointer& tunnel, const std::optional<std::string>& reason);

    Platform::Strand strand_;
    Send send_;
    Closed closed_;
    std::map<Key, TunnelPointer> tunnels_;
};

} // namespace Ambrel::Tunnels
