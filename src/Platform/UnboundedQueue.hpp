#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace Platform {

// A queue whose producers never wait, with a wake-up for the consumers: values are kept in
// order without bound, and a consumer that finds the queue empty waits until a value arrives
// or the queue is closed. Producers and consumers may run on any thread. For streams where a
// full buffer must never hold up the producer, which a bounded channel would.
template <typename T>
class UnboundedQueue {
public:
    // The wake-up completes on `executor` unless the waiting coroutine has its own.
    explicit UnboundedQueue(asio::any_io_executor executor)
        : wake_(std::move(executor), 1)
    {
    }
    UnboundedQueue(const UnboundedQueue&) = delete;
    UnboundedQueue& operator=(const UnboundedQueue&) = delete;

    // Appends a value and wakes a waiting consumer. Returns false, dropping the value, once
    // the queue is closed.
    bool push(T value)
    {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return false;
            values_.push_back(std::move(value));
        }
        wake();
        return true;
    }

    // Appends a value unless `capacity` values already wait, and wakes a waiting consumer.
    // Returns false, dropping the value, when the queue is full or closed. For consumers that
    // must keep up, where falling behind is itself a fault.
    bool pushBounded(T value, std::size_t capacity)
    {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || values_.size() >= capacity)
                return false;
            values_.push_back(std::move(value));
        }
        wake();
        return true;
    }

    // The oldest value, taken at once; absent when none waits.
    std::optional<T> tryPop()
    {
        std::unique_lock lock(mutex_);
        if (values_.empty())
            return std::nullopt;
        std::optional<T> value(std::move(values_.front()));
        values_.pop_front();
        const bool more = !values_.empty();
        lock.unlock();
        // A wake-up is one signal for all the values pushed while it was pending; pass it on so
        // that a second consumer does not sleep while values wait.
        if (more)
            wake();
        return value;
    }

    // The oldest value, waiting for one when the queue is empty. Absent once the queue is
    // closed and every value pushed before has been taken. Throws system_error when the wait
    // is cancelled.
    asio::awaitable<std::optional<T>> pop()
    {
        for (;;) {
            if (auto value = tryPop())
                co_return value;
            if (isClosed()) {
                wake(); // Passed on, so that every other consumer sees the end too.
                co_return std::nullopt;
            }
            co_await wake_.async_receive(asio::use_awaitable);
        }
    }

    // Refuses further values; those already queued are still delivered. Wakes every consumer.
    void close()
    {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wake();
    }

    bool isClosed() const
    {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return values_.size();
    }

private:
    // A full wake-up buffer means a signal is already pending, which covers this one too.
    void wake() { wake_.try_send(boost::system::error_code{}); }

    mutable std::mutex mutex_;
    std::deque<T> values_;
    bool closed_ = false;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

} // namespace Platform
