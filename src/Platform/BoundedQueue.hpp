#pragma once

#include "Platform/Async.hpp"
#include "Platform/WakingQueue.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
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
class BoundedQueue : public WakingQueue<T, BoundedQueue<T>> {
    using Base = WakingQueue<T, BoundedQueue<T>>;

public:
    // The wake-ups complete on `executor` unless the waiting coroutine has its own.
    BoundedQueue(asio::any_io_executor executor, std::size_t capacity)
        : Base(executor)
        , capacity_(capacity)
        , room_(std::move(executor), 1)
    {
    }

    // Appends a value and wakes a waiting consumer. Returns false, dropping the value, once
    // the queue is closed.
    bool push(T value, std::size_t weight = 1) { return this->append(std::move(value), weight); }

    // Returns once the load is below the capacity or the queue is closed. Throws system_error
    // when the wait is cancelled.
    asio::awaitable<void> room()
    {
        while (!this->closedOrBelow(capacity_))
            co_await room_.async_receive(asio::use_awaitable);
        wakeProducer(); // Passed on, so that another producer does not sleep while room is left.
    }

    // The weight of the values waiting.
    std::size_t load() const { return this->weight(); }

    std::size_t capacity() const { return capacity_; }

private:
    friend Base;
    void taken(std::size_t load)
    {
        if (load < capacity_)
            wakeProducer();
    }
    void closed() { wakeProducer(); }
    // A full wake-up buffer means a signal is already pending, which covers this one too.
    void wakeProducer() { room_.try_send(boost::system::error_code{}); }

    const std::size_t capacity_;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> room_;
};

} // namespace Platform
