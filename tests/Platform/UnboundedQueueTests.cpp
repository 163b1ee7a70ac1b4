/*
 * Checks a queue whose producers never wait and whose consumers may, either in a coroutine with
 * pop or at once with tryPop. Values come out in the order they went in, closing refuses further
 * values but still delivers those queued, and a bounded push refuses when enough are waiting.
 * Pushes from several plain threads must neither lose nor repeat a value.
 */
#include "Platform/UnboundedQueue.hpp"

#include "AsyncTestSupport.hpp"

#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace UnboundedQueueTests {

namespace {

using Platform::UnboundedQueue;

TEST(UnboundedQueue, KeepsOrderAndDeliversWhatWasQueuedBeforeClose)
{
    const auto taken = TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<std::vector<int>> {
        UnboundedQueue<int> queue(executor);
        // All 1000 values go in before anything is taken, which works because push does not wait
        // for a consumer.
        for (int value = 0; value < 1000; ++value)
            EXPECT_TRUE(queue.push(value));
        queue.close();
        EXPECT_FALSE(queue.push(1000));
        std::vector<int> values;
        // The loop tests the optional, not the number in it, so the value 0 does not end it; an
        // empty optional comes once the queue is closed and drained.
        while (auto value = co_await queue.pop())
            values.push_back(*value);
        co_return values;
    });
    ASSERT_EQ(taken.size(), 1000u);
    for (int value = 0; value < 1000; ++value)
        EXPECT_EQ(taken[static_cast<std::size_t>(value)], value);
}

// Producers on plain threads never wait; two consumers on a threaded context share every value
// exactly once and both see the end.
TEST(UnboundedQueue, WakesConsumersAcrossThreads)
{
    constexpr int producers = 4;
    constexpr int perProducer = 5000;
    const auto counts = TestSupport::runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<std::vector<int>> {
        auto queue = std::make_shared<UnboundedQueue<int>>(executor);
        // One list per consumer, so neither writes where the other does and no lock is needed.
        // They are read only after both consumers were awaited.
        auto results = std::make_shared<std::vector<std::vector<int>>>(2);
        // The coroutines reach the captures through this closure, so it has to stay in scope until
        // both have been awaited.
        auto consume = [queue, results](std::size_t consumer) -> asio::awaitable<void> {
            while (auto value = co_await queue->pop())
                (*results)[consumer].push_back(*value);
        };
        auto first = asio::co_spawn(asio::make_strand(executor), consume(0), asio::use_awaitable);
        auto second = asio::co_spawn(asio::make_strand(executor), consume(1), asio::use_awaitable);
        std::vector<std::thread> threads;
        for (int producer = 0; producer < producers; ++producer)
            threads.emplace_back([queue, producer] {
                // Each producer has its own range: number 2 pushes 10000 to 14999. Together the
                // four cover 0 to 19999 without overlap.
                for (int index = 0; index < perProducer; ++index)
                    queue->push(producer * perProducer + index);
            });
        for (auto& thread : threads)
            thread.join();
        // Closing waits until the producers are joined, since a push after close would be refused
        // and its value missing from the count.
        queue->close();
        co_await std::move(first);
        co_await std::move(second);
        // Counts how often each value arrived: 0 would mean lost and 2 delivered twice, so 1 is
        // expected throughout.
        std::vector<int> seen(producers * perProducer, 0);
        for (const auto& values : *results)
            for (int value : values)
                ++seen[static_cast<std::size_t>(value)];
        co_return seen;
    });
    for (std::size_t value = 0; value < counts.size(); ++value)
        ASSERT_EQ(counts[value], 1) << "value " << value;
}

TEST(UnboundedQueue, TryPopTakesOnlyWhatWaits)
{
    // The context is never run, so push, size and tryPop have to do their work within the call
    // itself.
    asio::io_context context;
    UnboundedQueue<std::string> queue(context.get_executor());
    EXPECT_FALSE(queue.tryPop());
    queue.push("a");
    queue.push("b");
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.tryPop(), "a");
    EXPECT_EQ(queue.tryPop(), "b");
    EXPECT_FALSE(queue.tryPop());
}

TEST(UnboundedQueue, PushBoundedRefusesBeyondItsCapacityAndAfterClose)
{
    asio::io_context context;
    UnboundedQueue<int> queue(context.get_executor());
    // The second argument is the capacity for this call and is held against the values now
    // waiting. With 1 and 2 queued, 3 is refused; taking 1 makes room for 4.
    EXPECT_TRUE(queue.pushBounded(1, 2));
    EXPECT_TRUE(queue.pushBounded(2, 2));
    EXPECT_FALSE(queue.pushBounded(3, 2));
    EXPECT_EQ(queue.tryPop(), 1);
    EXPECT_TRUE(queue.pushBounded(4, 2));
    queue.close();
    EXPECT_EQ(queue.tryPop(), 2);
    // Only 4 is waiting here, so there is room under the capacity of 2, and the refusal comes from
    // the close alone.
    EXPECT_FALSE(queue.pushBounded(5, 2));
    EXPECT_EQ(queue.tryPop(), 4);
    EXPECT_FALSE(queue.tryPop());
}

} // namespace

} // namespace UnboundedQueueTests
