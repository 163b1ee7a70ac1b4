/*
 * Tests that one data root admits a single instance at a time and that a later start passes its
 * work to the instance already there. In both tests an acquired instance serves its socket with a
 * coroutine that records what arrives, and a second start then talks to it. The first test makes
 * that start a real process, the second calls handOverToRunningInstance directly. The recorded
 * strings are compared after runOnThreads has returned, when the instance has been reset.
 */
#include "Ambrel/Program/SingleInstance.hpp"

#include "AsyncTestSupport.hpp"
#include "ProgramHarness.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

namespace SingleInstanceTests {

using Ambrel::Program::SingleInstance;
using ProgramHarness::exitStatus;
using ProgramHarness::ProgramHome;

TEST(SingleInstance, HoldsTheDataRootAndTakesTheAddressesOfLaterStarts)
{
    ProgramHome home;
    Ambrel::Support::createPrivateDirectory(home.dataRoot());
    std::mutex mutex;
    std::vector<std::string> delivered;
    TestSupport::runOnThreads(2, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto instance = SingleInstance::acquire(home.dataRoot());
        EXPECT_TRUE(instance.has_value());
        // The first instance is still held here, so a second acquire yields no value even within
        // the same process.
        EXPECT_FALSE(SingleInstance::acquire(home.dataRoot()).has_value());
        instance->serve(executor, [&](std::string url) -> asio::awaitable<std::string> {
            std::lock_guard lock(mutex);
            delivered.push_back(std::move(url));
            co_return "ok";
        });
        EXPECT_EQ(TestSupport::permissionsOf(instance->socketPath()), 0600u);

        // Of these four arguments two begin with "ambrel:" and are delivered, in their order; the
        // flag and the plain "x" are not.
        Platform::ProcessRunRequest secondStart{.executable = home.program,
            .arguments = {"--headless", "ambrel://auth/apple?state=s&id_token=t", "x", "ambrel:pair"},
            .environment = home.environment};
        const auto handedOver = co_await Platform::runProcess(std::move(secondStart));
        EXPECT_EQ(exitStatus(handedOver.exit), 0) << handedOver.standardError;
        // Gives the data root up, which is what lets the acquire after runOnThreads succeed.
        instance.reset();
    });
    const std::vector<std::string> handed{"ambrel://auth/apple?state=s&id_token=t", "ambrel:pair"};
    EXPECT_EQ(delivered, handed);
    EXPECT_TRUE(SingleInstance::acquire(home.dataRoot()).has_value());

    // Nobody serves the socket now: an address that cannot be handed over counts as none.
    std::ostringstream output;
    std::ostringstream errors;
    EXPECT_EQ(Ambrel::Program::handOverToRunningInstance(home.dataRoot(), {"ambrel://auth/apple"}, output, errors), 1);
    EXPECT_EQ(errors.str(), "Ambrel is already running.\n");
    EXPECT_EQ(output.str(), "");
}

TEST(SingleInstance, AStartWithoutAddressesAsksTheInstanceToShowItsWindow)
{
    // One reply of the running instance and what the second start makes of it: "shown" gives
    // status 0 and a line on the output, while "headless" and "ok" give status 1 and a line on the
    // errors.
    struct Case {
        const char* reply;
        int status;
        const char* output;
        const char* errors;
    };
    const char* running = "Ambrel is already running.\n";
    for (const auto& [reply, status, expectedOutput, expectedErrors] :
        {Case{"shown", 0, "Ambrel is already running: it was asked to show its window.\n", ""},
            Case{"headless", 1, "", running}, Case{"ok", 1, "", running}}) {
        SCOPED_TRACE(reply);
        ProgramHome home;
        Ambrel::Support::createPrivateDirectory(home.dataRoot());
        std::vector<std::string> requests;
        std::ostringstream output;
        std::ostringstream errors;
        // No case expects -1, so a hand-over that did not run fails the comparison.
        int handedOver = -1;
        TestSupport::runOnThreads(2, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            auto instance = SingleInstance::acquire(home.dataRoot());
            instance->serve(executor, [&, reply](std::string request) -> asio::awaitable<std::string> {
                requests.push_back(std::move(request));
                co_return reply;
            });
            // The coroutine reads its captures from this closure, so the closure is a named
            // variable that lives until the co_await below is done.
            auto secondStart = [&]() -> asio::awaitable<void> {
                handedOver = Ambrel::Program::handOverToRunningInstance(home.dataRoot(), {"--console"}, output, errors);
                co_return;
            };
            // The second start blocks: it runs on a thread the instance does not need.
            co_await asio::co_spawn(asio::make_strand(executor), secondStart(), asio::use_awaitable);
            instance.reset();
        });
        // "--console" is not an address, so the request that arrives is "show".
        EXPECT_EQ(requests, std::vector<std::string>{"show"});
        EXPECT_EQ(handedOver, status);
        EXPECT_EQ(output.str(), expectedOutput);
        EXPECT_EQ(errors.str(), expectedErrors);
    }
}

} // namespace SingleInstanceTests
