/*
 * Sets a shared string on one thread while another reads it, and counts the reads that match
 * neither of the two values written.
 */
#include "Ambrel/Support/Locked.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace LockedTests {

using Ambrel::Support::Locked;

TEST(Locked, GetDuringSetSeesTheOldOrTheNewValueWhole)
{
    // The values differ in letter and in length, so a copy made of parts of both would equal
    // neither.
    const std::string first(4096, 'a');
    const std::string second(8192, 'b');
    Locked<std::string> box(first);
    std::atomic<bool> done = false;

    std::thread writer([&] {
        for (int round = 0; round < 20000; ++round)
            box.set(round % 2 == 0 ? second : first);
        done = true;
    });
    int mixtures = 0;
    while (!done) {
        const std::string seen = box.get();
        if (seen != first && seen != second)
            ++mixtures;
    }
    writer.join();
    EXPECT_EQ(mixtures, 0);
    // The last round, 19999, is odd and so sets first.
    EXPECT_EQ(box.get(), first);
}

} // namespace LockedTests
