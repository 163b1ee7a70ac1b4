#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace Platform {

// The outcome of one piece of work that several callers await: every waiter, whether it came
// before or after the end, gets the same value or the same error. Used on one strand: the one
// it was made with.
template <typename T>
class SharedOutcome {
public:
    explicit SharedOutcome(asio::any_io_executor executor)
        : done_(std::move(executor), std::chrono::steady_clock::time_point::max())
    {
    }
    SharedOutcome(const SharedOutcome&) = delete;
    SharedOutcome& operator=(const SharedOutcome&) = delete;

    // Only the first ending counts.
    void succeed(T value)
    {
        if (finished_)
            return;
        value_ = std::move(value);
        finish();
    }
    void fail(std::exception_ptr failure)
    {
        if (finished_)
            return;
        failure_ = std::move(failure);
        finish();
    }

    bool isFinished() const { return finished_; }

    // The value, or the work's error rethrown; system_error (operation_aborted) when this
    // waiter is cancelled first.
    asio::awaitable<T> wait()
    {
        // The timer never fires: the ending cancels it, which wakes every waiter.
        if (!finished_)
            co_await done_.async_wait(noThrow);
        if (!finished_)
            throw boost::system::system_error(asio::error::operation_aborted);
        if (failure_)
            std::rethrow_exception(failure_);
        co_return *value_;
    }

private:
    void finish()
    {
        finished_ = true;
        done_.cancel();
    }

    asio::steady_timer done_;
    bool finished_ = false;
    std::optional<T> value_;
    std::exception_ptr failure_;
};

} // namespace Platform
