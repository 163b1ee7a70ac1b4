#pragma once

#include "Platform/Async.hpp"
#include "Platform/OneShot.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace Ambrel::Screen {

// Tells the start of a stream whether its capture delivered a complete frame: true once one
// arrived, false when the capture stopped first, the wait timed out or was cancelled. The
// first outcome stays. Any thread may resolve it.
class ScreenFirstFrame : public std::enable_shared_from_this<ScreenFirstFrame> {
public:
    static std::shared_ptr<ScreenFirstFrame> create(asio::any_io_executor executor);

    void resolve(bool value) { outcome_.resume(value); }

    // The outcome, false at the latest after `timeout`. One waiter.
    asio::awaitable<bool> wait(std::chrono::nanoseconds timeout);

private:
    explicit ScreenFirstFrame(asio::any_io_executor executor)
        : outcome_(std::move(executor))
    {
    }

    Platform::OneShot<bool> outcome_;
};

} // namespace Ambrel::Screen
