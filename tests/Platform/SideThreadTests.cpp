/*
 * Checks that `runBeside` runs its two callables at the same time on different threads, and that a
 * throw from either reaches the caller. Both tests keep one SideThread through several calls, so a
 * call that follows an earlier one, even one that threw, is covered too.
 */
#include "Platform/SideThread.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace SideThreadTests {

TEST(SideThread, RunsBothHalvesAtOnceOnTwoThreadsAndAgainForTheNextCall)
{
    Platform::SideThread side;
    for (int call = 0; call < 3; ++call) {
        // Each half waits for the other to have begun: only halves that run at once both end.
        std::latch begun(2);
        // Written by the side half and read below without a lock, which relies on `runBeside`
        // returning after that half has ended.
        std::thread::id besideThread;
        side.runBeside(
            [&] {
                besideThread = std::this_thread::get_id();
                // Halves run one after the other would block here for good, so that failure shows
                // as a hang.
                begun.arrive_and_wait();
            },
            [&] { begun.arrive_and_wait(); });
        EXPECT_NE(besideThread, std::this_thread::get_id());
    }
}

TEST(SideThread, EndsBothHalvesBeforeItRethrowsTheSideFailureFirst)
{
    struct Case {
        const char* name;
        bool besideFails;
        bool hereFails;
        // Empty when `runBeside` must return normally.
        std::optional<std::string> thrown;
    };
    const Case cases[] = {
        {"beside fails", true, false, "beside"},
        {"here fails", false, true, "here"},
        {"both fail", true, true, "beside"},
        {"neither fails", false, false, std::nullopt},
    };
    Platform::SideThread side;
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        bool besideEnded = false;
        std::optional<std::string> thrown;
        try {
            side.runBeside(
                [&] {
                    besideEnded = true;
                    if (example.besideFails)
                        throw std::runtime_error("beside");
                },
                [&] {
                    if (example.hereFails)
                        throw std::runtime_error("here");
                });
        } catch (const std::runtime_error& error) {
            thrown = error.what();
        }
        EXPECT_TRUE(besideEnded);
        EXPECT_EQ(thrown, example.thrown);
    }
}

} // namespace SideThreadTests
