#pragma once

#include "Platform/Async.hpp"
#include "Platform/SharedOutcome.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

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

// Runs `work` and waits for it at most `limit` on the clock: its value, or absent when the limit
// passed first. The work then goes on unwatched and its end is dropped, so it must keep alive
// what it uses. Rethrows the work's failure. `strand` must be the caller's own.
template <typename T>
asio::awaitable<std::optional<T>> withinLimit(
    WaitClock& clock, const Strand& strand, asio::awaitable<T> work, WaitTimer::Duration limit)
{
    const auto outcome = std::make_shared<SharedOutcome<std::optional<T>>>(strand);
    const std::shared_ptr<WaitTimer> timer = clock.makeTimer(strand);
    auto run = [](std::shared_ptr<SharedOutcome<std::optional<T>>> outcome, std::shared_ptr<WaitTimer> timer,
                   asio::awaitable<T> work) -> asio::awaitable<void> {
        try {
            auto value = co_await std::move(work);
            outcome->succeed(std::move(value));
        } catch (...) {
            outcome->fail(std::current_exception());
        }
        timer->cancel();
    };
    auto bound = [](std::shared_ptr<SharedOutcome<std::optional<T>>> outcome,
                     std::shared_ptr<WaitTimer> timer, WaitTimer::Duration limit) -> asio::awaitable<void> {
        if (co_await timer->wait(limit))
            outcome->succeed(std::nullopt);
    };
    asio::co_spawn(strand, run(outcome, timer, std::move(work)), asio::detached);
    asio::co_spawn(strand, bound(outcome, timer, limit), asio::detached);
    co_return co_await outcome->wait();
}

} // namespace Platform
