#pragma once

#include "Ambrel/Proxy/MacInbox.hpp"
#include "Ambrel/Tunnels/TunnelManager.hpp"
#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <variant>

namespace Ambrel::Proxy {

// What the Proxy sends the remote web previews: tunnel frames go to their tunnel manager, the
// end of a tunnel closes it here, and the loss of the Proxy stops every tunnel and tells the
// previews. Deliveries are taken in one queue, events and frames together, and applied one at
// a time in their order of arrival on `strand()`, so the bytes of a tunnel stay in order.
class WebInbox final : public MacInbox, public std::enable_shared_from_this<WebInbox> {
public:
    // Tells the previews that the Proxy is gone, after every tunnel has stopped.
    using Disconnected = std::function<asio::awaitable<void>()>;

    // Frame bytes waiting for the tunnel manager. A frame that does not fit closes its tunnel
    // with a notice to the Proxy, since a local client that does not read would otherwise let
    // the Proxy fill memory; later frames of that tunnel are dropped.
    static constexpr std::size_t maxQueuedFrameBytes = 16 * 1024 * 1024;

    static std::shared_ptr<WebInbox> create(
        asio::any_io_executor executor, std::shared_ptr<Tunnels::TunnelManager> tunnels, Disconnected disconnected);

    const Platform::Strand& strand() const { return strand_; }

    // Queue one delivery and return at once; callable from any thread. Deliveries handed in one
    // after another are applied in that order.
    void enqueue(AmbrelProtocol::HostEvent event);
    void enqueue(AmbrelProtocol::StreamFrame frame);

    // The same as enqueue, for callers that hold the interface.
    asio::awaitable<void> receive(AmbrelProtocol::HostEvent event) override;
    asio::awaitable<void> receiveStream(AmbrelProtocol::StreamFrame frame) override;

private:
    using Delivery = std::variant<AmbrelProtocol::HostEvent, AmbrelProtocol::StreamFrame>;

    WebInbox(asio::any_io_executor executor, std::shared_ptr<Tunnels::TunnelManager> tunnels, Disconnected disconnected);

    // Under `mutex_`: adds the delivery; true when the drain must be started, which is done
    // after the lock is released since the start may run the drain at once.
    bool push(Delivery delivery, std::size_t frameBytes);
    void startDraining();
    static asio::awaitable<void> drain(std::shared_ptr<WebInbox> self);
    asio::awaitable<void> apply(AmbrelProtocol::HostEvent event);
    asio::awaitable<void> apply(AmbrelProtocol::StreamFrame frame);

    Platform::Strand strand_;
    std::shared_ptr<Tunnels::TunnelManager> tunnels_;
    Disconnected disconnected_;

    std::mutex mutex_;
    std::deque<std::pair<Delivery, std::size_t>> queue_;
    std::size_t queuedFrameBytes_ = 0;
    bool draining_ = false;
    // Tunnels closed because their frames overflowed the queue.
    std::set<std::uint32_t> overflowedTunnels_;
};

} // namespace Ambrel::Proxy
