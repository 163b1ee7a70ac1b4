#pragma once

#include "AmbrelClient/Peer/EnvelopeReplayGuard.hpp"
#include "AmbrelClient/Service/Device.hpp"
#include "AmbrelProtocol/EnvelopeKind.hpp"
#include "AmbrelProtocol/PairChannel.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/Async.hpp"
#include "Platform/Logger.hpp"
#include "Platform/Uptime.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace AmbrelClient {

// How much of one peer's work the hub takes on at once.
struct PeerSessionLimits {
    // Request handlers running at once; later requests wait their turn.
    std::size_t handlers = 4;
    // Requests waiting for a handler, by count and by their decoded bytes; a request past either
    // is refused at once as busy, so that the reader never waits for one peer's handlers.
    std::size_t waitingRequests = 64;
    std::size_t waitingRequestBytes = 8 * 1024 * 1024;
    // Short control requests (cancels, decisions) run in a lane of their own, so that long
    // requests of the same peer, or of the phones a Client forwards for, never hold them.
    std::size_t controlHandlers = 2;
    std::size_t waitingControlRequests = 16;
    // Events and stream frames not yet handled, by count and by their decoded bytes; past
    // either the reader waits, though one alone always goes.
    std::size_t inboundFrames = 256;
    std::size_t inboundBytes = 8 * 1024 * 1024;
    // How long the reader waits for room in one peer's full queue. Past it the peer's later
    // events are refused, and logged, while its queue stays full: a handler stuck that long
    // holds its own peer alone, and what the queue took is still handed on.
    std::chrono::duration<double> stalledQueueSeconds{5};
    // Bytes handed to a transport for the peer and not yet sent; a larger send waits for room,
    // though one alone always goes.
    std::size_t outboundBytes = 8 * 1024 * 1024;
};

// The handlers a request runs under: control requests have their own few.
enum class RequestLane { Ordinary, Control };

// One paired peer's share of the hub, for as long as the pairing is active: its device record
// and pair channel, the replay guard of what it sent, the calls we made to it, and its work.
// Its events and stream frames are handed on in order by a consumer of their own, so that a
// slow handler holds only this peer's later ones; its requests run under a limit of concurrent
// handlers; and the bytes in flight towards it are bounded. Every wait for room is a wait of the
// reader or sender, which is how a peer that floods us meets back-pressure instead of our
// memory. An answer completes its call here as it arrives, before any handler's work.
//
// stopWork() ends the work alone (running handlers through their cancellation slots, queued
// work dropped, every wait woken): the channel, the replay guard and the session outlive it, as
// a relay rebuild keeps the peer. Used only on the hub's strand.
class PeerSession : public std::enable_shared_from_this<PeerSession> {
public:
    using Limits = PeerSessionLimits;
    using Work = std::function<asio::awaitable<void>()>;
    using Seconds = std::chrono::duration<double>;
    using CallOutcome = std::variant<Foundation::JSONValue, std::exception_ptr>;
    // Starts a task of the owner's, cancelled through the signal when it has one.
    using Spawn = std::function<void(asio::awaitable<void>, std::string, std::shared_ptr<asio::cancellation_signal>)>;

    // What every session of a hub shares.
    struct Setup {
        Platform::Strand strand;
        Limits limits;
        // The clock of call time-outs, and the monotonic time of deadlines and replay ages.
        std::shared_ptr<Platform::WaitClock> clock;
        std::shared_ptr<const Platform::UptimeClock> uptime;
        std::shared_ptr<EnvelopeReplayStore> replays;
        Spawn spawn;
    };

    PeerSession(const Setup& setup, Device device, std::shared_ptr<const AmbrelProtocol::PairChannel> channel);
    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;

    const std::string& peerId() const { return peerId_; }
    const Device& device() const { return device_; }
    Device& device() { return device_; }
    const std::shared_ptr<const AmbrelProtocol::PairChannel>& channel() const { return channel_; }
    // A new record of the same peer, with the channel of its key.
    void update(Device device, std::shared_ptr<const AmbrelProtocol::PairChannel> channel);

    // Whether the envelope is new from this peer; remembers it when it is.
    bool acceptEnvelope(const std::string& envelopeId, AmbrelProtocol::EnvelopeKind kind);

    // What a full queue does to an event or frame once the stalled-queue time has passed.
    enum class WhenStalled {
        // Refused, as it is at once while a refused one's queue stays full: events carry state
        // the peer sends again or a resync reads back.
        Refuse,
        // Waited for however long: a stream frame has no resend, and a tunnel's or transfer's
        // bytes with a gap would arrive corrupted.
        Wait,
    };
    // Queues the work behind the peer's earlier events and frames, waiting while the queue is
    // full, for the stalled-queue time at most unless it must wait. Dropped once the work is stopped.
    asio::awaitable<void> deliverInOrder(Work work, std::size_t bytes, WhenStalled whenStalled);
    // Starts the request's work in its lane when fewer than the limit run, or queues it. When
    // the wait list is full, by count or bytes, the request is refused: `refuse` runs instead,
    // as a task of its own, a few at a time. Never waits. Dropped once the work is stopped.
    void admitRequest(Work work, Work refuse, std::size_t bytes, RequestLane lane);

    // Waits until the bytes fit beside those in flight; release them once sent. Throws
    // "Connection closed" when the work stops during the wait.
    asio::awaitable<void> reserveOutbound(std::size_t bytes);
    void releaseOutbound(std::size_t bytes);

    // Cancels every running handler, drops the queued work and ends every wait; later work
    // runs afresh.
    void stopWork();
    // Stops the work for good: the pairing is gone. Fails the calls with the error first.
    void end(const AmbrelProtocol::RPCErrorInfo& error);

    // The calls made to this peer. Each ends once: with its answer, its error, a time-out or a
    // bulk failure.
    std::string registerCall(std::function<void(CallOutcome)> complete);
    bool hasCall(const std::string& callId) const { return calls_.contains(callId); }
    // Starts the call's time-out. One timer serves every call: it waits for the earliest deadline.
    void startDeadline(const std::string& callId, Seconds timeout);
    // Records that the call's request went over the direct link with that identifier.
    void bindCall(const std::string& callId, std::string linkId);
    // Completes the call the answer is for; an answer to no call of ours is dropped.
    void completeCall(const AmbrelProtocol::RPCResponse& response);
    void endCall(const std::string& callId, CallOutcome outcome);
    // Fails the calls whose request took no direct link, or a link the predicate rejects.
    void failCallsUnless(const std::function<bool(const std::string& linkId)>& keeps, const AmbrelProtocol::RPCErrorInfo& error);
    void failCallsOn(const std::string& linkId, const AmbrelProtocol::RPCErrorInfo& error);
    void failCalls(const AmbrelProtocol::RPCErrorInfo& error);
    std::size_t callCount() const { return calls_.size(); }

private:
    struct Delivery {
        Work work;
        std::size_t bytes = 0;
    };
    struct Lane {
        std::size_t handlers = 0;
        std::size_t waitingLimit = 0;
        std::deque<Delivery> waiting;
        std::size_t running = 0;
    };
    struct PendingCall {
        std::function<void(CallOutcome)> complete;
        // On the uptime clock; none until the time-out starts counting.
        std::optional<double> deadline;
        // The direct link that carried the request; none for the relay.
        std::optional<std::string> link;
    };

    double now() const { return uptime_->now(); }
    bool current(std::uint64_t generation) const { return !ended_ && generation == generation_; }
    bool inboundFull() const;
    asio::awaitable<void> waitForRoom();
    // Waits for room in the inbound queue, for the stalled-queue time at most.
    asio::awaitable<void> waitForInboundRoom(std::uint64_t generation);
    void wakeWaiters();
    Lane& lane(RequestLane which) { return which == RequestLane::Control ? controlLane_ : ordinaryLane_; }
    bool waitListFull(const Lane& lane, std::size_t bytes) const;
    void startRequest(Work work, RequestLane lane);
    asio::awaitable<void> runRequest(
        Work work, RequestLane lane, std::shared_ptr<asio::cancellation_signal> signal, std::uint64_t generation);
    void requestEnded(RequestLane lane);
    void startRefusal(Work refuse);
    asio::awaitable<void> runRefusal(Work refuse, std::shared_ptr<asio::cancellation_signal> signal, std::uint64_t generation);
    asio::awaitable<void> consume(std::shared_ptr<asio::cancellation_signal> signal, std::uint64_t generation);
    std::shared_ptr<asio::cancellation_signal> trackedSignal();
    void untrack(const std::shared_ptr<asio::cancellation_signal>& signal);
    void failCallsWhere(const std::function<bool(const PendingCall&)>& matches, const AmbrelProtocol::RPCErrorInfo& error);
    void armDeadlineTimer();
    asio::awaitable<void> deadlineWait(std::shared_ptr<Platform::WaitTimer> timer, double deadline);

    Platform::Strand strand_;
    const std::string peerId_;
    const Limits limits_;
    const std::shared_ptr<Platform::WaitClock> clock_;
    const std::shared_ptr<const Platform::UptimeClock> uptime_;
    const Spawn spawn_;
    Device device_;
    std::shared_ptr<const AmbrelProtocol::PairChannel> channel_;
    EnvelopeReplayGuard replays_;

    std::map<std::string, PendingCall> calls_;
    // The calls' deadlines, earliest first, and the timer that waits for the earliest.
    std::set<std::pair<double, std::string>> deadlines_;
    std::shared_ptr<Platform::WaitTimer> deadlineTimer_;
    double armedDeadline_ = 0;

    // The work; stopWork() starts a new generation, and what an older one left ends quietly.
    std::uint64_t generation_ = 0;
    bool ended_ = false;
    std::deque<Delivery> inbound_;
    std::size_t inboundBytes_ = 0;
    bool consuming_ = false;
    // Set once the reader gave up waiting for this peer's full queue; cleared when one fits.
    bool refusingInbound_ = false;
    std::size_t refusedInbound_ = 0;
    Lane ordinaryLane_;
    Lane controlLane_;
    std::size_t waitingRequestBytes_ = 0;
    std::size_t refusals_ = 0;
    std::size_t outboundBytes_ = 0;
    // The signals of the running handlers and of the consumer.
    std::set<std::shared_ptr<asio::cancellation_signal>> signals_;
    // Woken whenever room may have come, or when the work stops.
    asio::steady_timer room_;
    Platform::Logger log_{"peer-hub"};
};

} // namespace AmbrelClient
