/*
 * Provides timers on the boot clock and a polling loop built on them. The loop tests its condition
 * between short waits, while a second coroutine sleeps for the limit and then sets a flag shared
 * with the loop. Flag and timers have no lock, so the executor must not run the two coroutines in
 * parallel.
 */
#include "Platform/WaitClock.hpp"

#include "Platform/Uptime.hpp"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace Platform {

namespace {

class BootWaitTimer final : public WaitTimer {
public:
    explicit BootWaitTimer(asio::any_io_executor executor)
        : timer_(std::move(executor))
    {
    }

    asio::awaitable<bool> wait(Duration delay) override
    {
        if (cancelled_)
            co_return false;
        timer_.expires_after(delay);
        auto [error] = co_await timer_.async_wait(noThrow);
        // cancel() may come after the timer has expired but before this coroutine resumes. The
        // error is then clear, and only the flag tells.
        co_return !error && !cancelled_;
    }

    void cancel() override
    {
        cancelled_ = true;
        timer_.cancel();
    }

private:
    asio::basic_waitable_timer<BootClock> timer_;
    bool cancelled_ = false;
};

class BootWaitClock final : public WaitClock {
public:
    std::unique_ptr<WaitTimer> makeTimer(asio::any_io_executor executor) override
    {
        return std::make_unique<BootWaitTimer>(std::move(executor));
    }
};

// Sets `passed` once the limit's timer has run out.
asio::awaitable<void> markLimitPassed(
    std::shared_ptr<WaitTimer> timer, WaitTimer::Duration limit, std::shared_ptr<bool> passed)
{
    const bool elapsed = co_await timer->wait(limit);
    *passed = elapsed;
}

// Ends the limit's wait however the poll ends.
struct LimitCancellation {
    // Shared with the spawned coroutine, which may still be finishing its wait after pollUntil()
    // has returned.
    std::shared_ptr<WaitTimer> timer;
    ~LimitCancellation() { timer->cancel(); }
};

} // namespace

std::shared_ptr<WaitClock> bootWaitClock()
{
    static const auto clock = std::make_shared<BootWaitClock>();
    return clock;
}

asio::awaitable<bool> pollUntil(WaitClock& clock, asio::any_io_executor executor, std::function<bool()> done,
    WaitTimer::Duration look, WaitTimer::Duration limit)
{
    auto passed = std::make_shared<bool>(false);
    const LimitCancellation limitTimer{clock.makeTimer(executor)};
    asio::co_spawn(executor, markLimitPassed(limitTimer.timer, limit, passed), asio::detached);
    const std::unique_ptr<WaitTimer> lookTimer = clock.makeTimer(executor);
    // The limit is noticed only between looks: with a look of 100 ms and a limit of 250 ms, the
    // tests come at about 0, 100, 200 and 300 ms, and the last one ends the loop.
    while (!done() && !*passed) {
        co_await lookTimer->wait(look);
        // wait() reports a cancelled coroutine as false instead of throwing, so the state is asked
        // here.
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
            throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return done();
}

} // namespace Platform
