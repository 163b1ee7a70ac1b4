/*
 * Bounds and orders the work one peer causes, and keeps the calls made to it until they end.
 * Events go through one queue to one consumer at a time, requests to a lane with a fixed number of
 * running handlers, and sends reserve bytes before they go. These tasks carry the generation they
 * began in: stopWork raises the counter and resets the inbound and request state, so an older task
 * must compare generations before it changes that state. Waits for room share one timer and test
 * their own condition again after each wake. Calls live apart from the generations, in a map from
 * which an entry is taken before its completion runs.
 */
#include "AmbrelClient/Peer/PeerSession.hpp"

#include "AmbrelClient/Peer/PeerHubErrors.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/Logger.hpp"

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cassert>
#include <vector>

namespace AmbrelClient {

using AmbrelProtocol::EnvelopeKind;
using AmbrelProtocol::RPCErrorInfo;
using Foundation::JSONValue;

namespace {

// Busy answers in flight to one peer; past them a refused request is dropped.
constexpr std::size_t refusalsInFlight = 16;

// Rethrows the stored exception to learn its type, so the pointer must not be null. Only a Boost
// system error with operation_aborted counts as a cancellation.
bool isCancellation(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& error) {
        return error.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

} // namespace

// The identifier is copied from the device before the device is moved from. This rests on the
// order of the fields in the class, where peerId_ stands before device_ and replays_.
PeerSession::PeerSession(const Setup& setup, Device device, std::shared_ptr<const AmbrelProtocol::PairChannel> channel)
    : strand_(setup.strand)
    , peerId_(device.id)
    , limits_(setup.limits)
    , clock_(setup.clock)
    , uptime_(setup.uptime)
    , spawn_(setup.spawn)
    , device_(std::move(device))
    , channel_(std::move(channel))
    , replays_(setup.replays, peerId_)
    , room_(strand_, asio::steady_timer::time_point::max())
{
    // Each lane gets its own count limits, but the byte limit stays in limits_, because the
    // waiting requests of both lanes add to one total.
    ordinaryLane_.handlers = limits_.handlers;
    ordinaryLane_.waitingLimit = limits_.waitingRequests;
    controlLane_.handlers = limits_.controlHandlers;
    controlLane_.waitingLimit = limits_.waitingControlRequests;
}

void PeerSession::update(Device device, std::shared_ptr<const AmbrelProtocol::PairChannel> channel)
{
    // peerId_ is constant and the replay guard was built with it, so a new record may change
    // anything but the identifier.
    assert(device.id == peerId_);
    device_ = std::move(device);
    channel_ = std::move(channel);
}

bool PeerSession::acceptEnvelope(const std::string& envelopeId, EnvelopeKind kind)
{
    // Stream envelopes are remembered in a set of their own; each other kind shares the message
    // set.
    const auto set = kind == EnvelopeKind::Stream ? EnvelopeReplayGuard::Set::Streams : EnvelopeReplayGuard::Set::Messages;
    return replays_.accept(envelopeId, set, now());
}

bool PeerSession::inboundFull() const
{
    // The size of the newcomer is not considered, so the total may pass the limit once: with 8 MiB
    // allowed and 7 MiB queued, a 3 MiB frame is taken, and the next one finds 10 MiB and a full
    // queue.
    return !inbound_.empty() && (inbound_.size() >= limits_.inboundFrames || inboundBytes_ >= limits_.inboundBytes);
}

// The timer never expires: cancelling it wakes every wait at once, and each looks again.
asio::awaitable<void> PeerSession::waitForRoom()
{
    const auto self = shared_from_this();
    co_await room_.async_wait(Platform::noThrow);
}

void PeerSession::wakeWaiters()
{
    // Cancelling leaves the expiry at its maximum, so the same timer can be waited on again at
    // once.
    room_.cancel();
}

asio::awaitable<void> PeerSession::waitForInboundRoom(std::uint64_t generation)
{
    const std::shared_ptr<Platform::WaitTimer> timer = clock_->makeTimer(strand_);
    const auto expired = std::make_shared<bool>(false);
    const auto limit = std::chrono::duration_cast<Platform::WaitTimer::Duration>(limits_.stalledQueueSeconds);
    // The state is passed as parameters, not captured: the lambda object is gone after this
    // statement, while the coroutine keeps its parameters until it ends.
    spawn_(
        [](std::shared_ptr<PeerSession> self, std::shared_ptr<Platform::WaitTimer> timer, std::shared_ptr<bool> expired,
            Platform::WaitTimer::Duration limit) -> asio::awaitable<void> {
            if (!co_await timer->wait(limit))
                co_return;
            *expired = true;
            self->wakeWaiters();
        }(shared_from_this(), timer, expired, limit),
        "stalled queue of device " + peerId_, nullptr);
    // Cancels the timer however the wait ends, so that the helper task need not hold the session
    // for the rest of the limit.
    struct Cancel {
        Platform::WaitTimer& timer;
        ~Cancel() { timer.cancel(); }
    } cancel{*timer};
    while (current(generation) && inboundFull() && !*expired)
        co_await waitForRoom();
}

asio::awaitable<void> PeerSession::deliverInOrder(Work work, std::size_t bytes, WhenStalled whenStalled)
{
    assert(strand_.running_in_this_thread());
    const std::uint64_t generation = generation_;
    if (whenStalled == WhenStalled::Wait) {
        // No time limit applies here: the loop ends only when there is room or the work was
        // stopped.
        while (current(generation) && inboundFull())
            co_await waitForRoom();
    } else if (inboundFull() && !refusingInbound_) {
        co_await waitForInboundRoom(generation);
    }
    if (!current(generation))
        co_return;
    // Only an event can meet a full queue here, since the loop for frames ends with room or a
    // stale generation and nothing suspends in between. While refusingInbound_ is set, later
    // events skip the timed wait and arrive here directly.
    if (inboundFull()) {
        if (!refusingInbound_)
            log_.warning("Refusing events from device " + peerId_ + ": its queue stayed full");
        refusingInbound_ = true;
        ++refusedInbound_;
        co_return;
    }
    if (refusingInbound_) {
        log_.warning("Taking events from device " + peerId_ + " again; " + std::to_string(refusedInbound_) + " were refused");
        refusingInbound_ = false;
        refusedInbound_ = 0;
    }
    inbound_.push_back(Delivery{std::move(work), bytes});
    inboundBytes_ += bytes;
    if (consuming_)
        co_return;
    // Set before the task is spawned, so that a delivery arriving before the consumer first runs
    // does not start a second one.
    consuming_ = true;
    auto signal = trackedSignal();
    spawn_(consume(signal, generation), "deliveries of device " + peerId_, signal);
}

asio::awaitable<void> PeerSession::consume(std::shared_ptr<asio::cancellation_signal> signal, std::uint64_t generation)
{
    const auto self = shared_from_this();
    while (current(generation) && !inbound_.empty()) {
        // The delivery leaves the queue and gives back its bytes before its work runs, so the
        // limits count waiting deliveries and not the one in progress.
        Delivery next = std::move(inbound_.front());
        inbound_.pop_front();
        inboundBytes_ -= next.bytes;
        wakeWaiters();
        try {
            co_await next.work();
        } catch (...) {
            const auto failure = std::current_exception();
            if (!current(generation) && isCancellation(failure))
                break;
            // One handler's failure must not end the peer's deliveries after it.
            Platform::logFailure(log_, "delivery from device " + peerId_)(failure);
        }
    }
    // After a stop the flag may already belong to a newer consumer, and an older one must not
    // clear it.
    if (generation == generation_)
        consuming_ = false;
    untrack(signal);
}

bool PeerSession::waitListFull(const Lane& lane, std::size_t bytes) const
{
    // The first request to wait in a lane is taken whatever its size. With 8 MiB allowed and 6 MiB
    // waiting, a 3 MiB request is refused if its lane has others waiting, but taken if it has
    // none.
    if (lane.waiting.empty())
        return false;
    return lane.waiting.size() >= lane.waitingLimit || waitingRequestBytes_ + bytes > limits_.waitingRequestBytes;
}

void PeerSession::admitRequest(Work work, Work refuse, std::size_t bytes, RequestLane which)
{
    assert(strand_.running_in_this_thread());
    if (ended_)
        return;
    Lane& chosen = lane(which);
    // Starting at once overtakes nobody: requests wait only while the lane's handlers are all
    // busy, and requestEnded passes a freed place on without suspending.
    if (chosen.running < chosen.handlers) {
        startRequest(std::move(work), which);
        return;
    }
    if (waitListFull(chosen, bytes)) {
        startRefusal(std::move(refuse));
        return;
    }
    chosen.waiting.push_back(Delivery{std::move(work), bytes});
    waitingRequestBytes_ += bytes;
}

void PeerSession::startRequest(Work work, RequestLane which)
{
    // Counted before the task is spawned, so that several requests admitted in a row cannot exceed
    // the limit.
    ++lane(which).running;
    auto signal = trackedSignal();
    spawn_(runRequest(std::move(work), which, signal, generation_), "request of device " + peerId_, signal);
}

asio::awaitable<void> PeerSession::runRequest(
    Work work, RequestLane which, std::shared_ptr<asio::cancellation_signal> signal, std::uint64_t generation)
{
    const auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        co_await work();
    } catch (...) {
        failure = std::current_exception();
    }
    untrack(signal);
    // A request of stopped work no longer counts among the running.
    if (generation == generation_)
        requestEnded(which);
    // The failure was held back until the handler's place was released. A cancellation caused by
    // stopWork ends here; other failures go on to whoever runs the spawned task.
    if (failure && !(!current(generation) && isCancellation(failure)))
        std::rethrow_exception(failure);
}

void PeerSession::requestEnded(RequestLane which)
{
    Lane& ended = lane(which);
    // With four handlers and a request waiting, the count goes from 4 to 3 and back to 4 here. The
    // bytes are given back now because they count only while a request waits.
    --ended.running;
    if (!ended_ && !ended.waiting.empty()) {
        Delivery next = std::move(ended.waiting.front());
        ended.waiting.pop_front();
        waitingRequestBytes_ -= next.bytes;
        startRequest(std::move(next.work), which);
    }
}

// Refusals are answers too, and wait for the link like any: past a few in flight, a request is
// dropped, and its caller's time-out tells it.
void PeerSession::startRefusal(Work refuse)
{
    if (refusals_ >= refusalsInFlight) {
        log_.warning("Dropped a request from device " + peerId_ + ": too many refused at once");
        return;
    }
    ++refusals_;
    auto signal = trackedSignal();
    spawn_(runRefusal(std::move(refuse), signal, generation_), "refusal to device " + peerId_, signal);
}

asio::awaitable<void> PeerSession::runRefusal(
    Work refuse, std::shared_ptr<asio::cancellation_signal> signal, std::uint64_t generation)
{
    const auto self = shared_from_this();
    // The destructor does the bookkeeping even when the refusal throws. It runs before self is
    // released, and the generation check keeps an older refusal from lowering a counter that
    // stopWork set to zero, which would wrap around.
    struct Ended {
        PeerSession& session;
        std::shared_ptr<asio::cancellation_signal> signal;
        std::uint64_t generation;
        ~Ended()
        {
            session.untrack(signal);
            if (generation == session.generation_)
                --session.refusals_;
        }
    } ended{*this, std::move(signal), generation};
    co_await refuse();
}

asio::awaitable<void> PeerSession::reserveOutbound(std::size_t bytes)
{
    assert(strand_.running_in_this_thread());
    const std::uint64_t generation = generation_;
    // With an 8 MiB limit and 5 MiB in flight, a 4 MiB send waits until at most 4 MiB remain, and
    // a 10 MiB send until nothing does. Waiters have no order among them, so a small send may pass
    // a larger one.
    while (current(generation) && outboundBytes_ > 0 && outboundBytes_ + bytes > limits_.outboundBytes)
        co_await waitForRoom();
    if (!current(generation))
        throw PeerHubErrors::connectionClosed();
    outboundBytes_ += bytes;
}

void PeerSession::releaseOutbound(std::size_t bytes)
{
    // Must match an earlier reservation exactly, as the counter is unsigned. stopWork does not
    // reset it, so bytes reserved before a stop still have to be released afterwards.
    outboundBytes_ -= bytes;
    wakeWaiters();
}

std::shared_ptr<asio::cancellation_signal> PeerSession::trackedSignal()
{
    auto signal = std::make_shared<asio::cancellation_signal>();
    signals_.insert(signal);
    return signal;
}

void PeerSession::untrack(const std::shared_ptr<asio::cancellation_signal>& signal)
{
    signals_.erase(signal);
}

void PeerSession::stopWork()
{
    assert(strand_.running_in_this_thread());
    ++generation_;
    inbound_.clear();
    inboundBytes_ = 0;
    consuming_ = false;
    refusingInbound_ = false;
    refusedInbound_ = 0;
    for (Lane* stopped : {&ordinaryLane_, &controlLane_}) {
        stopped->waiting.clear();
        stopped->running = 0;
    }
    waitingRequestBytes_ = 0;
    refusals_ = 0;
    // Emitting may run code that calls untrack, so the signals are moved to a local set that stays
    // unchanged during the loop.
    const auto signals = std::move(signals_);
    signals_.clear();
    for (const auto& signal : signals)
        signal->emit(asio::cancellation_type::terminal);
    wakeWaiters();
}

void PeerSession::end(const RPCErrorInfo& error)
{
    failCalls(error);
    // Never cleared, so current() is false for any generation from here on; stopWork alone would
    // let new work in under the new number.
    ended_ = true;
    stopWork();
}

std::string PeerSession::registerCall(std::function<void(CallOutcome)> complete)
{
    std::string callId = Foundation::newUUIDText();
    // The call has no deadline yet and cannot time out until startDeadline gives it one.
    calls_.emplace(callId, PendingCall{std::move(complete), std::nullopt, std::nullopt});
    return callId;
}

void PeerSession::startDeadline(const std::string& callId, Seconds timeout)
{
    const auto found = calls_.find(callId);
    if (found == calls_.end())
        return;
    const double deadline = now() + timeout.count();
    found->second.deadline = deadline;
    deadlines_.emplace(deadline, callId);
    // A new timer is needed only for an earlier deadline: with one armed for 110, a deadline of 60
    // replaces it, and a following one of 70 just joins the set.
    if (!deadlineTimer_ || deadline < armedDeadline_)
        armDeadlineTimer();
}

// A cancelled timer stays cancelled: an earlier deadline takes a new one.
void PeerSession::armDeadlineTimer()
{
    if (deadlineTimer_)
        deadlineTimer_->cancel();
    deadlineTimer_ = clock_->makeTimer(strand_);
    armedDeadline_ = deadlines_.begin()->first;
    spawn_(deadlineWait(deadlineTimer_, armedDeadline_), "call time-outs of device " + peerId_, nullptr);
}

asio::awaitable<void> PeerSession::deadlineWait(std::shared_ptr<Platform::WaitTimer> timer, double deadline)
{
    const auto self = shared_from_this();
    const auto delay = std::chrono::duration_cast<Platform::WaitTimer::Duration>(Seconds(std::max(0.0, deadline - now())));
    const bool elapsed = co_await timer->wait(delay);
    // A timer that was replaced or dropped may still finish its wait; only the current one may end
    // calls.
    if (!elapsed || timer != deadlineTimer_)
        co_return;
    // Dropped before any completion runs, so that a completion starting a new deadline arms a
    // fresh timer. The check after the loop then avoids arming a second one.
    deadlineTimer_.reset();
    // The timer's clock decides that the armed deadline has come, even if the uptime lags it.
    const double due = std::max(now(), deadline);
    // The earliest entry is looked up anew each time, because a completion may add or remove
    // deadlines. If the armed call has already ended, nothing may be due, and the timer is just
    // armed for the next.
    while (!deadlines_.empty() && deadlines_.begin()->first <= due) {
        const std::string callId = deadlines_.extract(deadlines_.begin()).value().second;
        endCall(callId, std::make_exception_ptr(PeerHubErrors::timedOut()));
    }
    if (!deadlines_.empty() && !deadlineTimer_)
        armDeadlineTimer();
}

void PeerSession::bindCall(const std::string& callId, std::string linkId)
{
    const auto found = calls_.find(callId);
    if (found != calls_.end())
        found->second.link = std::move(linkId);
}

void PeerSession::completeCall(const AmbrelProtocol::RPCResponse& response)
{
    if (!calls_.contains(response.id))
        return;
    if (response.error) {
        endCall(response.id, std::make_exception_ptr(*response.error));
        return;
    }
    // An answer with neither error nor result completes the call with a JSON null.
    endCall(response.id, response.result.value_or(JSONValue(nullptr)));
}

// The entry goes before the completion runs, so that nothing can end a call twice.
void PeerSession::endCall(const std::string& callId, CallOutcome outcome)
{
    auto entry = calls_.extract(callId);
    if (entry.empty())
        return;
    if (const auto deadline = entry.mapped().deadline)
        deadlines_.erase({*deadline, callId});
    if (deadlines_.empty() && deadlineTimer_) {
        deadlineTimer_->cancel();
        deadlineTimer_.reset();
    }
    entry.mapped().complete(std::move(outcome));
}

void PeerSession::failCallsWhere(const std::function<bool(const PendingCall&)>& matches, const RPCErrorInfo& error)
{
    // The identifiers are collected first because a completion may change the map. A call that
    // ended meanwhile is skipped by endCall, and one registered meanwhile is not failed.
    std::vector<std::string> ending;
    for (const auto& [callId, call] : calls_)
        if (matches(call))
            ending.push_back(callId);
    for (const auto& callId : ending)
        endCall(callId, std::make_exception_ptr(error));
}

void PeerSession::failCallsUnless(const std::function<bool(const std::string&)>& keeps, const RPCErrorInfo& error)
{
    failCallsWhere([&keeps](const PendingCall& call) { return !call.link || !keeps(*call.link); }, error);
}

void PeerSession::failCallsOn(const std::string& linkId, const RPCErrorInfo& error)
{
    // A call with no link never equals an identifier, so calls sent over the relay stay pending
    // here, whereas failCallsUnless ends them.
    failCallsWhere([&linkId](const PendingCall& call) { return call.link == linkId; }, error);
}

void PeerSession::failCalls(const RPCErrorInfo& error)
{
    failCallsWhere([](const PendingCall&) { return true; }, error);
}

} // namespace AmbrelClient
