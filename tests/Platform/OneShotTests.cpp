/*
 * Checks the handover of a single value to a waiting coroutine. The first resume wins and a later
 * one is refused, a value given before the wait is kept for it, and a resume may come from a plain
 * thread.
 */
#include "Platform/OneShot.hpp"

#include "AsyncTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace OneShotTests {

namespace {

using Platform::OneShot;

TEST(OneShot, HandsOverTheFirstValueOnly)
{
    const auto value = TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<std::string> {
        OneShot<std::string> waiter(executor);
        EXPECT_TRUE(waiter.resume("first"));
        EXPECT_FALSE(waiter.resume("second"));
        co_return co_await waiter.wait();
    });
    EXPECT_EQ(value, "first");
}

TEST(OneShot, WakesAWaiterFromAnotherThread)
{
    const auto value = TestSupport::runOnThreads(2, [](asio::any_io_executor executor) -> asio::awaitable<int> {
        // Shared between thread and coroutine, so the object lives until the last of them lets go.
        auto waiter = std::make_shared<OneShot<int>>(executor);
        std::thread answering([waiter] { waiter->resume(42); });
        const int answer = co_await waiter->wait();
        // A std::thread destroyed while joinable terminates the program, so it is joined before
        // the coroutine returns.
        answering.join();
        co_return answer;
    });
    EXPECT_EQ(value, 42);
}

} // namespace

} // namespace OneShotTests
