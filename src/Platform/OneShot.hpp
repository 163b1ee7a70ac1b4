#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <mutex>
#include <utility>

namespace Platform {

// A value handed once from one party to another that waits for it: the waiter of a question
// put to someone else. Either side may run on any thread, and either may come first.
template <typename T>
class OneShot {
public:
    explicit OneShot(asio::any_io_executor executor)
        : channel_(std::move(executor), 1)
    {
    }
    OneShot(const OneShot&) = delete;
    OneShot& operator=(const OneShot&) = delete;

    // Hands the value to the waiter. Only the first call counts; later ones return false and
    // drop their value.
    bool resume(T value)
    {
        std::lock_guard lock(mutex_);
        if (resumed_)
            return false;
        resumed_ = true;
        return channel_.try_send(boost::system::error_code{}, std::move(value));
    }

    // The value, once resume() has been called. One waiter. Throws system_error when the wait is
    // cancelled.
    asio::awaitable<T> wait() { co_return co_await channel_.async_receive(asio::use_awaitable); }

private:
    std::mutex mutex_;
    bool resumed_ = false;
    asio::experimental::concurrent_channel<void(boost::system::error_code, T)> channel_;
};

} // namespace Platform
