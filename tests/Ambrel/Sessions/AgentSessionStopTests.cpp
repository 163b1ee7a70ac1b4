/*
 * Tests how a session stops a turn and closes: with a prompt that hangs, an agent still starting,
 * an agent that ignores the cancel, work spread over several threads, and decisions still waiting
 * for an answer. A stop is spawned on the session's strand and gives a future, which the harness
 * waits for; what the session then holds is read in a task on the same strand. What the agent
 * received comes from the harness's lists of methods, prompts, scripts and launches, and what was
 * saved comes from the session file on disk.
 */
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Support/SharedJSON.hpp"
#include "TurnHarness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace AgentSessionStopTests {

using namespace SessionTestSupport;
using AmbrelProtocol::SessionStatus;
using Outcome = AmbrelProtocol::TurnSummary::Outcome;

namespace {

// Stops the session's turn on its strand; the future gives the error text, "" on success.
std::future<std::string> spawnStop(const std::shared_ptr<AgentSession>& session)
{
    // The session is a parameter and not a capture: a coroutine copies its parameters into its
    // frame, while captures live in the closure, which is gone once spawnStop returns.
    auto attempt = [](std::shared_ptr<AgentSession> held) -> asio::awaitable<std::string> {
        try {
            co_await held->stopTurn();
        } catch (...) {
            // The error becomes the future's value, so a refused stop can be compared as text and
            // get() does not throw for it.
            co_return errorText(std::current_exception());
        }
        co_return "";
    };
    return asio::co_spawn(session->strand(), attempt(session), asio::use_future);
}

// Decodes the session file alone, without its journal, so a field checked through this must have
// reached a whole write of the file.
Ambrel::Store::SessionRecord storedRecord(const TurnHarness& harness)
{
    const auto path = Ambrel::Store::sessionFilePath(harness.services.sessionsDirectory, sessionId);
    return Ambrel::Support::sharedJSONDecode<Ambrel::Store::SessionFile>(TestSupport::readFile(path)).record;
}

// Signal 0 delivers nothing and just checks that the process exists. A child that has exited but
// was not yet reaped still exists, so this turns true after the reaping. A refusal for lack of
// permission has another errno and counts as alive.
bool processEnded(int pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(AgentSessionStop, StopCancelsAHangingPromptAndEndsTheTurnCancelled)
{
    TurnHarness harness;
    const auto session = harness.session();
    EXPECT_EQ(harness.submit(session, "script:hang"), "");
    // The agent must hold the first prompt before the second message is sent; that one then finds
    // a running turn and is queued.
    harness.waitForPrompts(session, 1);
    EXPECT_EQ(harness.submit(session, "script:reply queued"), "");

    // Both stops go to the strand in this order, so the second one meets the first while it still
    // waits for the turn to end. It is refused with an error, and the first one carries on
    // undisturbed.
    auto first = spawnStop(session);
    auto second = spawnStop(session);
    EXPECT_EQ(harness.waitFor(second), "A stop is already in progress.");
    EXPECT_EQ(harness.waitFor(first), "");
    // The cancel being the last method shows that no prompt followed it for the queued message.
    EXPECT_EQ(harness.methods().back(), "session/cancel");
    harness.onStrand(*session, [&] {
        EXPECT_FALSE(session->isTurnRunning());
        EXPECT_FALSE(session->isInterrupting());
        EXPECT_TRUE(session->queuedPrompts().empty());
        EXPECT_EQ(session->record().status, SessionStatus::Idle);
    });
    EXPECT_EQ(harness.lastSummary(session).outcome, Outcome::Cancelled);
    // Two stops were asked for, but the one turn that ended gives one alert.
    EXPECT_EQ(harness.finishedAlerts(), std::vector<std::string>{"Stopped"});
    EXPECT_EQ(harness.scripts(), std::vector<std::string>{"script:hang"}) << "the queued message was dropped";

    // An idle session stops at once.
    auto idle = spawnStop(session);
    EXPECT_EQ(harness.waitFor(idle), "");
    // The stop ended the turn and left the agent in place, so the test ends the agent itself. The
    // pointer is read on the strand like the other session state.
    harness.stop(harness.onStrand(*session, [&] { return session->agent(); }));
}

TEST(AgentSessionStop, AStopDuringTheAgentStartSendsNoPrompt)
{
    TurnHarness harness;
    const auto session = harness.session();
    EXPECT_EQ(harness.submit(session, "script:reply never"), "");
    // There is no wait for a prompt here: the stop follows the submit directly and reaches the
    // session before the agent has been sent anything. The turn still gets a summary, with the
    // outcome Cancelled.
    auto stop = spawnStop(session);
    EXPECT_EQ(harness.waitFor(stop), "");
    EXPECT_EQ(harness.lastSummary(session).outcome, Outcome::Cancelled);
    EXPECT_TRUE(harness.prompts().empty());
    harness.stop(harness.onStrand(*session, [&] { return session->agent(); }));
}

TEST(AgentSessionStop, AnAgentThatIgnoresTheCancelFailsTheStopAndCloseStillEndsIt)
{
    TurnHarness harness;
    // Shortens the time a stop waits for the turn to end, so the failing stop below takes about
    // 200 ms.
    harness.services.stopLimit = std::chrono::milliseconds(200);
    int writes = 0;
    // Counts the whole writes and still performs them, since the stored record is read back from
    // disk later.
    harness.services.writeFile = [&writes](const std::filesystem::path& path, std::string_view text) {
        ++writes;
        Ambrel::Store::writeSessionFileText(path, text);
    };
    const auto session = harness.session();
    EXPECT_EQ(harness.submit(session, "script:ignore-cancel"), "");
    harness.waitForPrompts(session, 1);

    auto stop = spawnStop(session);
    EXPECT_EQ(harness.waitFor(stop), "The previous task has not stopped yet. No replacement was sent.");
    // A failed stop leaves the turn running but takes back the interrupting mark, so the session
    // isn't stuck in a stop that has given up.
    harness.onStrand(*session, [&] {
        EXPECT_TRUE(session->isTurnRunning());
        EXPECT_FALSE(session->isInterrupting());
    });

    // The process id is taken from the launch record before the close, because the session holds
    // no agent afterwards.
    const int pid = harness.launches().back()["pid"];
    // Counting starts again here, so the 2 below covers the writes of the close alone.
    writes = 0;
    EXPECT_EQ(harness.call(session, session->close()), "");
    EXPECT_EQ(writes, 2);
    harness.onStrand(*session, [&] { EXPECT_FALSE(session->agent()); });
    EXPECT_TRUE(storedRecord(harness).archived);
    // The close may return before the process is gone and the turn has wound up, so both are
    // waited for before the summary is read.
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

namespace {

// Runs a real session on a context with four threads, so turns, saves and the close meet in
// varying order. The order of steps at the end matters: close, drop the session, release the
// guard, join, and then ask whether the context ran out of work.
TEST(AgentSessionStop, TurnsStopsAndCloseOnSeveralThreadsLeaveNoWorkBehind)
{
    TurnHarness harness;
    asio::io_context context(4);
    // Without the guard the threads would return as soon as the context was idle, which it is
    // before the session exists.
    auto guard = asio::make_work_guard(context);
    std::vector<std::thread> threads;
    // The limit keeps a hanging test from blocking the join for good. It also gives the last check
    // its meaning: a thread that returns on the limit does not mark the context as stopped.
    for (int index = 0; index < 4; ++index)
        threads.emplace_back([&context] { context.run_for(std::chrono::seconds(30)); });

    auto services = harness.services;
    services.catalog.background = context.get_executor();
    // With a delay of 1 ms, saves fall in the middle of the turns and stops.
    services.saveDelay = std::chrono::milliseconds(1);
    harness.writeSetup();
    auto session = AgentSession::make(context.get_executor(), newFile(), project(harness.git.root().string()),
        harness.nativeAgent("claude"),
        std::make_shared<Ambrel::Host::HostConfigSnapshot>(Ambrel::Host::HostConfig{}),
        std::make_shared<Ambrel::Sessions::SessionOutbox>(context.get_executor()), services);
    // Blocks the calling thread until the work has run on the strand. It is for the test's thread:
    // called on the strand itself, it would wait for a task that can't start.
    const auto onStrand = [&session](auto work) {
        return asio::co_spawn(session->strand(), [work]() -> asio::awaitable<decltype(work())> { co_return work(); },
            asio::use_future)
            .get();
    };
    // Gives up silently after 20 seconds, so the expectation after a wait is what reports a
    // failure. The limit for one wait is shorter than the 30 seconds the threads run.
    const auto waitUntil = [&](auto condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!onStrand(condition) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    const auto send = [&](std::string text) {
        onStrand([&session, text] {
            session->sendOrQueue({text, {}, {}, {}}, std::nullopt, false);
            return 0;
        });
    };

    send("script:hang");
    // Once the agent has the hanging prompt, the next message is sure to be queued, and the stop
    // then drops it.
    waitUntil([&] { return harness.prompts().size() == 1; });
    send("script:reply dropped");
    EXPECT_EQ(spawnStop(session).get(), "");
    send("script:reply kept");
    // Two turns for three messages: the stopped one and the kept one. The dropped message never
    // became a turn.
    waitUntil([&] { return !session->isTurnRunning() && session->record().turns.size() == 2; });
    EXPECT_EQ(harness.scripts(), (std::vector<std::string>{"script:hang", "script:reply kept"}));

    asio::co_spawn(session->strand(), session->close(), asio::use_future).get();
    EXPECT_TRUE(onStrand([&] { return session->record().archived && !session->agent(); }));
    session.reset();
    // With the session and the guard gone, the threads return when their last handler is done.
    guard.reset();
    for (auto& thread : threads)
        thread.join();
    // A context counts as stopped once its work has run out. A timer or coroutine still pending
    // would have held the threads to their limit and left this false.
    EXPECT_TRUE(context.stopped()) << "work was left behind";
}

} // namespace

namespace {

// Plants an open approval and an open question without starting a turn. The stop must answer both
// waiters and also write the result into the items.
TEST(AgentSessionStop, AStopReleasesWaitingApprovalsAndQuestions)
{
    using AmbrelProtocol::DecisionState;
    using AmbrelProtocol::TimelineBody;
    SessionHarness harness;
    const auto session = harness.make();
    // These two play the code that is suspended until the user decides; the stop has to resume
    // them or they would wait for ever.
    const auto approvalWaiter
        = std::make_shared<Platform::OneShot<ACP::RequestPermissionOutcome>>(harness.context.get_executor());
    const auto questionWaiter
        = std::make_shared<Platform::OneShot<Ambrel::Store::ToolResponse>>(harness.context.get_executor());
    harness.onStrand(*session, [&] {
        AmbrelProtocol::ToolCallItem tool;
        tool.toolCallId = "t1";
        tool.state = AmbrelProtocol::ToolState::Running;
        session->upsertItem({"tool-t1", 0, std::nullopt, Foundation::Date{1}, {TimelineBody::Tool{tool}}});
        AmbrelProtocol::ApprovalItem approval;
        approval.approvalId = "a1";
        // This link lets the approval's result be written on the tool call too, which the loop at
        // the end checks.
        approval.toolCallId = "t1";
        session->upsertItem({"approval-a1", 0, std::nullopt, Foundation::Date{1}, {TimelineBody::Approval{approval}}});
        AmbrelProtocol::QuestionItem question;
        question.questionId = "q1";
        session->upsertItem({"question-q1", 0, std::nullopt, Foundation::Date{1}, {TimelineBody::Question{question}}});
        // Pending decisions are keyed by the item's id, "approval-a1", and not by the approval's
        // own id, "a1".
        Ambrel::Sessions::AgentSessionTestAccess::addPending(
            *session, "approval-a1", {Ambrel::Sessions::PendingDecision::Approval{{}, approvalWaiter}});
        Ambrel::Sessions::AgentSessionTestAccess::addPending(
            *session, "question-q1", {Ambrel::Sessions::PendingDecision::Question{{}, questionWaiter}});
    });
    auto stop = spawnStop(session);
    EXPECT_EQ(harness.waitFor(stop), "");

    // Both waits begin after the stop has returned, so the one-shot must keep a value that arrived
    // before its waiter did.
    EXPECT_EQ(harness.run(approvalWaiter->wait()), ACP::RequestPermissionOutcome::cancelled());
    EXPECT_EQ(harness.run(questionWaiter->wait()),
        (Ambrel::Store::ToolResponse{"The user did not answer (the turn was stopped).", true, std::nullopt}));
    harness.onStrand(*session, [&] {
        EXPECT_EQ(session->summary(AmbrelProtocol::AccessLevel::Full).pendingDecisions, 0);
        const DecisionState cancelled{DecisionState::Cancelled{}};
        for (const auto& item : session->items()) {
            if (const auto* approval = std::get_if<TimelineBody::Approval>(&item.body.value)) {
                EXPECT_EQ(approval->item.state, cancelled);
            } else if (const auto* question = std::get_if<TimelineBody::Question>(&item.body.value)) {
                EXPECT_EQ(question->item.state, cancelled);
            } else if (const auto* tool = std::get_if<TimelineBody::Tool>(&item.body.value)) {
                // The tool call carries the approval's result as display text, while the approval
                // itself holds it as a state.
                EXPECT_EQ(tool->item.decision, "Cancelled");
            }
        }
    });
}

} // namespace

} // namespace AgentSessionStopTests
