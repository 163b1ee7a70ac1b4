#include "Ambrel/Sessions/SessionFileWriters.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace SessionFileWritersTests {

using Ambrel::Sessions::SessionFileWriters;

// Whether the thread is still one of this process's; it leaves the kernel's list a moment after
// its join returns.
bool threadListed(pid_t thread) { return std::filesystem::exists("/proc/self/task/" + std::to_string(thread)); }

TEST(SessionFileWriters, AJoinRunsTheWritesHandedOverBeforeItThenEndsTheThread)
{
    std::atomic<pid_t> writer = 0;
    std::vector<int> written;
    auto late = std::make_shared<bool>(false);
    {
        SessionFileWriters writers;
        for (int number = 1; number <= 3; ++number)
            boost::asio::post(writers.executor(), [&, number] {
                writer = ::gettid();
                written.push_back(number);
            });
        writers.join();
        EXPECT_EQ(written, (std::vector<int>{1, 2, 3}));
        while (threadListed(writer))
            std::this_thread::yield();
        // Handed over too late: dropped with the writers, never run.
        boost::asio::post(writers.executor(), [late, &written] { written.push_back(4); });
        writers.join();
    }
    EXPECT_EQ(late.use_count(), 1);
    EXPECT_EQ(written.size(), 3u);
}

} // namespace SessionFileWritersTests
