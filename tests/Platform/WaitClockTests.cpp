/*
 * Checks what a timer of the boot clock answers: true when the time runs out, false once it is
 * cancelled. One coroutine gathers three outcomes in order, and they are compared after runToEnd
 * hands them back.
 */
#include "Platform/WaitClock.hpp"

#include "AsyncTestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <chrono>

namespace WaitClockTests {

using namespace std::chrono_literals;

TEST(BootWaitClock, WaitsEndByTimeOrByCancelling)
{
    const auto outcomes = TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<std::vector<bool>> {
        auto clock = Platform::bootWaitClock();
        std::vector<bool> outcomes;
        auto timer = clock->makeTimer(executor);
        outcomes.push_back(co_await timer->wait(1ms));

        // Cancelled while it waits an hour, then every later wait ends at once.
        auto cancelled = clock->makeTimer(executor);
        // The timer comes in as a parameter, not a capture: parameters are copied into the
        // coroutine's frame, while captures would die with the temporary lambda.
        asio::co_spawn(executor, [](Platform::WaitTimer* timer) -> asio::awaitable<void> {
            timer->cancel();
            co_return;
        }(cancelled.get()), asio::detached);
        outcomes.push_back(co_await cancelled->wait(1h));
        outcomes.push_back(co_await cancelled->wait(1ms));
        co_return outcomes;
    });
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false, false}));
}

} // namespace WaitClockTests
