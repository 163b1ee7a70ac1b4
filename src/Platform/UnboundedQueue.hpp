#pragma once

#include "Platform/Async.hpp"
#include "Platform/WakingQueue.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <utility>

namespace Platform {

// A queue whose producers never wait, with a wake-up for the consumers: values are kept in
// order without bound, and a consumer that finds the queue empty waits until a value arrives
// or the queue is closed. Producers and consumers may run on any thread. For streams where a
// full buffer must never hold up the producer, which a bounded channel would.
template <typename T>
class UnboundedQueue : public WakingQueue<T, UnboundedQueue<T>> {
    using Base = WakingQueue<T, UnboundedQueue<T>>;

public:
    // The wake-up completes on `executor` unless the waiting coroutine has its own.
    explicit UnboundedQueue(asio::any_io_executor executor)
        : Base(std::move(executor))
    {
    }

    // Appends a value and wakes a waiting consumer. Returns false, dropping the value, once
    // the queue is closed.
    bool push(T value) { return this->append(std::move(value), 1); }

    // Appends a value unless `capacity` values already wait, and wakes a waiting consumer.
    // Returns false, dropping the value, when the queue is full or closed. For consumers that
    // must keep up, where falling behind is itself a fault.
    bool pushBounded(T value, std::size_t capacity) { return this->append(std::move(value), 1, capacity); }

private:
    friend Base;
    void taken(std::size_t) {}
    void closed() {}
};

} // namespace Platform
