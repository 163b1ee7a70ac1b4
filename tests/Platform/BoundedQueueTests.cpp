#include "Platform/BoundedQueue.hpp"

#include "AsyncTestSupport.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace BoundedQueueTests {

namespace {

using Platform::BoundedQueue;

using TestSupport::until;

// Waits for a task started with use_future, and rethrows its failure.
asio::awaitable<void> ended(std::future<void>& task)
{
    co_await until([&] { return task.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    task.get();
}

// A producer that awaits room before each value, as a socket reader does, against a consumer
// on another strand of a threaded context: the load never passes the capacity by more than one
// value, and every value arrives once, in order.
constexpr int values = 2000;
constexpr std::size_t weight = 10;
constexpr std::size_t capacity = 45;

TEST(BoundedQueue, AProducerThatAwaitsRoomStaysWithinTheCapacity)
{
    const auto taken = TestSupport::runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<std::vector<int>> {
        auto queue = std::make_shared<BoundedQueue<int>>(executor, std::size_t(capacity));
        auto highest = std::make_shared<std::atomic<std::size_t>>(0);
        auto produce = [queue, highest]() -> asio::awaitable<void> {
            for (int value = 0; value < values; ++value) {
                co_await queue->room();
                queue->push(value, std::size_t(weight));
                for (std::size_t seen = *highest, now = queue->load(); now > seen && !highest->compare_exchange_weak(seen, now);) {
                }
            }
            queue->close();
        };
        auto producer = asio::co_spawn(asio::make_strand(executor), produce(), asio::use_future);
        std::vector<int> received;
        while (auto value = co_await queue->pop())
            received.push_back(*value);
        co_await ended(producer);
        EXPECT_LE(highest->load(), capacity + weight);
        EXPECT_EQ(queue->load(), 0u);
        co_return received;
    });
    ASSERT_EQ(taken.size(), std::size_t(values));
    for (int value = 0; value < values; ++value)
        EXPECT_EQ(taken[static_cast<std::size_t>(value)], value);
}

// A full queue holds the producer until a value is taken; push() alone never waits, and close
// ends every wait.
TEST(BoundedQueue, RoomWaitsWhileFullAndEndsAtClose)
{
    TestSupport::runOnThreads(2, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto queue = std::make_shared<BoundedQueue<int>>(executor, 2);
        queue->push(1);
        queue->push(2);
        queue->push(3); // over the capacity: a state change that cannot wait
        EXPECT_EQ(queue->load(), 3u);
        auto admitted = std::make_shared<std::atomic<int>>(0);
        auto produce = [queue, admitted]() -> asio::awaitable<void> {
            co_await queue->room();
            ++*admitted;
            queue->push(4);
            co_await queue->room();
            ++*admitted;
        };
        auto producer = asio::co_spawn(asio::make_strand(executor), produce(), asio::use_future);
        EXPECT_EQ(*co_await queue->pop(), 1);
        EXPECT_EQ(*admitted, 0); // 2 of 2 still wait
        EXPECT_EQ(*co_await queue->pop(), 2);
        co_await until([&] { return *admitted == 1; });
        queue->close();
        co_await ended(producer);
        EXPECT_EQ(*admitted, 2);
        EXPECT_EQ(*co_await queue->pop(), 3);
        EXPECT_EQ(*co_await queue->pop(), 4);
        EXPECT_FALSE(co_await queue->pop());
    });
}

} // namespace

} // namespace BoundedQueueTests
