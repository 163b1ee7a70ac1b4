/*
 * Exercises the automatic return of a project's files from the Proxy to the Client once the
 * sessions that marked the project have stopped. Each test binds the project with pending session
 * ids, then reports session states or calls the workflow directly; the checks read the pending
 * list, the status and error lines, the suspended sessions and the gateway's log. A pending
 * session known to be running holds the pull back. Success clears the marks, while failure keeps
 * them and suspends the sessions, until one is seen running again or a retry of the sync succeeds.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/App/AppModelTestAccess.hpp"
#include "Ambrel/Sync/ProjectSynchronizerTestAccess.hpp"
#include "AsyncTestSupport.hpp"
#include "CommandOutput.hpp"
#include "RemoteTaskHarness.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace RemoteTaskWorkflowPullBackTests {

using namespace RemoteTaskHarness;
using Ambrel::App::AppModelTestAccess;
using SyncHarness::refusalOf;
using TestSupport::writeFile;
using Code = RPCErrorInfo::Code;

namespace {

// Status line of a finished automatic pull-back. A sync the user retries ends with a different
// sentence, so the two ways can be told apart.
constexpr const char* complete = "Sync complete \u00b7 Code is available on this Mac.";

} // namespace

TEST(RemoteTaskWorkflowPullBack, PullsAProjectBackOnceWhenAllItsSessionsHaveStopped)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        rig.bindProject({"session-a", "session-b"});
        // This file exists on the Proxy alone and has to arrive here. README.md is equal on both
        // sides with no baseline recorded, which has to count as agreement and not as a conflict.
        writeFile(rig.remote() / "src" / "made-on-proxy.c", "int made;\n");
        writeFile(rig.local() / "README.md", "same\n");
        writeFile(rig.remote() / "README.md", "same\n");
        AppModelTestAccess::remoteTasks(model).failedAutoPulls.set({"session-b"});

        // B goes first because a pending session the model has not been told of does not hold a
        // pull back. With A first, its Idle state would make A due by itself and start a run
        // before B is known to be running.
        co_await rig.report(summaryOf("session-b", SessionStatus::Running));
        co_await rig.report(summaryOf("session-a", SessionStatus::Idle));
        co_await rig.settle();
        // A has stopped, but B still works in the same folder, so no sync operation goes out and A
        // keeps its mark along with B.
        EXPECT_TRUE(rig.gateway->operations().empty());
        EXPECT_EQ(rig.pendingSessions(), (std::vector<std::string>{"session-a", "session-b"}));
        // Seen running, B is no longer suspended.
        EXPECT_TRUE(model.remoteTasks().failedAutoPulls.get().empty());

        co_await rig.report(summaryOf("session-b", SessionStatus::Idle));
        co_await rig.settle();
        // One two-way sync: its manifest request and its confirmation.
        EXPECT_EQ(rig.count(Operation::Manifest), 2u);
        EXPECT_TRUE(rig.pendingSessions().empty());
        // The one run settles both sessions, so both get the line, though B's report alone set it
        // off.
        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-a"), complete);
        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-b"), complete);
        EXPECT_FALSE(model.remoteTasks().remoteAutoSyncTask.get());
        // diff prints nothing and succeeds when the trees are equal, which leaves "same" as the
        // whole output. A difference would print its own lines and keep echo from running.
        EXPECT_EQ(TestSupport::commandOutput(
                      "diff -r '" + rig.local().string() + "' '" + rig.remote().string() + "' && echo same"),
            "same\n");
        co_await rig.fixture.shutDownSessions();
    });
}

TEST(RemoteTaskWorkflowPullBack, ASessionRunningAgainDuringThePullKeepsItsMarkAndEveryEntryPointWaits)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        rig.bindProject({"session-a", "session-b"});
        writeFile(rig.remote() / "result.txt", "done\n");
        // Has to be in place before the report that starts the pull. It stops the run at its first
        // manifest request, so the busy state lasts for as long as the checks below need it.
        SyncLatch latch(rig.fixture.harness.main, *rig.gateway, Operation::Manifest);

        // B is pending but not listed yet: A alone is due.
        co_await rig.report(summaryOf("session-a", SessionStatus::Idle));
        // Past this wait the run is known to be under way; without it the checks could come before
        // the sync has begun.
        co_await rig.fixture.onMain(latch.entered->wait());
        EXPECT_TRUE(model.remoteTaskWorkflow().isRemoteSyncBusy());
        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-a"),
            "Task finished \u00b7 Syncing directory to this Mac\u2026");

        // start makes an awaitable that does nothing until it is awaited. Send and rewind are
        // wrapped in a coroutine because their own calls give a result while the table holds
        // awaitable<void>. The wrappers read their captures through the stored functions, so the
        // table has to live until each call is over.
        struct Case {
            const char* name;
            std::function<asio::awaitable<void>()> start;
            const char* sentence;
        };
        const auto idle = summaryOf("session-a", SessionStatus::Idle);
        const Case cases[] = {
            {"prepare", [&] { return model.remoteTaskWorkflow().prepareRemoteProject(rig.local()); },
                "Wait for current synchronization to finish."},
            {"start",
                [&] {
                    return model.remoteTaskWorkflow().startRemoteTask(
                        std::nullopt, std::string(projectID), "claude", PromptInput{}, std::nullopt, {});
                },
                "Wait for the current directory synchronization to finish."},
            {"send",
                [&]() -> asio::awaitable<void> {
                    auto sending = model.remoteTaskWorkflow().sendRemoteMessage(idle, PromptInput{});
                    co_await std::move(sending);
                },
                "Wait for directory synchronization to finish."},
            {"rewind",
                [&]() -> asio::awaitable<void> {
                    co_await model.remoteTaskWorkflow().rewindRemoteSession(idle, "item-1", false, std::nullopt, "op-1");
                },
                "Wait for directory synchronization to finish before editing."},
        };
        // No SCOPED_TRACE: its trace is per thread, and the coroutine resumes on another one.
        for (const Case& row : cases) {
            // All four refusals carry the code Unavailable and differ in their sentence, so
            // comparing the whole error shows which entry point answered. A refused call also has
            // to leave the preparing flag down, or the next task would seem to be under way
            // already.
            auto refused = refusalOf(row.start());
            EXPECT_EQ(co_await rig.fixture.onMain(std::move(refused)), RPCErrorInfo(Code::Unavailable, row.sentence))
                << row.name;
            EXPECT_FALSE(model.remoteTasks().preparingRemoteTask.get()) << row.name;
        }

        // B starts again on the Proxy while its project is being pulled back.
        co_await rig.report(summaryOf("session-b", SessionStatus::Running));
        // The latch is used on the main strand, so the release goes there too. The lambda has a
        // name because a coroutine made from it reads the captures through the closure, which has
        // to outlive the awaitable.
        auto releasing = [&]() -> asio::awaitable<void> {
            latch.released->succeed(true);
            co_return;
        };
        co_await rig.fixture.onMain(releasing());
        co_await rig.settle();

        // The run began with A alone due, and B was seen running before it ended. Its end clears
        // A's mark and leaves B's, without which nothing would bring back what B writes from now
        // on.
        EXPECT_EQ(rig.pendingSessions(), std::vector<std::string>{"session-b"});
        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-a"), complete);
        EXPECT_FALSE(model.remoteTasks().remoteTaskStatus.get().contains("session-b"));
        EXPECT_EQ(TestSupport::readFile(rig.local() / "result.txt"), "done\n");
        // Keeps the loop below from passing on an empty log. rfind with position 0 is a test for
        // the prefix: sync operations alone are in the log, so the four refused calls sent no
        // session request.
        EXPECT_TRUE(rig.workflowLog().size() > 0);
        for (const std::string& entry : rig.workflowLog())
            EXPECT_EQ(entry.rfind("project.sync ", 0), 0u) << entry;

        // Once B stops, its later work comes back in a new run.
        writeFile(rig.remote() / "later.txt", "later\n");
        // The latch's answer is still installed but already released, so this second run goes
        // through it without stopping.
        co_await rig.report(summaryOf("session-b", SessionStatus::Idle));
        co_await rig.settle();
        EXPECT_TRUE(rig.pendingSessions().empty());
        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-b"), complete);
        EXPECT_EQ(TestSupport::readFile(rig.local() / "later.txt"), "later\n");
        co_await rig.fixture.shutDownSessions();
    });
}

TEST(RemoteTaskWorkflowPullBack, AFailedPullSuspendsEveryPendingSessionOfTheProject)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        rig.bindProject({"session-a", "session-b"});
        // Both sides changed the same file since the last sync.
        writeFile(rig.local() / "clash.txt", "here\n");
        writeFile(rig.remote() / "clash.txt", "there\n");
        // list is a copy, so the change counts once the whole list is set again. The baseline
        // entry is a default state that matches neither file, which makes both sides count as
        // changed and leaves the sync no side to prefer.
        auto list = rig.synchronizer().bindings().get();
        list[0].baseline["clash.txt"] = AmbrelProtocol::SyncFileState{};
        ProjectSynchronizerTestAccess::bindings(rig.synchronizer()).set(list);

        co_await rig.report(summaryOf("session-a", SessionStatus::Idle));
        co_await rig.settle();
        const std::string stopped
            = "Directory sync stopped. Resolve the issue and retry; conflicting files are not overwritten.";
        // B was not reported, yet it is pending in the same project, so the failure covers it as
        // well. No co_await stands in the loop, so the trace stays on its thread.
        for (const char* session : {"session-a", "session-b"}) {
            SCOPED_TRACE(session);
            EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at(session), stopped);
            // The session's error line is the synchronizer's own error, word for word.
            EXPECT_EQ(
                model.remoteTasks().remoteTaskErrors.get().at(session), rig.synchronizer().error().get().value_or(""));
        }
        EXPECT_EQ(model.remoteTasks().failedAutoPulls.get(), (std::set<std::string>{"session-a", "session-b"}));
        // The marks outlive the failure; they are what a later run or retry goes by to bring the
        // work back.
        EXPECT_EQ(rig.pendingSessions(), (std::vector<std::string>{"session-a", "session-b"}));

        // Not retried by itself.
        const auto sent = rig.gateway->calls.size();
        co_await rig.report(summaryOf("session-b", SessionStatus::Idle));
        co_await rig.settle();
        EXPECT_EQ(rig.gateway->calls.size(), sent);
        co_await rig.fixture.shutDownSessions();
    });
}

TEST(RemoteTaskWorkflowPullBack, RetryingTheSyncRecordsItsFailureOrSettlesTheSession)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        rig.bindProject({"session-a"});
        writeFile(rig.local() / "clash.txt", "here\n");
        writeFile(rig.remote() / "clash.txt", "there\n");
        auto list = rig.synchronizer().bindings().get();
        list[0].baseline["clash.txt"] = AmbrelProtocol::SyncFileState{};
        ProjectSynchronizerTestAccess::bindings(rig.synchronizer()).set(list);
        // Starts from the state a failed automatic pull leaves: the session suspended, with an
        // error line. session-a is not reported in this test, so what changes below comes from the
        // retries.
        AppModelTestAccess::remoteTasks(model).failedAutoPulls.set({"session-a"});
        AppModelTestAccess::remoteTasks(model).remoteTaskErrors.set({{"session-a", "The pull-back failed."}});

        // A binding that is gone fails with the synchronizer's own sentence.
        auto missing = refusalOf(model.remoteTaskWorkflow().retryRemoteSync("session-a", "no-such-binding"));
        const auto refusal = co_await rig.fixture.onMain(std::move(missing));
        EXPECT_TRUE(refusal.has_value());
        // The message thrown to the caller is also the one recorded, in place of the earlier line.
        // With no refusal the comparison would be against an empty string and fail as well.
        EXPECT_EQ(model.remoteTasks().remoteTaskErrors.get().at("session-a"), refusal ? refusal->message : "");

        // Still in conflict: the new sentence replaces the old, nothing else changes.
        auto clashing = refusalOf(model.remoteTaskWorkflow().retryRemoteSync("session-a", "binding-1"));
        co_await rig.fixture.onMain(std::move(clashing));
        // The fallback "-" stands for a synchronizer without an error, so that this case cannot
        // pass as an empty line on both sides.
        EXPECT_EQ(
            model.remoteTasks().remoteTaskErrors.get().at("session-a"), rig.synchronizer().error().get().value_or("-"));
        EXPECT_EQ(model.remoteTasks().failedAutoPulls.get(), std::set<std::string>{"session-a"});

        // Equal content on both sides ends the conflict without a choice between them. The call is
        // awaited without refusalOf, so a failure would leave the test body as an exception.
        writeFile(rig.local() / "clash.txt", "there\n");
        co_await rig.fixture.onMain(model.remoteTaskWorkflow().retryRemoteSync("session-a", "binding-1"));
        EXPECT_FALSE(model.remoteTasks().remoteTaskErrors.get().contains("session-a"));
        EXPECT_TRUE(model.remoteTasks().failedAutoPulls.get().empty());
        EXPECT_EQ(model.remoteTasks().remoteTaskStatus.get().at("session-a"),
            "Two-way sync complete. Ready to send; no message was replayed.");
        co_await rig.settle();
        co_await rig.fixture.shutDownSessions();
    });
}

TEST(RemoteTaskWorkflowPullBack, NothingIsPulledBackWithoutTheProxysRecordAndNoUnboundSessionIsMarked)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture rig(executor);
        AppModel& model = rig.model;
        rig.bindProject({"session-a"});
        // The model's state is set directly, without events, and the body does not suspend, so no
        // other work of the main strand comes between the steps.
        auto checking = [&]() -> asio::awaitable<void> {
            AppModelTestAccess::summaries(model).set({summaryOf("session-a", SessionStatus::Idle)});
            AppModelTestAccess::remoteHost(model).set(std::nullopt);
            // The session is pending and Idle, so it would be due; the Proxy's host record is the
            // one thing taken away, and without it no run may start.
            model.remoteTaskWorkflow().scheduleRemoteAutoSync();
            EXPECT_FALSE(model.remoteTasks().remoteAutoSyncTask.get());
            // A session of a project without a binding is never marked.
            model.remoteTaskWorkflow().updateRemoteSessionSync(summaryOf("session-z", SessionStatus::Running, "unbound"));
            // Marking session-z has no binding to write to, and the list of the bound project must
            // not take it up instead.
            EXPECT_EQ(rig.pendingSessions(), std::vector<std::string>{"session-a"});
            co_return;
        };
        co_await rig.fixture.onMain(checking());
        // Neither the scheduling nor the update of the unbound session reached the Proxy, not even
        // with a status request.
        EXPECT_TRUE(rig.gateway->calls.empty());
        co_await rig.fixture.shutDownSessions();
    });
}

} // namespace RemoteTaskWorkflowPullBackTests
