/*
 * Covers two refreshing jobs of the model: rebuilding the session summaries and polling for screen
 * and input permissions. The summary tests enter sessions or seed a list, call refreshSummaries on
 * the main strand and compare what is published. The permission test replaces the model's clock
 * with a manual one and advances it step by step, so the whole watch runs without waiting in real
 * time.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/App/AppModelTestAccess.hpp"
#include "AmbrelClient/Peer/PeerHubTestSupport.hpp"
#include "AsyncTestSupport.hpp"
#include "ManualWaitClock.hpp"
#include "ModelHarness.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace AppModelRefreshTests {

using namespace ModelHarness;
using RoutingHarness::clientA;

// The numbers 10, 20 and 30 order the sessions, newest first. The one with 30 would lead the list
// but belongs to someone else, so newer (20) and older (10) remain. The gateway map has an entry
// for older alone, since newer was entered without a gateway.
TEST(AppModelRefresh, SummariesHoldOnlyTheSignedInUsersSessionsWithTheirGateways)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt);
        AppModel& model = *fixture.model;
        co_await signIn(fixture);
        co_await enterOwnedSession(fixture, "older", 10, std::string(clientA));
        co_await enterOwnedSession(fixture, "newer", 20);
        co_await enterOwnedSession(fixture, "theirs", 30, std::nullopt, "someone-else");
        co_await fixture.onMain(model.refreshSummaries());
        std::vector<std::string> listed;
        for (const auto& summary : model.summaries().get())
            listed.push_back(summary.id);
        EXPECT_EQ(listed, (std::vector<std::string>{"newer", "older"}));
        EXPECT_EQ(model.localSessionGateways().get(), (std::map<std::string, std::string>{{"older", clientA}}));
        co_await fixture.shutDownSessions();
    });
}

// With no execution mode chosen, a refresh must leave the seeded summary in place instead of
// publishing an empty list.
TEST(AppModelRefresh, AClientWithoutAModeKeepsItsSummaries)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Client, std::nullopt);
        AppModel& model = *fixture.model;
        AmbrelProtocol::SessionSummary kept;
        kept.id = "kept";
        Ambrel::App::AppModelTestAccess::summaries(model).set({kept});
        co_await fixture.onMain(model.refreshSummaries());
        EXPECT_EQ(model.summaries().get().size(), 1u);
        co_await fixture.shutDownSessions();
    });
}

// The fixture's screen may be captured; its input may never be driven.
TEST(AppModelRefresh, APermissionNeverGrantedIsWatchedAHundredAndTwentyTimes)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto clock = std::make_shared<TestSupport::ManualWaitClock>();
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt, {}, {},
            [&](Ambrel::App::AppModelServices& services) { services.waitClock = clock; });
        // Counts reads of the input permission by their entries in the harness log.
        auto inputReads = [&] {
            const auto calls = fixture.harness.log.calls();
            return std::count(calls.begin(), calls.end(), "input.permission");
        };
        // Reads made while the fixture was built are subtracted later, so that just those of the
        // watch count.
        const auto before = inputReads();
        // Atomic, because the completion handler sets it on the main strand while the test
        // coroutine may read it on another thread.
        std::atomic<bool> ended = false;
        asio::co_spawn(fixture.harness.main, fixture.model->watchPermissions(), [&](std::exception_ptr failure) {
            ended = true;
            TestSupport::rethrowFailure(failure);
        });
        // A round first checks that the watch is still running, then waits until it sleeps on the
        // clock and moves the time on by two seconds. The 120 rounds add up to 240 seconds of
        // clock time.
        for (int round = 0; round < 120; ++round) {
            EXPECT_FALSE(ended) << round;
            co_await clock->advanceWhenPending(std::chrono::seconds(2));
        }
        co_await TestSupport::until([&] { return ended.load(); });
        EXPECT_EQ(inputReads() - before, 120);
        // No wait is left over, so the watch really ended after its 120th read and did not go to
        // sleep once more.
        EXPECT_TRUE(clock->pendingWaits().empty());
        co_await fixture.shutDownSessions();
    });
}

} // namespace AppModelRefreshTests
