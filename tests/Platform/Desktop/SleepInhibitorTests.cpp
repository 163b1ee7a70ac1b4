/*
 * Checks that the inhibitor takes an idle lock from logind and that closing the returned
 * descriptor gives it up. A Python mock plays logind on a private system bus, and the test asks it
 * over its standard input which locks it holds. Without a bus the result must be an empty
 * descriptor.
 */
#include "Platform/Desktop/SleepInhibitor.hpp"

#include "Platform/ChildProcess.hpp"
#include "PrivateBus.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

namespace SleepInhibitorTests {

namespace {

// The locks the mock holds now, as its JSON line.
std::string heldLocks(Platform::ChildProcess& logind)
{
    // Each request of five bytes is answered by one line, which must be read before the next
    // request or the answers would get out of step.
    EXPECT_EQ(::write(logind.input().get(), "list\n", 5), 5);
    return TestSupport::readUntil(logind.output().get(), "\n");
}

} // namespace

TEST(LogindSleepInhibitor, HoldsOneIdleBlockUntilItsDescriptorCloses)
{
    TestSupport::PrivateBus bus(TestSupport::BusRole::System);
    Platform::ChildProcess logind(Platform::ChildProcessOptions{"/usr/bin/python3",
        {TestSupport::fixturePath("power/logind-inhibit-mock.py").string()}, std::nullopt, std::nullopt,
        Platform::ChildStream::Pipe, Platform::ChildStream::Pipe, Platform::ChildStream::Inherit});
    // Waiting for this line keeps the inhibitor from calling before the mock is ready to answer.
    TestSupport::readUntil(logind.output().get(), "ready\n");

    Platform::Desktop::LogindSleepInhibitor inhibitor;
    Platform::UniqueFd lock = inhibitor.preventIdleSleep("Ambrel", "Ambrel agent is working");
    EXPECT_TRUE(lock);
    EXPECT_EQ(heldLocks(logind), "[[\"idle\", \"Ambrel\", \"Ambrel agent is working\", \"block\"]]");

    lock.reset();
    // The mock notices the closed pipe on its own loop.
    std::string held = heldLocks(logind);
    // Up to 500 tries 2 ms apart give the mock at least a second to notice.
    for (int attempt = 0; attempt < 500 && held != "[]"; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        held = heldLocks(logind);
    }
    EXPECT_EQ(held, "[]");
}

TEST(LogindSleepInhibitor, WithoutABusTakesNothing)
{
    TestSupport::ScopedEnvironment systemBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ambrel-bus");
    Platform::Desktop::LogindSleepInhibitor inhibitor;
    EXPECT_FALSE(inhibitor.preventIdleSleep("Ambrel", "Ambrel agent is working"));
}

} // namespace SleepInhibitorTests
