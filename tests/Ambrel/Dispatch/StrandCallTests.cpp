/*
 * Checks that callOnEachStrand runs each indexed call on the strand chosen for it, then resumes
 * the caller off those strands and rethrows a call's failure. The calls count themselves while
 * they run, and the caller adds up the counts after the join. A second use with a count of zero
 * must finish without a call.
 */
#include "Ambrel/Dispatch/StrandCall.hpp"

#include "AsyncTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace StrandCallTests {

using Ambrel::Dispatch::callOnEachStrand;

// Carries the findings out of the coroutine; `failure` stays empty if nothing was thrown.
struct Visit {
    int ran = 0;
    int onOwnStrand = 0;
    bool callerResumedOnAStrand = false;
    std::string failure;
};

// Forty calls over eight strands, on four threads; call 13 fails.
TEST(CallOnEachStrand, RunsEveryCallOnItsStrandThenResumesTheCallerOnceWithTheFirstFailure)
{
    const Visit visit = TestSupport::runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<Visit> {
        std::vector<Platform::Strand> strands;
        for (int index = 0; index < 8; ++index)
            strands.push_back(asio::make_strand(executor));
        // Calls 5, 13, 21, 29 and 37 share strand 5, for example.
        const auto strandOf = [&strands](std::size_t index) -> const Platform::Strand& { return strands[index % 8]; };
        // Plain counters: a strand runs one call at a time, and the caller reads them after the join.
        std::vector<int> ranPerStrand(8, 0);
        // Atomic because calls on different strands can raise it at the same moment, while a slot
        // of ranPerStrand belongs to one strand.
        std::atomic<int> onOwnStrand = 0;
        Visit visit;
        try {
            auto visitAll = callOnEachStrand(40, strandOf, [&](std::size_t index) {
                ++ranPerStrand[index % 8];
                if (strandOf(index).running_in_this_thread())
                    ++onOwnStrand;
                // Thrown after both counters were raised, so the failing call is still part of the
                // 40.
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

        bool emptyRan = false;
        auto visitNone = callOnEachStrand(0, strandOf, [&emptyRan](std::size_t) { emptyRan = true; });
        co_await std::move(visitNone);
        EXPECT_FALSE(emptyRan);
        co_return visit;
    });
    EXPECT_EQ(visit.ran, 40);
    EXPECT_EQ(visit.onOwnStrand, 40);
    EXPECT_FALSE(visit.callerResumedOnAStrand);
    EXPECT_EQ(visit.failure, "call 13 failed");
}

} // namespace StrandCallTests
