/*
 * Puts events and frames into one queue under a mutex and lets a single coroutine on the inbox's
 * strand apply them. The push that finds no drain running starts one, and that drain takes
 * deliveries until the queue is empty. Work on tunnels then moves to the tunnel manager's own
 * strand and is awaited there before the next delivery is taken. Overflow is handled at the
 * entrance, outside the queue.
 */
#include "Ambrel/Proxy/WebInbox.hpp"

#include "Ambrel/Support/Loggers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <optional>
#include <string>

namespace Ambrel::Proxy {

namespace {

using AmbrelProtocol::HostEvent;
using AmbrelProtocol::StreamFrame;

// The type byte and tunnel identifier that precede a tunnel frame's payload.
constexpr std::size_t tunnelFrameHeaderBytes = 5;

// Nothing for a frame of another kind, which tells enqueue that there is no tunnel to close when
// the frame does not fit.
std::optional<std::uint32_t> inboxTunnelIdOf(const StreamFrame& frame)
{
    if (const auto* data = std::get_if<StreamFrame::TunnelData>(&frame.value))
        return data->tunnelId;
    if (const auto* ending = std::get_if<StreamFrame::TunnelEnd>(&frame.value))
        return ending->tunnelId;
    return std::nullopt;
}

// Tunnel frames are measured without encoding them: 1000 bytes of data count as 1005, and an end
// frame as 5.
std::size_t inboxFrameBytes(const StreamFrame& frame)
{
    if (const auto* data = std::get_if<StreamFrame::TunnelData>(&frame.value))
        return tunnelFrameHeaderBytes + data->data.size();
    if (std::holds_alternative<StreamFrame::TunnelEnd>(frame.value))
        return tunnelFrameHeaderBytes;
    return frame.encoded().size();
}

// Takes the manager by value, so it stays alive until this separately spawned coroutine ends.
asio::awaitable<void> closeOverflowedTunnel(std::shared_ptr<Tunnels::TunnelManager> tunnels, std::uint32_t tunnelId)
{
    Support::tunnelLogger().warning(
        "tunnel " + std::to_string(tunnelId) + " closed: the local client left too much unread");
    co_await tunnels->close(tunnelId, true);
}

} // namespace

std::shared_ptr<WebInbox> WebInbox::create(
    asio::any_io_executor executor, std::shared_ptr<Tunnels::TunnelManager> tunnels, Disconnected disconnected)
{
    // The constructor is private, which rules out make_shared; shared ownership is needed because
    // startDraining calls shared_from_this.
    return std::shared_ptr<WebInbox>(new WebInbox(std::move(executor), std::move(tunnels), std::move(disconnected)));
}

WebInbox::WebInbox(
    asio::any_io_executor executor, std::shared_ptr<Tunnels::TunnelManager> tunnels, Disconnected disconnected)
    : strand_(asio::make_strand(std::move(executor)))
    , tunnels_(std::move(tunnels))
    , disconnected_(std::move(disconnected))
{
}

void WebInbox::enqueue(HostEvent event)
{
    std::unique_lock lock(mutex_);
    // Events count as 0 bytes, so the frame limit never turns one away.
    if (push(std::move(event), 0)) {
        lock.unlock();
        startDraining();
    }
}

void WebInbox::enqueue(StreamFrame frame)
{
    const std::optional<std::uint32_t> tunnelId = inboxTunnelIdOf(frame);
    const std::size_t bytes = inboxFrameBytes(frame);
    // The size is worked out before locking, so that encoding a frame does not hold up other
    // callers.
    std::unique_lock lock(mutex_);
    // Stays in force even when room returns: the tunnel has already lost a frame, and later bytes
    // would follow a gap.
    if (tunnelId && overflowedTunnels_.contains(*tunnelId))
        return;
    if (queuedFrameBytes_ + bytes <= maxQueuedFrameBytes) {
        if (push(std::move(frame), bytes)) {
            lock.unlock();
            startDraining();
        }
        return;
    }
    if (!tunnelId)
        return; // Only tunnel frames concern the previews.
    // Marked under the same lock as the check above, so a tunnel's overflow spawns one close and
    // its later frames stop at that check.
    overflowedTunnels_.insert(*tunnelId);
    lock.unlock();
    // Goes straight to the manager's strand instead of through the queue, where it would wait
    // behind the backlog.
    asio::co_spawn(tunnels_->strand(), closeOverflowedTunnel(tunnels_, *tunnelId),
        Platform::logFailure(Support::tunnelLogger(), "Tunnel overflow close"));
}

asio::awaitable<void> WebInbox::receive(HostEvent event)
{
    enqueue(std::move(event));
    co_return;
}

asio::awaitable<void> WebInbox::receiveStream(StreamFrame frame)
{
    enqueue(std::move(frame));
    co_return;
}

bool WebInbox::push(Delivery delivery, std::size_t frameBytes)
{
    queue_.emplace_back(std::move(delivery), frameBytes);
    queuedFrameBytes_ += frameBytes;
    // A running drain will reach the new delivery by itself; a second one could apply deliveries
    // out of order.
    if (draining_)
        return false;
    draining_ = true;
    return true;
}

void WebInbox::startDraining()
{
    // Posted, so that the caller returns at once even when it runs on this context.
    asio::post(strand_, [self = shared_from_this()] {
        asio::co_spawn(self->strand_, drain(self), Platform::logFailure(Support::tunnelLogger(), "Web inbox"));
    });
}

asio::awaitable<void> WebInbox::drain(std::shared_ptr<WebInbox> self)
{
    for (;;) {
        std::optional<Delivery> delivery;
        std::size_t frameBytes = 0;
        {
            // The lock ends with this block, before any co_await: a mutex must be unlocked by the
            // thread that locked it, and a coroutine may resume on another.
            std::lock_guard lock(self->mutex_);
            if (self->queue_.empty()) {
                // Cleared under the lock that found the queue empty. Otherwise a push in between
                // would still see a running drain and its delivery would be left lying.
                self->draining_ = false;
                co_return;
            }
            delivery = std::move(self->queue_.front().first);
            frameBytes = self->queue_.front().second;
            self->queue_.pop_front();
        }
        try {
            if (auto* event = std::get_if<HostEvent>(&*delivery)) {
                HostEvent taken = std::move(*event);
                co_await self->apply(std::move(taken));
            } else {
                StreamFrame taken = std::move(std::get<StreamFrame>(*delivery));
                co_await self->apply(std::move(taken));
            }
        } catch (const std::exception& error) {
            // One failed delivery must not stop the ones behind it.
            Support::tunnelLogger().error("web inbox delivery failed: " + std::string(error.what()));
        }
        // The bytes are given back only now, after success or a logged failure, so the limit also
        // covers the frame being applied.
        std::lock_guard lock(self->mutex_);
        self->queuedFrameBytes_ -= frameBytes;
    }
}

asio::awaitable<void> WebInbox::apply(HostEvent event)
{
    if (const auto* closed = std::get_if<HostEvent::TunnelClosed>(&event.value)) {
        // The Proxy itself reported this end, so no notice is asked for, unlike after an overflow.
        co_await Platform::onStrand(tunnels_->strand(), tunnels_->close(closed->tunnelId, false));
        co_return;
    }
    const auto* stopped = std::get_if<HostEvent::ScreenStopped>(&event.value);
    if (!stopped || stopped->streamId != 0)
        co_return; // Stream 0 stands for the whole Proxy link; other streams are not ours.
    co_await Platform::onStrand(tunnels_->strand(), tunnels_->stopAll());
    {
        std::lock_guard lock(mutex_);
        // The marks go only after every tunnel has stopped; from here on, frames with those
        // identifiers are accepted again.
        overflowedTunnels_.clear();
    }
    if (disconnected_)
        co_await disconnected_();
}

asio::awaitable<void> WebInbox::apply(StreamFrame frame)
{
    co_await Platform::onStrand(tunnels_->strand(), tunnels_->receive(std::move(frame)));
}

} // namespace Ambrel::Proxy
