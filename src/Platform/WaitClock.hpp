#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace Platform {

// One timed wait at a time, measured on the clock that made the timer. Used on one executor
// (the one it was made for); not safe to share between threads.
class WaitTimer {
public:
    using Duration = std::chrono::nanoseconds;
    virtual ~WaitTimer() = default;

    // Waits `delay`. True when the delay elapsed; false when cancel() ended the wait, at once
    // when cancel() came first.
    virtual asio::awaitable<bool> wait(Duration delay) = 0;
    // Ends the pending wait and every later one.
    virtual void cancel() = 0;
};

// Where a service's timers come from, so that tests can drive time themselves.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual std::unique_ptr<WaitTimer> makeTimer(asio::any_io_executor executor) = 0;
};

// Timers on BootClock, which keeps counting while the machine sleeps.
std::shared_ptr<WaitClock> bootWaitClock();

// Looks at `done` at once and then every `look` until it holds or `limit` has passed on the
// clock, counted from the call; returns what `done` says at the end. The limit runs on a timer
// of its own, so a change of the wall clock neither ends nor stretches the wait. `executor`
// must be the caller's own (its strand). A cancelled wait throws operation_aborted.
asio::awaitable<bool> pollUntil(WaitClock& clock, asio::any_io_executor executor, std::function<bool()> done,
    WaitTimer::Duration look, WaitTimer::Duration limit);

} // namespace Platform
