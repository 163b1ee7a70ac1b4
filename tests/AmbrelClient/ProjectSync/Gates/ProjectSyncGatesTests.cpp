/*
 * Exercises the gates that decide which work may use a project root at a given moment: tool calls,
 * execution starts, snapshots, Git synchronization and pending uploads. One table of scripts
 * drives a rig on a single-threaded context with a hand-moved wait clock, so the order of
 * admissions, refusals and departures can be compared line by line as a log. A second test runs
 * the waiting entry from several threads and counts overlaps. The remaining tests call the
 * non-waiting begin, end and require methods directly, covering counting, root identity and the
 * expiry of idle uploads.
 */
#include "AmbrelClient/ProjectSync/ProjectSyncGates.hpp"

#include "AmbrelClient/ProjectSync/ProjectSyncTestSupport.hpp"
#include "AsyncTestSupport.hpp"
#include "ManualWaitClock.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ProjectSyncGatesTests {

using namespace AmbrelClient;
using namespace ProjectSyncTestSupport;

namespace {

// Compared word for word with the message the gates produce. This sentence is expected while Git,
// a snapshot or an upload holds the root; the next one is expected while tool calls do.
const std::string inProgress = "Project synchronization is in progress. Finish or cancel it before running tools.";
const std::string toolsRunning = "Project tools are running. Wait before Git synchronization.";

// Builds an upload entry in which only the root, the staging file and the last activity vary.
// `touched` is in seconds on the scale of the gates' clock, so `clock.time - 601` means idle for
// 601 seconds.
ProjectSyncGates::Transfer transferTo(const std::filesystem::path& root, const std::filesystem::path& staging,
                                      double touched)
{
    return {.root = root, .path = "file.txt", .desired = {std::string(64, '0'), 1, false}, .temporary = staging,
        .touched = touched};
}

// The gates on a strand of a context that the test runs until nothing is left to do, with
// waits on a clock that moves only when the test says. Each entry runs as a task of its own,
// named by the test; what becomes of it lands in `log`.
struct GateRig {
    // Starts `name`'s entry; returns once it has entered, been refused or begun to wait.
    void enter(const std::string& name, WorkspaceWork work, std::filesystem::path root = "/projects/app")
    {
        // Captures nothing and takes everything as parameters: the coroutine frame keeps its
        // parameters, whereas captures would live in this local closure, which is gone once
        // `enter` returns while the coroutine may still be waiting. The rig is held by reference
        // and must outlive the wait.
        auto entering = [](GateRig& rig, std::string name, WorkspaceWork work, std::filesystem::path root,
                            std::shared_ptr<ProjectSyncWaitCancellation> cancellation) -> asio::awaitable<void> {
            // An entry that is still waiting writes no line, so a wait shows in the log only by
            // the place of its later "in". Refusal and cancellation are told apart by exception
            // type; other exceptions go on to `rethrow`.
            try {
                co_await rig.gates.enter(work, root, std::move(cancellation));
                rig.log.push_back(name + " in");
            } catch (const AmbrelProtocol::RPCErrorInfo& refusal) {
                rig.log.push_back(name + " refused: " + refusal.message);
            } catch (const boost::system::system_error&) {
                rig.log.push_back(name + " cancelled");
            }
        };
        // Entering again under the same name replaces the earlier cancellation, so `cancel`
        // reaches only the latest entry of that name.
        cancellations[name] = std::make_shared<ProjectSyncWaitCancellation>();
        asio::co_spawn(strand, entering(*this, name, work, std::move(root), cancellations[name]), rethrow);
        settle();
    }

    void leave(const std::string& name, WorkspaceWork work, std::filesystem::path root = "/projects/app")
    {
        // Runs on the strand like the entries, so the gates and the log are not touched from two
        // places at once. The expected logs put "out" before the next "in", which holds only if
        // `leave` does not resume a waiter before it returns.
        asio::post(strand, [this, name, work, root] {
            gates.leave(work, root);
            log.push_back(name + " out");
        });
        settle();
    }

    void cancel(const std::string& name)
    {
        // The name must have been entered before: for an unknown one the map would insert a null
        // pointer, which the posted handler would then dereference.
        asio::post(strand, [cancellation = cancellations[name]] { cancellation->cancel(); });
        settle();
    }

    void advance(std::chrono::nanoseconds by)
    {
        // Moving the clock only makes waits due; the coroutines they belong to continue in
        // `settle`.
        waits->advance(by);
        settle();
    }

    void settle()
    {
        // A context that ran out of work counts as stopped, and `poll` would then return without
        // running the newly posted handlers. `poll` does not block, so entries still waiting
        // simply stay suspended.
        context.restart();
        context.poll();
    }

    // Completion handler of the spawned entries. An exception thrown here leaves through
    // `context.poll()` and so fails the test that called the rig.
    static void rethrow(std::exception_ptr failure)
    {
        if (failure)
            std::rethrow_exception(failure);
    }

    // The order of declaration matters: the strand is made from the context, and the gates are
    // initialised from `clock` and `waits`, so those must be constructed first.
    asio::io_context context;
    Platform::Strand strand = asio::make_strand(context.get_executor());
    FakeClock clock;
    std::shared_ptr<TestSupport::ManualWaitClock> waits = std::make_shared<TestSupport::ManualWaitClock>();
    // Two separate times are in play: `clock` dates the uploads, while `waits` measures how long
    // an entry has queued, here for at most one minute.
    ProjectSyncGates gates{clock, {waits, std::chrono::minutes(1)}};
    std::map<std::string, std::shared_ptr<ProjectSyncWaitCancellation>> cancellations;
    std::vector<std::string> log;
};

} // namespace

TEST(ProjectSyncGates, TurnsWaitForEachOtherAndUserSynchronizationIsRefused)
{
    using Work = WorkspaceWork;
    const std::string root = "/projects/app";
    // Calls the gates directly instead of through the strand, which works because `settle` has
    // returned and no handler is running. A successful begin is ended at once so that it cannot
    // affect later steps; a refused one has nothing to end.
    const auto beginGit = [root](GateRig& rig) {
        const auto refusal = errorOf([&] { rig.gates.beginGit(root); });
        rig.log.push_back("git " + (refusal ? "refused: " + refusal->message : std::string("in")));
        if (!refusal)
            rig.gates.endGit(root);
    };
    // `expected` is the complete log, so an entry admitted too early, too late or not at all makes
    // the comparison fail.
    struct Case {
        const char* name;
        std::function<void(GateRig&)> script;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a snapshot during a tool call waits and runs after it",
            [](GateRig& rig) {
                rig.enter("tool", Work::ToolCall);
                rig.enter("code", Work::CodeOperation);
                rig.leave("tool", Work::ToolCall);
                rig.leave("code", Work::CodeOperation);
            },
            {"tool in", "tool out", "code in", "code out"}},
        {"a tool call and a start during a snapshot wait for it",
            [](GateRig& rig) {
                // Both waiters come in together once the snapshot leaves. The start has no
                // matching `leave`, yet the checks after the script find the root free: an
                // admitted start holds nothing.
                rig.enter("code", Work::CodeOperation);
                rig.enter("tool", Work::ToolCall);
                rig.enter("start", Work::ExecutionStart);
                rig.leave("code", Work::CodeOperation);
                rig.leave("tool", Work::ToolCall);
            },
            {"code in", "code out", "tool in", "start in", "tool out"}},
        {"a snapshot waiting behind a busy root goes before the tool calls that came after it",
            [](GateRig& rig) {
                // Tool calls can share a root, but "tool 2" still queues because "code" is ahead
                // of it. Without that order a steady stream of tool calls could keep a snapshot
                // waiting until its time ran out.
                rig.enter("tool 1", Work::ToolCall);
                rig.enter("code", Work::CodeOperation);
                rig.enter("tool 2", Work::ToolCall);
                rig.enter("start", Work::ExecutionStart);
                rig.leave("tool 1", Work::ToolCall);
                rig.leave("code", Work::CodeOperation);
                rig.leave("tool 2", Work::ToolCall);
            },
            {"tool 1 in", "tool 1 out", "code in", "code out", "tool 2 in", "start in", "tool 2 out"}},
        {"snapshots of one root take turns; other roots are free",
            [](GateRig& rig) {
                // "other in" comes before "code 1 out" because its root has a queue of its own,
                // while "code 2" gets in only after "code 1" has left.
                rig.enter("code 1", Work::CodeOperation);
                rig.enter("code 2", Work::CodeOperation);
                rig.enter("other", Work::CodeOperation, "/projects/other");
                rig.leave("code 1", Work::CodeOperation);
                rig.leave("other", Work::CodeOperation, "/projects/other");
                rig.leave("code 2", Work::CodeOperation);
            },
            {"code 1 in", "other in", "code 1 out", "code 2 in", "other out", "code 2 out"}},
        {"a Git history synchronisation during a tool call or a snapshot is refused",
            [&](GateRig& rig) {
                // Git does not queue: it is refused on the spot, and the sentence depends on the
                // holder, a tool call or a snapshot. The last attempt finds the root free.
                rig.enter("tool", Work::ToolCall);
                beginGit(rig);
                rig.leave("tool", Work::ToolCall);
                rig.enter("code", Work::CodeOperation);
                beginGit(rig);
                rig.leave("code", Work::CodeOperation);
                beginGit(rig);
            },
            {"tool in", "git refused: " + toolsRunning, "tool out", "code in", "git refused: " + inProgress,
                "code out", "git in"}},
        {"a running Git history synchronisation refuses the turns' work at once",
            [root](GateRig& rig) {
                // The three refusals are logged before `endGit`. Behind a snapshot the same work
                // would queue, so the gates must tell the two holders apart.
                rig.gates.beginGit(root);
                rig.enter("start", Work::ExecutionStart);
                rig.enter("tool", Work::ToolCall);
                rig.enter("code", Work::CodeOperation);
                rig.gates.endGit(root);
            },
            {"start refused: " + inProgress, "tool refused: " + inProgress, "code refused: " + inProgress}},
        {"a pending upload refuses the turns' work and Git at once",
            [&](GateRig& rig) {
                // Dated now, so the expiry sweep leaves it alone. The staging file does not exist;
                // the entry alone blocks the root.
                rig.gates.transfers().emplace("1", transferTo(root, "/nonexistent/ambrel-sync-1", rig.clock.now()));
                rig.enter("tool", Work::ToolCall);
                rig.enter("code", Work::CodeOperation);
                beginGit(rig);
                rig.gates.transfers().clear();
            },
            {"tool refused: " + inProgress, "code refused: " + inProgress, "git refused: " + inProgress}},
        {"a cancelled wait holds nothing and lets the work behind it move up",
            [](GateRig& rig) {
                // Cancelling "code" lets "tool 2" in beside "tool 1", hence "tool 2 in" before
                // "tool 1 out". Later "tool 3" queues behind "code 2", and its cancellation leaves
                // "code 2" in place to enter when "tool 2" leaves.
                rig.enter("tool 1", Work::ToolCall);
                rig.enter("code", Work::CodeOperation);
                rig.enter("tool 2", Work::ToolCall);
                rig.cancel("code");
                rig.leave("tool 1", Work::ToolCall);
                rig.enter("code 2", Work::CodeOperation);
                rig.enter("tool 3", Work::ToolCall);
                rig.cancel("tool 3");
                rig.leave("tool 2", Work::ToolCall);
                rig.leave("code 2", Work::CodeOperation);
            },
            {"tool 1 in", "code cancelled", "tool 2 in", "tool 1 out", "tool 3 cancelled", "tool 2 out", "code 2 in",
                "code 2 out"}},
        {"a wait that runs out is refused with the sentence of what holds the root",
            [](GateRig& rig) {
                // The two steps add up to the limit, 59 s + 1 s = 60 s, while the tool call still
                // holds the root. The second half swaps the roles, so the refusal carries the
                // other sentence.
                rig.enter("tool", Work::ToolCall);
                rig.enter("code", Work::CodeOperation);
                rig.advance(std::chrono::seconds(59));
                rig.advance(std::chrono::seconds(1));
                rig.leave("tool", Work::ToolCall);
                rig.enter("code 2", Work::CodeOperation);
                rig.enter("tool 2", Work::ToolCall);
                rig.advance(std::chrono::minutes(1));
                rig.leave("code 2", Work::CodeOperation);
            },
            {"tool in", "code refused: " + toolsRunning, "tool out", "code 2 in", "tool 2 refused: " + inProgress,
                "code 2 out"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        GateRig rig;
        testCase.script(rig);
        EXPECT_EQ(rig.log, testCase.expected);
        for (const std::string& folder : {root, std::string("/projects/other")}) {
            EXPECT_EQ(rig.gates.runningExecutions(folder), 0);
            EXPECT_FALSE(rig.gates.isGitRunning(folder));
            EXPECT_EQ(rig.gates.waitingWork(folder), 0u);
        }
        // Succeeds only if no tool call, snapshot or upload remains. It sets the Git mark itself
        // and therefore has to follow the `isGitRunning` check.
        EXPECT_EQ(errorOf([&] { rig.gates.beginGit(root); }), std::nullopt) << "something was left behind";
    }
}

// Turns of many sessions on threads of their own share one root. Some stop while they wait; none may see a tool call beside a snapshot, and nothing may
// be left held or queued.
TEST(ProjectSyncGates, TurnsOnManyThreadsNeverOverlapAndLeaveNothingBehind)
{
    const std::filesystem::path root = "/projects/app";
    FakeClock clock;
    // Atomic because the workers run on strands of their own and may count at the same time.
    struct Tally {
        std::atomic<int> overlaps = 0;
        std::atomic<int> entered = 0;
        std::atomic<int> failures = 0;
    } tally;
    // Created inside the coroutine below but owned here, so the final checks can still read it
    // after the threads are done.
    std::unique_ptr<ProjectSyncGates> gates;
    // Holds the root for the work once admitted, and notes a tool call beside a snapshot.
    auto attempt = [](ProjectSyncGates& gates, Tally& tally, std::shared_ptr<bool> held, WorkspaceWork work,
                       std::filesystem::path root,
                       std::shared_ptr<ProjectSyncWaitCancellation> cancellation) -> asio::awaitable<void> {
        // A cancelled wait ends with `held` still false. A refusal has another type, passes
        // through and is counted as a failure of the worker.
        try {
            co_await gates.enter(work, root, std::move(cancellation));
        } catch (const boost::system::system_error&) {
            co_return; // Cancelled.
        }
        *held = true;
        // Nothing suspends between admission and this check, so on the strand it sees the state in
        // which the work was let in. A snapshot looks for running executions, a tool call for the
        // Git mark; a start is not counted.
        const bool overlapping = work == WorkspaceWork::CodeOperation ? gates.runningExecutions(root) != 0
                                                                      : work == WorkspaceWork::ToolCall && gates.isGitRunning(root);
        if (overlapping)
            ++tally.overlaps;
    };
    auto leaving = [](ProjectSyncGates& gates, WorkspaceWork work, std::filesystem::path root) -> asio::awaitable<void> {
        gates.leave(work, root);
        co_return;
    };
    // Reads `attempt` and `leaving` from its closure while it runs, so the closure must outlive
    // the workers; as a local of the test it does, provided `runOnThreads` waits for them.
    auto turns = [attempt, leaving](ProjectSyncGates& gates, Platform::Strand strand, Tally& tally, unsigned seed,
                     std::filesystem::path root) -> asio::awaitable<void> {
        // Seeds run from 1 to 8 and give each worker its own sequence. Seed 0 would be treated as
        // 1 by this generator and repeat another worker's turns.
        std::minstd_rand random(seed);
        asio::steady_timer patience(co_await asio::this_coro::executor);
        for (int turn = 0; turn < 150; ++turn) {
            // Relies on 0, 1 and 2 each being a valid kind of work.
            const auto work = static_cast<WorkspaceWork>(random() % 3);
            const auto held = std::make_shared<bool>(false);
            // A turn that stops while it waits, after a moment of random length.
            const auto cancellation = std::make_shared<ProjectSyncWaitCancellation>();
            patience.expires_after(std::chrono::microseconds(random() % 400));
            // The error code is ignored, so the handler also runs when `patience.cancel()` aborts
            // the timer. A cancellation may thus arrive after admission, and must then change
            // nothing.
            patience.async_wait([strand, cancellation](boost::system::error_code) {
                asio::post(strand, [cancellation] { cancellation->cancel(); });
            });
            auto entering = attempt(gates, tally, held, work, root, cancellation);
            co_await Platform::onStrand(strand, std::move(entering));
            patience.cancel();
            // Cancelled while waiting: nothing is held, so a `leave` here would have no entry to
            // match.
            if (!*held)
                continue;
            ++tally.entered;
            // Yields to the executor, giving other workers a chance to reach the gates while this
            // one is inside.
            co_await asio::post(asio::use_awaitable); // Holds the root a moment.
            auto left = leaving(gates, work, root);
            co_await Platform::onStrand(strand, std::move(left));
        }
    };
    TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        // The workers hold the strand, which thus ends before the context.
        const Platform::Strand strand = asio::make_strand(executor);
        gates = std::make_unique<ProjectSyncGates>(clock);
        for (unsigned worker = 0; worker < 8; ++worker)
            asio::co_spawn(asio::make_strand(executor), turns(*gates, strand, tally, worker + 1, root),
                [&tally](std::exception_ptr failure) {
                    if (failure)
                        ++tally.failures;
                });
        co_return;
    });
    EXPECT_EQ(tally.failures, 0);
    EXPECT_EQ(tally.overlaps, 0);
    // Guards the overlap check: if every wait had been cancelled, zero overlaps would prove
    // nothing.
    EXPECT_GT(tally.entered, 0);
    EXPECT_EQ(gates->runningExecutions(root), 0);
    EXPECT_FALSE(gates->isGitRunning(root));
    EXPECT_EQ(gates->waitingWork(root), 0u);
    EXPECT_EQ(errorOf([&] { gates->beginGit(root); }), std::nullopt);
}

TEST(ProjectSyncGates, ToolCallsAndTheGitMarkKeepEachOtherOut)
{
    FakeClock clock;
    ProjectSyncGates gates(clock);
    const std::filesystem::path root = "/projects/app";

    // Executions are counted, not flagged: two begins and one end leave 1, and that is still
    // enough to refuse Git.
    gates.beginExecution(root);
    gates.beginExecution(root);
    gates.endExecution(root);
    EXPECT_EQ(gates.runningExecutions(root), 1);
    EXPECT_EQ(errorOf([&] { gates.beginGit(root); }), unavailable(toolsRunning));
    EXPECT_FALSE(gates.isGitRunning(root)) << "a refused begin changes nothing";
    gates.endExecution(root);
    EXPECT_EQ(gates.runningExecutions(root), 0);

    gates.beginGit(root);
    EXPECT_TRUE(gates.isGitRunning(root));
    // The Git mark does not nest; a second begin is refused just like a tool call.
    EXPECT_EQ(errorOf([&] { gates.beginGit(root); }), unavailable(inProgress));
    EXPECT_EQ(errorOf([&] { gates.beginExecution(root); }), unavailable(inProgress));
    EXPECT_EQ(errorOf([&] { gates.requireAvailable(root); }), unavailable(inProgress));
    // The refused `beginExecution` must not have raised the count, or Git would stay blocked with
    // no end to match it.
    EXPECT_EQ(gates.runningExecutions(root), 0);
    gates.beginExecution("/projects/other"); // Other roots stay free.
    gates.endGit(root);
    gates.beginExecution(root);
    EXPECT_EQ(gates.runningExecutions(root), 1);
}

TEST(ProjectSyncGates, EndsWithoutABeginChangeNothing)
{
    FakeClock clock;
    ProjectSyncGates gates(clock);
    // The unmatched end must not take the count to -1, where a later begin would bring it only to
    // 0 and hide a running tool call. The closing `beginGit` would throw if anything were held.
    gates.endExecution("/projects/app");
    gates.endGit("/projects/app");
    EXPECT_EQ(gates.runningExecutions("/projects/app"), 0);
    gates.beginGit("/projects/app");
}

TEST(ProjectSyncGates, RootsAreTheirPathTextExactly)
{
    FakeClock clock;
    ProjectSyncGates gates(clock);
    gates.beginGit("/projects/app");
    // Neither call throws although Git holds "/projects/app": a trailing slash or a "." makes
    // another root. Callers must therefore use one spelling throughout for the gates to exclude
    // each other.
    gates.beginExecution("/projects/app/");
    gates.beginExecution("/projects/./app");
}

TEST(ProjectSyncGates, APendingUploadRefusesItsRootOnly)
{
    TestSupport::TemporaryFolder folder;
    FakeClock clock;
    ProjectSyncGates gates(clock);
    const std::filesystem::path staging = folder.path() / "ambrel-sync-1";
    writeFile(staging, "x");
    gates.transfers().emplace("1", transferTo("/projects/a", staging, clock.now()));

    EXPECT_EQ(errorOf([&] { gates.beginExecution("/projects/a"); }), unavailable(inProgress));
    EXPECT_EQ(errorOf([&] { gates.requireAvailable("/projects/a"); }), unavailable(inProgress));
    EXPECT_EQ(errorOf([&] { gates.beginGit("/projects/a"); }), unavailable(inProgress));
    // Begins without an expectation are checks too: a refusal would throw and fail the test.
    gates.beginExecution("/projects/b");
    gates.beginGit("/projects/c");
    EXPECT_EQ(gates.runningExecutions("/projects/a"), 0);
    EXPECT_FALSE(gates.isGitRunning("/projects/a"));
}

TEST(ProjectSyncGates, SweepsUploadsIdleForMoreThanTenMinutes)
{
    TestSupport::TemporaryFolder folder;
    FakeClock clock;
    ProjectSyncGates gates(clock);
    const auto staging = [&](const char* name) { return folder.path() / name; };
    writeFile(staging("kept"), "x");
    writeFile(staging("expired"), "x");
    // A staging file the system has cleared already, and one that cannot be deleted.
    std::filesystem::create_directories(staging("undeletable") / "inside");
    // The limit is strict: idle for exactly 600 s stays, 600.5 s goes. The missing file and the
    // non-empty directory check that trouble with deleting does not keep an entry alive.
    gates.transfers().emplace("kept", transferTo("/projects/a", staging("kept"), clock.time - 600));
    gates.transfers().emplace("expired", transferTo("/projects/b", staging("expired"), clock.time - 600.5));
    gates.transfers().emplace("gone", transferTo("/projects/c", staging("gone"), clock.time - 601));
    gates.transfers().emplace("stuck", transferTo("/projects/d", staging("undeletable"), clock.time - 700));

    gates.expireTransfers();

    ASSERT_EQ(gates.transfers().size(), 1U);
    EXPECT_TRUE(gates.transfers().contains("kept"));
    EXPECT_TRUE(std::filesystem::exists(staging("kept")));
    EXPECT_FALSE(std::filesystem::exists(staging("expired")));
    // With their entries gone, these roots admit work again, even the one whose staging path could
    // not be removed.
    for (const char* root : {"/projects/b", "/projects/c", "/projects/d"})
        gates.beginExecution(root);

    // The sweep runs in every gate call, on the gates' clock.
    EXPECT_EQ(errorOf([&] { gates.requireAvailable("/projects/a"); }), unavailable(inProgress));
    // Takes "kept" to 600.01 s idle, just past the limit, so `requireAvailable` has to sweep
    // before it checks. The refused call above did not renew the upload's time.
    clock.time += 0.01;
    gates.requireAvailable("/projects/a");
    EXPECT_TRUE(gates.transfers().empty());
    EXPECT_FALSE(std::filesystem::exists(staging("kept")));
}

} // namespace ProjectSyncGatesTests
