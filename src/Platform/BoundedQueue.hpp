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

// A queue whose values each weigh something (their bytes, say) and whose load has a limit that
// the producers honour: one that can wait awaits room() before it reads the next value from its
// source, so that a slow consumer stops the source instead of filling memory. push() itself
// never waits or refuses a value, for the few producers that cannot wait (a state change);
// the load so stays within the capacity plus one value and those few. A consumer that finds
// the queue empty waits until a value arrives or the queue is closed. Producers and consumers
// may run on any thread.
template <typename T>
class BoundedQueue {
public:
    // The wake-ups complete on `executor` unless the waiting coroutine has its own.
    BoundedQueue(asio::any_io_executor executor, std::size_t capacity)
        : capacity_(capacity)
        , wake_(executor, 1)
        , room_(std::move(executor), 1)
    {
    }
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Appends a value and wakes a waiting consumer. Returns false, dropping the value, once
    // the queue is closed.
    bool push(T value, std::size_t weight = 1)
    {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return false;
            values_.emplace_back(std::move(value), weight);
            load_ += weight;
        }
        wakeConsumer();
        return true;
    }

    // Returns once the load is below the capacity or the queue is closed. Throws system_error
    // when the wait is cancelled.
    asio::awaitable<void> room()
    {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (closed_ || load_ < capacity_)
                    break;
            }
            co_await room_.async_receive(asio::use_awaitable);
        }
        wakeProducer(); // Passed on, so that another producer does not sleep while room is left.
    }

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
        const bool roomLeft = load_ < capacity_;
        lock.unlock();
        // A wake-up is one signal for all the values pushed while it was pending; pass it on so
        // that a second consumer does not sleep while values wait.
        if (more)
            wakeConsumer();
        if (roomLeft)
            wakeProducer();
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

    // Refuses further values; those already queued are still delivered. Wakes every consumer
    // and producer.
    void close()
    {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wakeConsumer();
        wakeProducer();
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

    // The weight of the values waiting.
    std::size_t load() const
    {
        std::lock_guard lock(mutex_);
        return load_;
    }

    std::size_t capacity() const { return capacity_; }

private:
    // A full wake-up buffer means a signal is already pending, which covers this one too.
    void wakeConsumer() { wake_.try_send(boost::system::error_code{}); }
    void wakeProducer() { room_.try_send(boost::system::error_code{}); }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<std::pair<T, std::size_t>> values_;
    std::size_t load_ = 0;
    bool closed_ = false;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> room_;
};

} // namespace Platform
