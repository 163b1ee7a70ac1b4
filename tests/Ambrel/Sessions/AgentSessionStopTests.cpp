#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Support/SharedJSON.hpp"
#include "TurnHarness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

using namespace SessionTestSupport;
using AmbrelProtocol::SessionStatus;
using Outcome = AmbrelProtocol::TurnSummary::Outcome;

namespace {

// Stops the session's turn on its strand; the future gives the error text, "" on success.
std::future<std::string> spawnStop(const std::shared_ptr<AgentSession>& session)
{
    auto attempt = [](std::shared_ptr<AgentSession> held) -> asio::awaitable<std::string> {
        try {
            co_await held->stopTurn();
        } catch (...) {
            co_return errorText(std::current_exception());
        }
        co_return "";
    };
    return asio::co_spawn(session->strand(), attempt(session), asio::use_future);
}

Ambrel::Store::SessionRecord storedRecord(const TurnHarness& harness)
{
    const auto path = Ambrel::Store::sessionFilePath(harness.services.sessionsDirectory, sessionId);
    return Ambrel::Support::sharedJSONDecode<Ambrel::Store::SessionFile>(TestSupport::readFile(path)).record;
}

bool processEnded(int pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(AgentSessionStop, StopCancelsAHangingPromptAndEndsTheTurnCancelled)
{
    TurnHarness harness;
    const auto session = harness.session();
    EXPECT_EQ(harness.submit(session, "script:hang"), "");
    harness.waitForPrompts(session, 1);
    EXPECT_EQ(harness.submit(session, "script:reply queued"), "");

    auto first = spawnStop(session);
    auto second = spawnStop(session);
    EXPECT_EQ(harness.waitFor(second), "A stop is already in progress.");
    EXPECT_EQ(harness.waitFor(first), "");
    EXPECT_EQ(harness.methods().back(), "session/cancel");
    harness.onStrand(*session, [&] {
        EXPECT_FALSE(session->isTurnRunning());
        EXPECT_FALSE(session->isInterrupting());
        EXPECT_TRUE(session->queuedPrompts().empty());
        EXPECT_EQ(session->record().status, SessionStatus::Idle);
    });
    EXPECT_EQ(harness.lastSummary(session).outcome, Outcome::Cancelled);
    EXPECT_EQ(harness.finishedAlerts(), std::vector<std::string>{"Stopped"});
    EXPECT_EQ(harness.scripts(), std::vector<std::string>{"script:hang"}) << "the queued message was dropped";

    // An idle session stops at once.
    auto idle = spawnStop(session);
    EXPECT_EQ(harness.waitFor(idle), "");
    harness.stop(harness.onStrand(*session, [&] { return session->agent(); }));
}

TEST(AgentSessionStop, AnAgentThatIgnoresTheCancelFailsTheStopAndCloseStillEndsIt)
{
    TurnHarness harness;
    harness.services.stopLimit = std::chrono::milliseconds(200);
    int writes = 0;
    harness.services.writeFile = [&writes](const Ambrel::Store::SessionFile& file, const std::filesystem::path& folder) {
        ++writes;
        Ambrel::Store::writeSessionFile(file, folder);
    };
    const auto session = harness.session();
    EXPECT_EQ(harness.submit(session, "script:ignore-cancel"), "");
    harness.waitForPrompts(session, 1);

    auto stop = spawnStop(session);
    EXPECT_EQ(harness.waitFor(stop), "The previous task has not stopped yet. No replacement was sent.");
    harness.onStrand(*session, [&] {
        EXPECT_TRUE(session->isTurnRunning());
        EXPECT_FALSE(session->isInterrupting());
    });

    const int pid = harness.launches().back()["pid"];
    writes = 0;
    EXPECT_EQ(harness.call(session, session->close()), "");
    EXPECT_EQ(writes, 2);
    harness.onStrand(*session, [&] { EXPECT_FALSE(session->agent()); });
    EXPECT_TRUE(storedRecord(harness).archived);
    harness.waitUntil(session, [&] { return processEnded(pid) && !session->isTurnRunning(); });
    EXPECT_EQ(harness.lastSummary(session).outcome, Outcome::Cancelled);
}

TEST(AgentSessionStop, ClosingAnIdleSessionArchivesIt)
{
    TurnHarness harness;
    const auto session = harness.session();
    EXPECT_EQ(harness.call(session, session->close()), "");
    harness.onStrand(*session, [&] { EXPECT_TRUE(session->record().archived); });
    EXPECT_TRUE(storedRecord(harness).archived);
    EXPECT_TRUE(harness.launches().empty()) << "no agent was started for the close";
}

} // namespace
