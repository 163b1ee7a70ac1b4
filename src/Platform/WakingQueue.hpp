#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace Platform {

// What BoundedQueue and UnboundedQueue share: values kept in order under one lock, each with a
// weight, and a wake-up for the consumers, so that a consumer that finds the queue empty waits
// until a value arrives or the queue is closed. Producers and consumers may run on any thread.
// `Queue` is the derived queue, told after each take (`taken(load)`) and at the close
// (`closed()`) so that it can wake producers of its own.
template <typename T, typename Queue>
class WakingQueue {
public:
    WakingQueue(const WakingQueue&) = delete;
    WakingQueue& operator=(const WakingQueue&) = delete;

    // The oldest value, taken at once; absent when none waits.
    std::optional<T> tryPop()
    {
        std::unique_lock lock(mutex_);
        if (values_.empty())
            return std::nullopt;
        std::optional<T> value(std::move(values_.front().first));
        load_ -= values_.front().second;
        values_.pop_front();
        const bool more = !values_.empty();
        const std::size_t load = load_;
        lock.unlock();
        // A wake-up is one signal for all the values pushed while it was pending; pass it on so
        // that a second consumer does not sleep while values wait.
        if (more)
            wakeConsumer();
        static_cast<Queue*>(this)->taken(load);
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
                wakeConsumer(); // Passed on, so that every other consumer sees the end too.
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
        wakeConsumer();
        static_cast<Queue*>(this)->closed();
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

protected:
    // The wake-up completes on `executor` unless the waiting coroutine has its own.
    explicit WakingQueue(asio::any_io_executor executor)
        : wake_(std::move(executor), 1)
    {
    }
    ~WakingQueue() = default;

    // Appends a value of `weight` unless the queue is closed or `limit` values already wait,
    // and wakes a waiting consumer. Returns false, dropping the value, when it refuses.
    bool append(T value, std::size_t weight, std::size_t limit = std::numeric_limits<std::size_t>::max())
    {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || values_.size() >= limit)
                return false;
            values_.emplace_back(std::move(value), weight);
            load_ += weight;
        }
        wakeConsumer();
        return true;
    }

    // The weight of the values waiting.
    std::size_t weight() const
    {
        std::lock_guard lock(mutex_);
        return load_;
    }

    // Whether the queue is closed or its load is below `capacity`, read at one moment.
    bool closedOrBelow(std::size_t capacity) const
    {
        std::lock_guard lock(mutex_);
        return closed_ || load_ < capacity;
    }

private:
    // A full wake-up buffer means a signal is already pending, which covers this one too.
    void wakeConsumer() { wake_.try_send(boost::system::error_code{}); }

    mutable std::mutex mutex_;
    std::deque<std::pair<T, std::size_t>> values_;
    std::size_t load_ = 0;
    bool closed_ = false;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

} // namespace Platform
