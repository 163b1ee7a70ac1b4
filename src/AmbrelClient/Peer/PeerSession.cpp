/*
 * Queues and limits one peer's work on a single strand. Ordered deliveries go into a deque that
 * one consumer coroutine empties, while requests run side by side up to a limit and pass their
 * slot on as they end. Callers without room sleep on a shared timer; a wake promises nothing, so
 * they test their own condition again. There is no lock: the state relies on the strand and on
 * re-testing after a suspension. After cancel() the flag stays set and turns later deliveries and
 * requests away.
 */
#include "AmbrelClient/Peer/PeerSession.hpp"

#include "Platform/Logger.hpp"

#include <boost/system/system_error.hpp>

#include <cassert>

namespace AmbrelClient {

namespace {

// An exception_ptr cannot be inspected directly, so it is rethrown and sorted by type. It must not
// be null, since rethrowing a null one is undefined.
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

PeerSession::PeerSession(Platform::Strand strand, std::string peerId, Limits limits, Spawn spawn)
    : strand_(std::move(strand))
    , peerId_(std::move(peerId))
    , limits_(limits)
    , spawn_(std::move(spawn))
    , room_(strand_, asio::steady_timer::time_point::max())
{
}

bool PeerSession::inboundFull() const
{
    // An empty queue is not full, so a delivery larger than the byte limit still gets in alone
    // instead of waiting forever. The newcomer's size is not counted: with 8 MiB allowed and 7 MiB
    // queued, one of 3 MiB is still taken.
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
    room_.cancel();
}

asio::awaitable<void> PeerSession::deliverInOrder(Work work, std::size_t bytes)
{
    assert(strand_.running_in_this_thread());
    while (!cancelled_ && inboundFull())
        co_await waitForRoom();
    if (cancelled_)
        co_return;
    inbound_.push_back(Delivery{std::move(work), bytes});
    inboundBytes_ += bytes;
    if (consuming_)
        co_return;
    consuming_ = true;
    auto signal = trackedSignal();
    spawn_(consume(signal), "deliveries of device " + peerId_, signal);
}

asio::awaitable<void> PeerSession::consume(std::shared_ptr<asio::cancellation_signal> signal)
{
    const auto self = shared_from_this();
    while (!cancelled_ && !inbound_.empty()) {
        Delivery next = std::move(inbound_.front());
        inbound_.pop_front();
        // Given back when the delivery leaves the queue, so the one being handled counts towards
        // neither limit.
        inboundBytes_ -= next.bytes;
        wakeWaiters();
        try {
            co_await next.work();
        } catch (...) {
            const auto failure = std::current_exception();
            if (cancelled_ && isCancellation(failure))
                break;
            // One handler's failure must not end the peer's deliveries after it.
            Platform::logFailure(Platform::Logger("peer-hub"), "delivery from device " + peerId_)(failure);
        }
    }
    // Nothing suspends between finding the queue empty and this reset, so no delivery can slip in
    // unserved; the next one starts a fresh consumer.
    consuming_ = false;
    untrack(signal);
}

asio::awaitable<void> PeerSession::admitRequest(Work work)
{
    assert(strand_.running_in_this_thread());
    // Both the handlers and the waiting places must be taken: with the defaults, 4 running and 64
    // queued make the 69th request wait here.
    while (!cancelled_ && running_ >= limits_.handlers && waitingRequests_.size() >= limits_.waitingRequests)
        co_await waitForRoom();
    if (cancelled_)
        co_return;
    if (running_ < limits_.handlers) {
        startRequest(std::move(work));
        co_return;
    }
    waitingRequests_.push_back(std::move(work));
}

void PeerSession::startRequest(Work work)
{
    ++running_;
    auto signal = trackedSignal();
    spawn_(runRequest(std::move(work), signal), "request of device " + peerId_, signal);
}

asio::awaitable<void> PeerSession::runRequest(Work work, std::shared_ptr<asio::cancellation_signal> signal)
{
    const auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        co_await work();
    } catch (...) {
        failure = std::current_exception();
    }
    // The bookkeeping precedes the rethrow, so a failing handler still frees its slot.
    untrack(signal);
    requestEnded();
    if (failure && !(cancelled_ && isCancellation(failure)))
        std::rethrow_exception(failure);
}

void PeerSession::requestEnded()
{
    --running_;
    if (!cancelled_ && !waitingRequests_.empty()) {
        Work next = std::move(waitingRequests_.front());
        waitingRequests_.pop_front();
        startRequest(std::move(next));
    }
    wakeWaiters();
}

asio::awaitable<void> PeerSession::reserveOutbound(std::size_t bytes)
{
    assert(strand_.running_in_this_thread());
    while (!cancelled_ && outboundBytes_ > 0 && outboundBytes_ + bytes > limits_.outboundBytes)
        co_await waitForRoom();
    // Added even when cancellation ended the wait, so that the caller's release balances;
    // releasing more than was reserved would wrap the unsigned count.
    outboundBytes_ += bytes;
}

void PeerSession::releaseOutbound(std::size_t bytes)
{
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

void PeerSession::cancel()
{
    assert(strand_.running_in_this_thread());
    // Set before anything is signalled or woken: the waits, requestEnded() and the failure filters
    // read it to tell an ending session from a live one.
    cancelled_ = true;
    inbound_.clear();
    inboundBytes_ = 0;
    waitingRequests_.clear();
    for (const auto& signal : signals_)
        signal->emit(asio::cancellation_type::terminal);
    signals_.clear();
    wakeWaiters();
}

} // namespace AmbrelClient
