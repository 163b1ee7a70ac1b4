#pragma once

#include "Platform/Async.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace TestSupport {

// A clock that moves only when the test advances it, so that waits of seconds take none. Its
// timers complete on their own executors; advance() may be called from any thread.
class ManualWaitClock : public Platform::WaitClock, public std::enable_shared_from_this<ManualWaitClock> {
public:
    using Duration = Platform::WaitTimer::Duration;

    std::unique_ptr<Platform::WaitTimer> makeTimer(asio::any_io_executor executor) override
    {
        return std::make_unique<Timer>(shared_from_this(), std::move(executor));
    }

    // Moves time on by `by` and ends every wait that is then due.
    void advance(Duration by)
    {
        std::vector<std::shared_ptr<Wait>> due;
        {
            std::lock_guard lock(mutex_);
            now_ += by;
            const auto end = std::stable_partition(
                pending_.begin(), pending_.end(), [this](const auto& wait) { return wait->deadline > now_; });
            due.assign(end, pending_.end());
            pending_.erase(end, pending_.end());
        }
        for (const auto& wait : due)
            asio::post(wait->timer.get_executor(), [wait] {
                wait->fired = true;
                wait->timer.cancel();
            });
    }

    // How far advance() has moved time, in all.
    Duration now() const
    {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // The delays of the waits now pending, oldest first.
    std::vector<Duration> pendingWaits() const
    {
        std::lock_guard lock(mutex_);
        std::vector<Duration> delays;
        for (const auto& wait : pending_)
            delays.push_back(wait->delay);
        return delays;
    }

    // Returns once a wait of `delay` is pending (within a microsecond, for delays computed in
    // seconds), polling every millisecond.
    asio::awaitable<void> untilPending(Duration delay)
    {
        asio::steady_timer poll(co_await asio::this_coro::executor);
        for (;;) {
            for (const auto pending : pendingWaits())
                if (std::chrono::abs(pending - delay) <= std::chrono::microseconds(1))
                    co_return;
            poll.expires_after(std::chrono::milliseconds(1));
            co_await poll.async_wait(asio::use_awaitable);
        }
    }

    // Returns once exactly `count` waits are pending, polling every millisecond: a cancelled
    // wait leaves only when its waiter resumes, on its own executor.
    asio::awaitable<void> untilPendingCount(std::size_t count)
    {
        asio::steady_timer poll(co_await asio::this_coro::executor);
        while (pendingWaits().size() != count) {
            poll.expires_after(std::chrono::milliseconds(1));
            co_await poll.async_wait(asio::use_awaitable);
        }
    }

    // untilPending(delay), then advance(delay).
    asio::awaitable<void> advanceWhenPending(Duration delay)
    {
        co_await untilPending(delay);
        advance(delay);
    }

private:
    struct Wait {
        explicit Wait(asio::any_io_executor executor)
            : timer(std::move(executor), asio::steady_timer::time_point::max())
        {
        }
        Duration delay{};
        Duration deadline{};
        asio::steady_timer timer;
        bool fired = false;
    };

    class Timer final : public Platform::WaitTimer {
    public:
        Timer(std::shared_ptr<ManualWaitClock> clock, asio::any_io_executor executor)
            : clock_(std::move(clock))
            , executor_(std::move(executor))
        {
        }

        asio::awaitable<bool> wait(Duration delay) override
        {
            if (cancelled_)
                co_return false;
            if (delay <= Duration::zero())
                co_return true;
            current_ = std::make_shared<Wait>(executor_);
            const auto wait = current_;
            clock_->add(wait, delay);
            co_await wait->timer.async_wait(Platform::noThrow);
            clock_->remove(wait);
            current_.reset();
            co_return wait->fired && !cancelled_;
        }

        void cancel() override
        {
            cancelled_ = true;
            if (current_)
                current_->timer.cancel();
        }

    private:
        std::shared_ptr<ManualWaitClock> clock_;
        asio::any_io_executor executor_;
        std::shared_ptr<Wait> current_;
        bool cancelled_ = false;
    };

    void add(const std::shared_ptr<Wait>& wait, Duration delay)
    {
        std::lock_guard lock(mutex_);
        wait->delay = delay;
        wait->deadline = now_ + delay;
        pending_.push_back(wait);
    }

    void remove(const std::shared_ptr<Wait>& wait)
    {
        std::lock_guard lock(mutex_);
        std::erase(pending_, wait);
    }

    mutable std::mutex mutex_;
    Duration now_{};
    std::vector<std::shared_ptr<Wait>> pending_;
};

} // namespace TestSupport
