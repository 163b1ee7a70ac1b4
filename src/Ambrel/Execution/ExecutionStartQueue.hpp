#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>

namespace Ambrel::Execution {

// Lets a few execution components start at a time, the others waiting in the order they came,
// so that many sessions starting at once each get the machine long enough to finish within
// their time limits. Any thread.
class ExecutionStartQueue {
public:
    // A place among the starts that run; given back when destroyed.
    class Place {
    public:
        Place() = default;
        Place(Place&&) noexcept = default;
        Place& operator=(Place&&) noexcept = default;
        ~Place();

    private:
        friend class ExecutionStartQueue;
        struct Channel;
        explicit Place(std::shared_ptr<Channel> channel);
        std::shared_ptr<Channel> channel_;
    };

    ExecutionStartQueue(boost::asio::any_io_executor executor, std::size_t places);

    // Waits until a place is free and takes it. Throws system_error when the wait is cancelled.
    boost::asio::awaitable<Place> enter();

    // As many places as this process may use processors, at least one.
    static std::size_t processorCount();

private:
    std::shared_ptr<Place::Channel> channel_;
};

} // namespace Ambrel::Execution
