#include "Platform/WaitClock.hpp"

#include "Platform/Uptime.hpp"

#include <boost/asio/basic_waitable_timer.hpp>

namespace Platform {

namespace {

class BootWaitTimer final : public WaitTimer {
public:
    explicit BootWaitTimer(asio::any_io_executor executor)
        : timer_(std::move(executor))
    {
    }

    asio::awaitable<bool> wait(Duration delay) override
    {
        if (cancelled_)
            co_return false;
        timer_.expires_after(delay);
        auto [error] = co_await timer_.async_wait(noThrow);
        co_return !error && !cancelled_;
    }

    void cancel() override
    {
        cancelled_ = true;
        timer_.cancel();
    }

private:
    asio::basic_waitable_timer<BootClock> timer_;
    bool cancelled_ = false;
};

class BootWaitClock final : public WaitClock {
public:
    std::unique_ptr<WaitTimer> makeTimer(asio::any_io_executor executor) override
    {
        return std::make_unique<BootWaitTimer>(std::move(executor));
    }
};

} // namespace

std::shared_ptr<WaitClock> bootWaitClock()
{
    static const auto clock = std::make_shared<BootWaitClock>();
    return clock;
}

} // namespace Platform
