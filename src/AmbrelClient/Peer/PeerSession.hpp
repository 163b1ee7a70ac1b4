#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace AmbrelClient {

// How much of one peer's work the hub takes on at once.
struct PeerSessionLimits {
    // Request handlers running at once; later requests wait their turn.
    std::size_t handlers = 4;
    // Requests waiting for a handler; past this the reader waits.
    std::size_t waitingRequests = 64;
    // Events and stream frames not yet handled, by count and by their envelopes' bytes; past
    // either the reader waits.
    std::size_t inboundFrames = 256;
    std::size_t inboundBytes = 8 * 1024 * 1024;
    // Bytes handed to a transport for the peer and not yet sent; a larger send waits for room,
    // though one alone always goes.
    std::size_t outboundBytes = 8 * 1024 * 1024;
};

// One paired peer's share of the hub: its events and stream frames handed on in order by a
// consumer of their own, so that a slow handler holds only this peer's later ones; its
// requests run under a limit of concurrent handlers; and the bytes in flight towards it.
// Every wait for room is a wait of the reader or sender, which is how a peer that floods us
// meets back-pressure instead of our memory. cancel() ends the handlers through their
// cancellation slots and wakes every wait.
//
// Used only on the hub's strand.
class PeerSession : public std::enable_shared_from_this<PeerSession> {
public:
    using Limits = PeerSessionLimits;
    using Work = std::function<asio::awaitable<void>()>;
    // Starts a task of the owner's, cancelled through the signal.
    using Spawn = std::function<void(asio::awaitable<void>, std::string, std::shared_ptr<asio::cancellation_signal>)>;

    PeerSession(Platform::Strand strand, std::string peerId, Limits limits, Spawn spawn);
    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;

    // Queues the work behind the peer's earlier events and frames, waiting while the queue is
    // full. Dropped once cancelled.
    asio::awaitable<void> deliverInOrder(Work work, std::size_t bytes);
    // Starts the request's work when fewer than the limit run, or queues it, waiting while as
    // many wait already. Dropped once cancelled.
    asio::awaitable<void> admitRequest(Work work);

    // Waits until the bytes fit beside those in flight; release them once sent.
    asio::awaitable<void> reserveOutbound(std::size_t bytes);
    void releaseOutbound(std::size_t bytes);

    // Cancels every running handler, drops the queued work and ends every wait; what comes
    // afterwards is dropped.
    void cancel();

    std::size_t runningRequests() const { return running_; }

private:
    struct Delivery {
        Work work;
        std::size_t bytes = 0;
    };

    bool inboundFull() const;
    asio::awaitable<void> waitForRoom();
    void wakeWaiters();
    void startRequest(Work work);
    asio::awaitable<void> runRequest(Work work, std::shared_ptr<asio::cancellation_signal> signal);
    void requestEnded();
    asio::awaitable<void> consume(std::shared_ptr<asio::cancellation_signal> signal);
    std::shared_ptr<asio::cancellation_signal> trackedSignal();
    void untrack(const std::shared_ptr<asio::cancellation_signal>& signal);

    Platform::Strand strand_;
    const std::string peerId_;
    const Limits limits_;
    const Spawn spawn_;
    std::deque<Delivery> inbound_;
    std::size_t inboundBytes_ = 0;
    bool consuming_ = false;
    std::deque<Work> waitingRequests_;
    std::size_t running_ = 0;
    std::size_t outboundBytes_ = 0;
    // The signals of the running handlers and of the consumer.
    std::set<std::shared_ptr<asio::cancellation_signal>> signals_;
    // Woken whenever room may have come, or at cancel().
    asio::steady_timer room_;
    bool cancelled_ = false;
};

} // namespace AmbrelClient
