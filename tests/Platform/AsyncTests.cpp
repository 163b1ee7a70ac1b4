/*
 * Checks where work runs and where its caller resumes when coroutines hop between strands on
 * several threads. onEachStrand spreads numbered calls over strands and joins them; onStrand runs
 * one coroutine or plain function on a given strand and hands back its value or exception. The
 * tests ask running_in_this_thread() at each step, since a wrong executor would otherwise go
 * unnoticed.
 */
#include "Platform/Async.hpp"

#include "AsyncTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace AsyncTests {

using Platform::onEachStrand;
using Platform::onStrand;

// What the coroutine observed, returned so that the test body can check it after the threads have
// finished.
struct Visit {
    int ran = 0;
    int onOwnStrand = 0;
    bool callerResumedOnAStrand = false;
    std::string failure;
};

// Forty calls over eight strands, on four threads; call 13 fails.
TEST(OnEachStrand, RunsEveryCallOnItsStrandThenResumesTheCallerOnceWithTheFirstFailure)
{
    const Visit visit = TestSupport::runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<Visit> {
        std::vector<Platform::Strand> strands;
        for (int index = 0; index < 8; ++index)
            strands.push_back(asio::make_strand(executor));
        // Forty calls give each of the eight strands five; call 13 goes to strand 5.
        const auto strandOf = [&strands](std::size_t index) -> const Platform::Strand& { return strands[index % 8]; };
        // Plain counters: a strand runs one call at a time, and the caller reads them after the join.
        std::vector<int> ranPerStrand(8, 0);
        // Calls on different strands may run at the same time, so this shared count has to be
        // atomic.
        std::atomic<int> onOwnStrand = 0;
        Visit visit;
        try {
            auto visitAll = onEachStrand(40, strandOf, [&](std::size_t index) {
                ++ranPerStrand[index % 8];
                if (strandOf(index).running_in_this_thread())
                    ++onOwnStrand;
                // Thrown after the counting, so the failing call is still among the 40 that ran.
                if (index == 13)
                    throw std::runtime_error("call 13 failed");
            });
            co_await std::move(visitAll);
        } catch (const std::runtime_error& error) {
            visit.failure = error.what();
        }
        for (const auto& strand : strands)
            visit.callerResumedOnAStrand = visit.callerResumedOnAStrand || strand.running_in_this_thread();
        for (const int ran : ranPerStrand)
            visit.ran += ran;
        visit.onOwnStrand = onOwnStrand;

        // With no calls to wait for, the join must still complete and resume the caller.
        bool emptyRan = false;
        auto visitNone = onEachStrand(0, strandOf, [&emptyRan](std::size_t) { emptyRan = true; });
        co_await std::move(visitNone);
        EXPECT_FALSE(emptyRan);
        co_return visit;
    });
    EXPECT_EQ(visit.ran, 40);
    EXPECT_EQ(visit.onOwnStrand, 40);
    EXPECT_FALSE(visit.callerResumedOnAStrand);
    EXPECT_EQ(visit.failure, "call 13 failed");
}

// Work runs on the callee's strand, in place for a caller already there, and the caller
// resumes on its own executor; a given owner lives until the work has ended.
TEST(OnStrand, RunsOnTheCalleesStrandAndResumesTheCallerWhereItWas)
{
    TestSupport::runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        const Platform::Strand callee = asio::make_strand(executor);
        const Platform::Strand caller = asio::make_strand(executor);
        // A coroutine lambda reaches its captures through the lambda object, so visit is a named
        // local that outlives the awaited work.
        auto visit = [&]() -> asio::awaitable<void> {
            EXPECT_TRUE(callee.running_in_this_thread());
            co_await onStrand(callee, [&]() -> asio::awaitable<void> {
                EXPECT_TRUE(callee.running_in_this_thread()) << "a caller on the strand stays there";
                co_return;
            }());
            const int value = co_await onStrand(callee, [&] {
                EXPECT_TRUE(callee.running_in_this_thread());
                return 42;
            });
            EXPECT_EQ(value, 42);
        };
        auto fromCaller = [&]() -> asio::awaitable<void> {
            co_await onStrand(callee, visit());
            EXPECT_TRUE(caller.running_in_this_thread());
            // The exception crosses back to the caller, which must be on its own strand again
            // afterwards.
            EXPECT_THROW(co_await onStrand(callee, [] { throw std::runtime_error("refused"); }), std::runtime_error);
            EXPECT_TRUE(caller.running_in_this_thread());

            auto owner = std::make_shared<int>(7);
            const std::weak_ptr<int> watched = owner;
            auto checkOwner = [&]() -> asio::awaitable<void> {
                EXPECT_FALSE(watched.expired());
                co_return;
            };
            // The owner is moved in, so only onStrand keeps the integer alive while checkOwner
            // runs. The weak pointer then shows that it was released by the time the caller
            // resumed.
            co_await onStrand(callee, checkOwner(), std::move(owner));
            EXPECT_TRUE(watched.expired());
        };
        co_await onStrand(caller, fromCaller());
    });
}

} // namespace AsyncTests
