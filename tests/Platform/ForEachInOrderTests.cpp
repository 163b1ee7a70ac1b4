/*
 * Checks forEachInOrder, which runs work on up to four threads and hands the results one by one,
 * in index order, to a second callback. The work is timed to finish out of order, so the order
 * seen by that callback must come from the function itself. The failure test throws from either
 * callback and checks what was taken before and that the remaining work is given up.
 */
#include "Platform/ForEachInOrder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ForEachInOrderTests {

// Within each run of eight, later indexes finish first, so that the order of taking cannot
// come from the order in which the work ends.
std::size_t slowFirst(std::size_t index)
{
    // Index 0 sleeps 16 ms and index 7 only 2 ms; index 8 starts again at 16.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * (8 - index % 8)));
    return index;
}

TEST(ForEachInOrder, TakesEveryResultInIndexOrderOnTheCallingThread)
{
    // Covers no work at all, fewer items than the four workers, and many more.
    for (const std::size_t count : {0, 1, 3, 40}) {
        SCOPED_TRACE(count);
        std::vector<std::size_t> taken;
        std::mutex mutex;
        std::set<std::thread::id> workers;
        Platform::forEachInOrder(
            count, 4,
            [&](std::size_t index) {
                {
                    // Work runs on several threads at once, so the set needs the lock. The vector
                    // taken has none, which relies on the second callback running on one thread at
                    // a time.
                    const std::lock_guard lock(mutex);
                    workers.insert(std::this_thread::get_id());
                }
                return slowFirst(index);
            },
            [&](std::size_t index, std::size_t result) {
                EXPECT_EQ(result, index);
                taken.push_back(index);
            });
        std::vector<std::size_t> expected;
        for (std::size_t index = 0; index < count; ++index)
            expected.push_back(index);
        EXPECT_EQ(taken, expected);
        // The calling thread only takes results and must never do the work itself.
        EXPECT_FALSE(workers.contains(std::this_thread::get_id()));
        EXPECT_LE(workers.size(), 4U);
    }
}

TEST(ForEachInOrder, RethrowsTheFirstFailureInIndexOrderAfterTakingThoseBefore)
{
    struct Case {
        const char* name;
        bool failInWork;
    };
    // The same failure at index 5 is raised once while working and once while taking; both must
    // look alike to the caller.
    for (const Case& testCase : {Case{"work", true}, Case{"take", false}}) {
        SCOPED_TRACE(testCase.name);
        constexpr std::size_t count = 200;
        std::vector<std::size_t> taken;
        std::mutex mutex;
        std::size_t started = 0;
        try {
            Platform::forEachInOrder(
                count, 4,
                [&](std::size_t index) {
                    {
                        const std::lock_guard lock(mutex);
                        ++started;
                    }
                    // A later failure finishes first; index 5's still decides.
                    if (testCase.failInWork && (index == 5 || index == 6))
                        throw std::runtime_error("failed at " + std::to_string(index));
                    return slowFirst(index);
                },
                [&](std::size_t index, std::size_t) {
                    if (!testCase.failInWork && index == 5)
                        throw std::runtime_error("failed at 5");
                    taken.push_back(index);
                });
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "failed at 5");
        }
        // Results 0 to 4 are still delivered, while 5 and anything finished after it are dropped.
        EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
        // Read without the lock, which relies on no work still running once the exception has
        // reached the caller. With 200 items and four workers, an early stop leaves most of them
        // unstarted.
        EXPECT_LT(started, count) << "indexes went on starting after the failure";
    }
}

} // namespace ForEachInOrderTests
