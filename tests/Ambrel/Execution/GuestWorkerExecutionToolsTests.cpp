// Tool calls, turn control and code operations of an execution, against the fake component of
// tests/fixtures/execution, with the waits that tests sit out scaled down.
#include "Ambrel/Execution/GuestWorkerExecution.hpp"

#include "ACP/JSONRPCError.hpp"
#include "AmbrelClient/ProjectSync/FolderProjectSyncStore.hpp"
#include "AsyncTestSupport.hpp"
#include "ExecutionHarness.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace GuestWorkerExecutionToolsTests {

using namespace TestSupport::Execution;
using AmbrelProtocol::AccessLevel;
using Foundation::JSONValue;
using namespace std::chrono_literals;

// Outcomes are compared as whole strings, so this marker has to match what outcomeOf gives for
// work that ends without an error, and has to differ from the messages below. Those are expected
// word for word, so a reworded message in the execution must be changed here too.
const std::string noFailure = "(no failure)";
const std::string turnStopped = "The previous turn was stopped.";
const std::string stopInProgress = "A stop is in progress.";
const std::string accessRevoked = "Project execution access was revoked.";
// This is what later calls on a closed execution get. The call during which the component fell
// silent gets the disconnected text instead, so the two tell the first failure from its aftermath.
const std::string leaseExpired
    = "The execution lease expired. Start a new session. Commands will not be replayed or redirected.";
const std::string disconnected
    = "Project execution disconnected or timed out. Execution will not switch to another environment.";
const std::string notSettled = "Previous tool calls have not settled. No replacement was started.";
const std::string unconfirmed = "Could not confirm that the previous commands stopped.";
const std::string toolsRunning = "Project tools are still running.";
const std::string restoreNeedsStop = "Stop the previous task before restoring code.";

// The component confirms every stop unless a test says otherwise.
const nlohmann::json confirmedStop = {{"stop_turn", {{"stopped", true}}}};

// Notes the length of every wait, so that a call shows which time-out it ran under.
class RecordingWaitClock final : public Platform::WaitClock {
public:
    // Wraps a timer of the real boot clock, so waits take their true time and the clock merely
    // listens. That is why the tests shorten the timings themselves.
    std::unique_ptr<Platform::WaitTimer> makeTimer(asio::any_io_executor executor) override
    {
        return std::make_unique<Timer>(Platform::bootWaitClock()->makeTimer(std::move(executor)), log_);
    }

    // Looks for an exact length. The answer tells time-outs apart only while no other wait of the
    // same execution happens to have that length.
    bool waited(std::chrono::nanoseconds delay) const
    {
        // Timers may add to the log from another thread while a test reads it, so both sides take
        // the mutex.
        const std::lock_guard lock(log_->mutex);
        return std::find(log_->delays.begin(), log_->delays.end(), delay) != log_->delays.end();
    }

private:
    // Held through a shared pointer by the clock and by each timer it made, so a timer that
    // outlives the clock still has a log to write to.
    struct Log {
        std::mutex mutex;
        std::vector<std::chrono::nanoseconds> delays;
    };

    class Timer final : public Platform::WaitTimer {
    public:
        Timer(std::unique_ptr<Platform::WaitTimer> inner, std::shared_ptr<Log> log)
            : inner_(std::move(inner))
            , log_(std::move(log))
        {
        }
        asio::awaitable<bool> wait(Duration delay) override
        {
            {
                // The inner scope releases the mutex before the coroutine suspends. Held across
                // the co_await, it would block other timers for the whole wait and might be
                // unlocked on a different thread, which a std::mutex forbids.
                const std::lock_guard lock(log_->mutex);
                // Noted before the wait begins, so a wait that is cancelled early is in the log as
                // well: an entry shows that a time-out was set, not that it ran out.
                log_->delays.push_back(delay);
            }
            co_return co_await inner_->wait(delay);
        }
        void cancel() override { inner_->cancel(); }

    private:
        std::unique_ptr<Platform::WaitTimer> inner_;
        std::shared_ptr<Log> log_;
    };

    std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

// A hundredth of the tool time-outs that calls wait out.
void scaleTimings(Harness& host)
{
    // The two values differ on purpose for the check of recorded waits: 1200 ms can only point to
    // the iOS limit and 850 ms to the command limit, as long as both stay distinct.
    host.services.timing.iosTool = 1200ms;
    host.services.timing.execTool = 850ms;
}

// The methods the component received, in order (no launch lines, no end of input).
std::vector<std::string> methodsReceived(const Harness& host)
{
    std::vector<std::string> methods;
    // Whatever is not filtered out here counts as a method name. If the fake component starts to
    // log another kind of line, it must be excluded too, or the exact lists that tests compare
    // with will no longer match.
    for (const std::string& line : host.componentLog())
        if (!line.starts_with("argv ") && !line.starts_with("env ") && line != "exit")
            methods.push_back(line);
    return methods;
}

// Searches the whole log of the harness, so it says neither when a method arrived nor which of
// several executions sent it.
bool received(const Harness& host, const std::string& method)
{
    const std::vector<std::string> methods = methodsReceived(host);
    return std::find(methods.begin(), methods.end(), method) != methods.end();
}

// Both parameters are references held by a coroutine that starts when awaited. Await the call in
// the expression that makes it: a temporary string passed as the method is gone after that
// expression.
asio::awaitable<bool> eventuallyReceived(const Harness& host, const std::string& method)
{
    auto receiving = eventually([&host, method] { return received(host, method); });
    co_return co_await std::move(receiving);
}

// The error message the work ends with, the JSON-RPC error's after "rpc: ", or noFailure.
template <typename T>
asio::awaitable<std::string> outcomeOf(asio::awaitable<T> work)
{
    try {
        // The scripted error "Nonzero." of vm_exec shows the two ways out: a JSON-RPC error
        // arrives here as an exception and becomes "rpc: Nonzero.", while other failures come back
        // from failureOf as a value and keep their bare message.
        auto failing = failureOf(std::move(work));
        co_return messageOf(co_await std::move(failing));
    } catch (const ACP::JSONRPCError& error) {
        co_return "rpc: " + error.message();
    }
}

// Work that goes on while the test does: started at once, its outcome read later.
class Background {
public:
    // The work is detached: destroying the object neither cancels it nor waits for it. A test that
    // needs the work finished has to await outcome() before it closes the execution.
    template <typename T>
    Background(asio::any_io_executor executor, asio::awaitable<T> work)
    {
        // Shared with the spawned coroutine, because that coroutine may set the outcome after this
        // object is gone.
        auto promise = std::make_shared<std::promise<std::string>>();
        outcome_ = promise->get_future().share();
        // The lambda captures nothing and gets the work and the promise as parameters. Parameters
        // are moved into the coroutine's own frame, whereas captures would stay in the temporary
        // closure, which is destroyed as soon as this statement ends.
        asio::co_spawn(
            executor,
            [](asio::awaitable<T> work, std::shared_ptr<std::promise<std::string>> promise) -> asio::awaitable<void> {
                auto ending = outcomeOf(std::move(work));
                promise->set_value(co_await std::move(ending));
            }(std::move(work), promise),
            asio::detached);
    }

    // The outcome once the work has ended; "(still running)" when it has not within seconds.
    asio::awaitable<std::string> outcome() const
    {
        // Polls with a zero wait instead of blocking in get(). A blocked thread could be the very
        // one that the background work needs to finish. The predicate uses this object, which must
        // therefore live until the wait is over.
        auto ending = eventually([this] { return outcome_.wait_for(0s) == std::future_status::ready; });
        if (!co_await std::move(ending))
            co_return "(still running)";
        co_return outcome_.get();
    }

private:
    // A shared future, since get() on a plain one empties it and could not be called from a const
    // method.
    std::shared_future<std::string> outcome_;
};

// Tests read this after refusals, time-outs and errors as well as successes, because a call that
// stayed counted would make later resumes fail with the stop-in-progress message.
asio::awaitable<std::int64_t> activeCalls(const std::shared_ptr<GuestWorkerExecution>& execution)
{
    const GuestWorkerExecution::TurnState state = co_await execution->turnState();
    co_return state.activeCalls;
}

asio::awaitable<bool> isPaused(const std::shared_ptr<GuestWorkerExecution>& execution)
{
    const GuestWorkerExecution::TurnState state = co_await execution->turnState();
    co_return state.paused;
}

asio::awaitable<std::string> callOutcome(
    const std::shared_ptr<GuestWorkerExecution>& execution, std::string tool, JSONValue arguments = JSONValue::object({}))
{
    auto calling = outcomeOf(execution->callTool(std::move(tool), std::move(arguments)));
    co_return co_await std::move(calling);
}

// Each row gets a fresh harness and makes two calls: the row's tool, then vm_identity. The second
// one shows whether the first failure was confined to its call or ended the execution.
TEST(GuestWorkerExecutionTools, EachToolTravelsUnderItsMethodAndTimeOutAndOnlyWhenAdmitted)
{
    // The defaults describe a plain admitted call: Interact access, no script, no stop, no failure
    // in either call. A row names just what departs from that.
    struct Row {
        std::string tool;
        AccessLevel access = AccessLevel::Interact;
        nlohmann::json script = nlohmann::json::object();
        bool stoppedBefore = false;
        std::string failure = noFailure;
        // Methods logged up to the end of the first call. An empty list means that the call was
        // refused without a component being asked anything.
        std::vector<std::string> received = {};
        // Set for a call that waits out its time-out.
        std::chrono::nanoseconds GuestWorkerExecution::Timing::*timeout = nullptr;
        // Of a "vm_identity" call afterwards.
        std::string nextFailure = noFailure;
    };
    // The lists show where each refusal falls. vm_identity logs identity twice, once for the start
    // and once for the tool itself. "shell" is turned down after the start, so one identity is
    // logged. vm_write_file under View access and vm_read_file after a stop are turned down before
    // it, so nothing is logged. The silent tools reach the component, time out and leave the lease
    // expired.
    const std::vector<Row> rows{
        {.tool = "vm_identity", .received = {"identity", "identity"}},
        {.tool = "ios_simulator", .script = {{"silent", {"ios_simulator"}}}, .failure = disconnected,
            .received = {"identity", "ios_simulator"}, .timeout = &GuestWorkerExecution::Timing::iosTool,
            .nextFailure = leaseExpired},
        {.tool = "vm_exec", .script = {{"silent", {"vm_exec"}}}, .failure = disconnected,
            .received = {"identity", "vm_exec"}, .timeout = &GuestWorkerExecution::Timing::execTool,
            .nextFailure = leaseExpired},
        {.tool = "files_read", .access = AccessLevel::View, .received = {"identity", "files_read"}},
        {.tool = "vm_write_file", .access = AccessLevel::View, .failure = accessRevoked},
        {.tool = "shell", .failure = "Non-VM tools are disabled.", .received = {"identity"}},
        {.tool = "vm_read_file", .stoppedBefore = true, .failure = turnStopped, .nextFailure = turnStopped},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tool);
        TestSupport::runToEnd([&row](asio::any_io_executor executor) -> asio::awaitable<void> {
            Harness host(executor);
            scaleTimings(host);
            const auto clock = std::make_shared<RecordingWaitClock>();
            host.services.clock = clock;
            host.control(row.script);
            const auto execution = host.workspaceExecution();
            // Changed after the execution exists, so the refusal of vm_write_file shows that
            // access is judged when the call is made and not when the execution is created.
            host.changePolicy([&row](auto& policy) { policy.defaultAccess = row.access; });
            if (row.stoppedBefore)
                co_await execution->stopTurn();
            EXPECT_EQ(co_await callOutcome(execution, row.tool), row.failure);
            // Compared before the second call, which would add an identity of its own.
            EXPECT_EQ(methodsReceived(host), row.received);
            if (row.timeout) {
                // The row holds a pointer to a member of Timing, so the expected length is read
                // from the scaled timings of this harness: 1200 ms for ios_simulator, 850 ms for
                // vm_exec.
                EXPECT_TRUE(clock->waited(host.services.timing.*row.timeout));
            }
            // After a time-out this gives the expired lease, and after a stop the stopped turn. A
            // refusal for access or for an unknown tool leaves the execution usable.
            EXPECT_EQ(co_await callOutcome(execution, "vm_identity"), row.nextFailure);
            EXPECT_EQ(co_await activeCalls(execution), 0);
            co_await execution->close();
        });
    }
}

TEST(GuestWorkerExecutionTools, TheIdentityToolAnswersWithTheComponentsIdentity)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        const auto execution = host.workspaceExecution();
        auto identifying = execution->callTool(std::string("vm_identity"), JSONValue::object({}));
        const JSONValue identity = co_await std::move(identifying);
        EXPECT_EQ(identity["environment"], JSONValue("proxy-workspace"));
        const JSONValue arguments = JSONValue::object({{"command", "ls"}, {"timeoutSeconds", 5}});
        auto running = execution->callTool(std::string("vm_exec"), arguments);
        const JSONValue echoed = co_await std::move(running);
        // The fake component sends the request's params back, so equality shows that the arguments
        // arrive as they were passed, with nothing added or lost.
        EXPECT_EQ(echoed["params"], arguments);
        co_await execution->close();
    });
}

// The store's marks come in enter and leave pairs around the work. The test checks that a pair is
// closed after an error too, and that work whose enter mark is refused does not start.
TEST(GuestWorkerExecutionTools, WorkspaceCallsAndCodeOperationsHoldTheFolderWhileTheyRun)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        host.control({{"errors", {{"vm_exec", {{"code", 1}, {"message", "Nonzero."}}}}},
            {"results", {{"code_snapshot", {{"tree", "T1"}}}}}});
        const auto execution = host.workspaceExecution();
        const std::string root = host.root().string();
        EXPECT_EQ(co_await callOutcome(execution, "vm_read_file"), noFailure);
        EXPECT_EQ(co_await callOutcome(execution, "vm_exec"), "rpc: Nonzero.");
        // The second pair belongs to the vm_exec that failed. Without its leave mark the folder
        // would stay held after every command that ends in an error.
        EXPECT_EQ(host.store->marks(), (std::vector<std::string>{"enter tool " + root, "leave tool " + root,
                                           "enter tool " + root, "leave tool " + root}));

        // From here the store turns down enter marks that match the given text. The call must end
        // with the sync message before its method is sent to the component.
        host.store->refuse({"enter tool"});
        EXPECT_EQ(co_await callOutcome(execution, "vm_toolchain"), syncInProgress);
        EXPECT_FALSE(received(host, "vm_toolchain"));
        host.store->refuse({"enter code"});
        EXPECT_EQ(co_await outcomeOf(execution->snapshotCode()), syncInProgress);
        EXPECT_FALSE(received(host, "code_snapshot"));
        host.store->refuse({});
        // Still the four marks of the first two calls: a refused enter adds no mark, and no leave
        // may follow it, since nothing was entered.
        EXPECT_EQ(host.store->marks().size(), 4u);

        EXPECT_EQ(co_await execution->snapshotCode(), "T1");
        const std::vector<std::string> marks = host.store->marks();
        EXPECT_EQ(std::vector<std::string>(marks.end() - 2, marks.end()),
            (std::vector<std::string>{"enter code " + root, "leave code " + root}));

        // A new script replaces the earlier one, so the scripted vm_exec error is gone and the
        // delayed call below ends without a failure.
        host.control({{"delays", {{"vm_exec", 0.5}}}});
        const Background running(executor, execution->callTool("vm_exec", JSONValue::object({})));
        EXPECT_TRUE(co_await eventuallyReceived(host, "vm_exec"));
        // A running tool call of the same execution makes the snapshot fail instead of wait, so
        // the recorded tree cannot catch a command halfway through its changes.
        EXPECT_EQ(co_await outcomeOf(execution->snapshotCode()), toolsRunning);
        EXPECT_EQ(co_await running.outcome(), noFailure);
        EXPECT_EQ(co_await activeCalls(execution), 0);
        co_await execution->close();
    });
}

// The counterpart of the workspace test: the same vm_read_file succeeds, yet the store hears
// nothing of it.
TEST(GuestWorkerExecutionTools, AnExecutionInAMachineTakesNoWorkspaceMark)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        const auto execution = host.vmExecution();
        EXPECT_EQ(co_await callOutcome(execution, "vm_read_file"), noFailure);
        EXPECT_TRUE(host.store->marks().empty());
        co_await execution->close();
    });
}

// No stop answer is scripted here, and the stop still succeeds: without a component there is
// nobody to confirm it. Once a component runs, the same lack of an answer closes the execution.
TEST(GuestWorkerExecutionTools, AStopBeforeAnyLaunchOnlyPauses)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        const auto execution = host.workspaceExecution();
        co_await execution->stopTurn();
        EXPECT_TRUE(co_await isPaused(execution));
        EXPECT_TRUE(host.componentLog().empty()) << "nothing launched, nothing sent";
        co_await execution->close();
    });
}

TEST(GuestWorkerExecutionTools, AStopWaitsForTheCallsOfItsTurnUpToItsLimit)
{
    struct Row {
        std::string name;
        double callSeconds;
        std::string stop;
    };
    // A tenth of the real times: a call that ends 3 s after the stop, one that runs past the
    // 12 s limit.
    const std::vector<Row> rows{{"settles", 0.3, noFailure}, {"runs on", 2.0, notSettled}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::runToEnd([&row](asio::any_io_executor executor) -> asio::awaitable<void> {
            Harness host(executor);
            // With this limit the 0.3 s call settles in time, while the 2.0 s call is still
            // running when the stop gives up.
            host.services.timing.settleLimit = 1200ms;
            host.control({{"results", confirmedStop}, {"delays", {{"vm_exec", row.callSeconds}}}});
            const auto execution = host.workspaceExecution();
            const Background call(executor, execution->callTool("vm_exec", JSONValue::object({})));
            // The stop has to come after the command reached the component. A call that is still
            // starting would be refused and leave nothing to settle.
            EXPECT_TRUE(co_await eventuallyReceived(host, "vm_exec"));
            EXPECT_EQ(co_await outcomeOf(execution->stopTurn()), row.stop);
            // A stop that gave up leaves the overdue call counted, so a resume cannot start new
            // work beside it.
            EXPECT_EQ(co_await activeCalls(execution), row.stop == noFailure ? 0 : 1);
            // True in both rows: the pause stands even if the stop itself fails.
            EXPECT_TRUE(co_await isPaused(execution));
            EXPECT_EQ(co_await call.outcome(), noFailure) << "a stop never cuts a call short";
            // Running out of patience with a call does not close the execution, unlike a stop that
            // the component fails to confirm.
            EXPECT_EQ(host.expiries, 0);
            co_await execution->close();
        });
    }
}

TEST(GuestWorkerExecutionTools, AStopThatIsNotConfirmedClosesTheExecution)
{
    // Only the boolean true confirms a stop. A missing field, false and the string "yes" all count
    // as unconfirmed, since commands might still be running.
    for (const nlohmann::json& answer : {nlohmann::json::object(), nlohmann::json{{"stopped", false}},
             nlohmann::json{{"stopped", "yes"}}}) {
        SCOPED_TRACE(answer.dump());
        TestSupport::runToEnd([&answer](asio::any_io_executor executor) -> asio::awaitable<void> {
            Harness host(executor);
            host.control({{"results", {{"stop_turn", answer}}}});
            const auto execution = host.workspaceExecution();
            // Launches the component first, because a stop before a launch asks for no
            // confirmation.
            co_await execution->start();
            EXPECT_EQ(co_await outcomeOf(execution->stopTurn()), unconfirmed);
            EXPECT_EQ(host.expiries, 1);
            EXPECT_EQ(co_await outcomeOf(execution->verifyAccess()), leaseExpired);
            // The test makes no close() call: the failed stop must end the component's process by
            // itself.
            EXPECT_TRUE(co_await host.componentExited());
        });
    }
}

// The slow identity answer keeps the call in its starting phase for half a second. The stop lands
// in that gap, so the call has to look at the turn again after the start and before it sends its
// command.
TEST(GuestWorkerExecutionTools, ACallStillStartingWhenTheStopComesIsRefused)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        host.control({{"results", confirmedStop}, {"delays", {{"identity", 0.5}}}});
        const auto execution = host.workspaceExecution();
        const Background call(executor, execution->callTool("vm_exec", JSONValue::object({})));
        EXPECT_TRUE(co_await eventuallyReceived(host, "identity"));
        co_await execution->stopTurn();
        EXPECT_EQ(co_await call.outcome(), turnStopped);
        EXPECT_FALSE(received(host, "vm_exec"));
        EXPECT_EQ(co_await activeCalls(execution), 0);
        co_await execution->close();
    });
}

TEST(GuestWorkerExecutionTools, AResumeWaitsForNoCallAndNoStop)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        host.control({{"results", confirmedStop}, {"delays", {{"vm_exec", 0.5}}}});
        const auto execution = host.workspaceExecution();

        // A call still counted active.
        const Background call(executor, execution->callTool("vm_exec", JSONValue::object({})));
        EXPECT_TRUE(co_await eventuallyReceived(host, "vm_exec"));
        // Refused on the execution's side: the next check shows that the component was not even
        // asked.
        EXPECT_EQ(co_await outcomeOf(execution->resumeTurn()), stopInProgress);
        EXPECT_FALSE(received(host, "resume_turn"));
        EXPECT_EQ(co_await call.outcome(), noFailure);

        // A stop while the resume waits for the component.
        co_await execution->stopTurn();
        // The stop answer is given again because this script replaces the previous one. Without it
        // the next stop would go unconfirmed and close the execution.
        host.control({{"results", confirmedStop}, {"delays", {{"resume_turn", 0.5}}}});
        const Background resume(executor, execution->resumeTurn());
        EXPECT_TRUE(co_await eventuallyReceived(host, "resume_turn"));
        co_await execution->stopTurn();
        // The later stop wins. Although the component answers the resume, it must not lift a pause
        // that was set while it was waiting.
        EXPECT_EQ(co_await resume.outcome(), stopInProgress);
        EXPECT_TRUE(co_await isPaused(execution));
        EXPECT_EQ(co_await callOutcome(execution, "vm_read_file"), turnStopped);

        // Two stops in a row, then one resume.
        co_await execution->stopTurn();
        // Stops do not add up: a single resume ends the pause, however many stops came before.
        co_await execution->resumeTurn();
        EXPECT_FALSE(co_await isPaused(execution));
        EXPECT_EQ(co_await callOutcome(execution, "vm_read_file"), noFailure);
        EXPECT_EQ(host.expiries, 0);
        co_await execution->close();
    });
}

TEST(GuestWorkerExecutionTools, AStopDuringACommandLeavesTheExecutionOpen)
{
    // On several threads: the call, the stop and the component's answers meet on different ones.
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        host.control({{"results", confirmedStop}, {"delays", {{"vm_exec", 0.3}}}});
        const auto execution = host.vmExecution();
        const Background call(executor, execution->callTool("vm_exec", JSONValue::object({{"command", "sleep 1"}})));
        EXPECT_TRUE(co_await eventuallyReceived(host, "vm_exec"));
        co_await execution->stopTurn();
        EXPECT_EQ(co_await call.outcome(), noFailure);
        co_await execution->resumeTurn();
        EXPECT_EQ(co_await callOutcome(execution, "vm_exec"), noFailure);
        EXPECT_EQ(co_await activeCalls(execution), 0);
        EXPECT_EQ(host.expiries, 0);
        co_await execution->close();
        EXPECT_TRUE(co_await host.componentExited());
    });
}

// The permission to restore lasts from a stop to the next resume. The test walks through it:
// refused at first, allowed after a stop, refused after the resume, allowed after another stop.
TEST(GuestWorkerExecutionTools, ARestoreNeedsAStopAndNoResumeSince)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        host.control({{"results", {{"stop_turn", {{"stopped", true}}}, {"code_restore", {{"backup", "B1"}}}}}});
        const auto execution = host.workspaceExecution();
        EXPECT_EQ(co_await outcomeOf(execution->restoreCode("T1")), restoreNeedsStop);
        co_await execution->start();
        co_await execution->stopTurn();
        EXPECT_EQ(co_await execution->restoreCode("T1"), std::optional<std::string>("B1"));
        co_await execution->resumeTurn();
        EXPECT_EQ(co_await outcomeOf(execution->restoreCode("T1")), restoreNeedsStop);
        const std::vector<std::string> methods = methodsReceived(host);
        // Of the three attempts so far only the middle one was allowed. A count of one shows that
        // the refused ones did not reach the component.
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "code_restore"), 1);

        // A restore whose component names no backup.
        host.control({{"results", confirmedStop}});
        // The resume above ended the earlier permission, so this restore needs a stop of its own.
        co_await execution->stopTurn();
        // A missing backup name is an empty result and not an error: the restore itself went
        // through.
        EXPECT_EQ(co_await execution->restoreCode("T1"), std::nullopt);
        co_await execution->close();
    });
}

TEST(GuestWorkerExecutionTools, ASnapshotNeedsATreeNamedByAString)
{
    struct Row {
        nlohmann::json answer;
        std::string outcome;
    };
    const std::vector<Row> rows{{{{"tree", "T9"}}, noFailure}, {{{"tree", 5}}, "Code snapshot missing."},
        {nlohmann::json::object(), "Code snapshot missing."}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer.dump());
        TestSupport::runToEnd([&row](asio::any_io_executor executor) -> asio::awaitable<void> {
            Harness host(executor);
            host.control({{"results", {{"code_snapshot", row.answer}}}});
            const auto execution = host.vmExecution();
            EXPECT_EQ(co_await outcomeOf(execution->snapshotCode()), row.outcome);
            // A malformed snapshot answer fails that operation alone and leaves the execution
            // open.
            EXPECT_EQ(host.expiries, 0);
            co_await execution->close();
        });
    }
}

// Access is checked again once the component has answered. The half-second delay leaves room to
// lower the policy to View in between, and the tree that was already made must not be handed out.
TEST(GuestWorkerExecutionTools, ASnapshotWhoseAccessIsRevokedMeanwhileIsDropped)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        host.control({{"results", {{"code_snapshot", {{"tree", "T1"}}}}}, {"delays", {{"code_snapshot", 0.5}}}});
        const auto execution = host.workspaceExecution();
        const Background snapshot(executor, execution->snapshotCode());
        EXPECT_TRUE(co_await eventuallyReceived(host, "code_snapshot"));
        host.changePolicy([](auto& policy) { policy.defaultAccess = AccessLevel::View; });
        EXPECT_EQ(co_await snapshot.outcome(), accessRevoked);
        const std::string root = host.root().string();
        // The leave mark is there although the snapshot was dropped, so the folder is not left
        // held.
        EXPECT_EQ(host.store->marks(), (std::vector<std::string>{"enter code " + root, "leave code " + root}));
        co_await execution->close();
    });
}

TEST(GuestWorkerExecutionTools, FinishingIOSJobsFailsOnlyWhenJobsHadToStop)
{
    const std::string incomplete = "The agent finished before its iOS operation completed. Pending iOS jobs were "
                                   "stopped; this turn is incomplete. Inspect the previous job result and retry only "
                                   "when explicitly requested.";
    struct Row {
        nlohmann::json answer;
        std::string outcome;
    };
    // An empty list and a missing field both mean that no job had to be stopped. The braces around
    // "job-1" make a JSON array of one string, which is the case that must report an incomplete
    // turn.
    const std::vector<Row> rows{{{{"stopped", nlohmann::json::array()}}, noFailure},
        {nlohmann::json::object(), noFailure}, {{{"stopped", {"job-1"}}}, incomplete}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer.dump());
        TestSupport::runToEnd([&row](asio::any_io_executor executor) -> asio::awaitable<void> {
            Harness host(executor);
            host.control({{"results", {{"ios_finish_turn", row.answer}}}});
            const auto execution = host.workspaceExecution();
            // Before a launch this returns without failing and without starting a component just
            // to ask it.
            co_await execution->finishIOSJobs();
            EXPECT_TRUE(host.componentLog().empty()) << "nothing to finish before a launch";
            co_await execution->start();
            EXPECT_EQ(co_await outcomeOf(execution->finishIOSJobs()), row.outcome);
            EXPECT_TRUE(received(host, "ios_finish_turn"));
            co_await execution->close();
        });
    }
}

// Sessions that share a workspace folder take their turns at once, each a snapshot, a tool call
// that writes a file and a snapshot again, on several threads and the real component: the
// folder's gates make them wait for each other, never fail.
TEST(GuestWorkerExecutionTools, TenTurnsInOneWorkspaceAtOnceAllEndAndTheirSnapshotsRestore)
{
    constexpr std::size_t sessions = 10;
    struct Trees {
        std::string start;
        std::string end;
    };
    // Declared outside the coroutine so that it outlives every turn. Each turn writes only the
    // element of its own index, which is why the threads need no lock.
    std::vector<Trees> trees(sessions);
    TestSupport::runOnThreads(4, [&trees](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        host.installRealComponent();
        // Ten components start at once on a machine that may be busy: the test is about the
        // gates, so the component's own limits must not end it.
        host.services.timing.startIdentity = 60s;
        host.services.timing.heartbeatIdentity = 60s;
        host.services.timing.heartbeatInterval = 30s;
        host.services.timing.login = 60s;
        host.services.timing.probe = 60s;
        host.services.timing.otherTool = 60s;
        // One real store for the ten executions, in place of the harness's fake. They can wait for
        // each other only through gates they share, so it is set before the first execution is
        // made.
        host.services.syncStore = std::make_shared<AmbrelClient::FolderProjectSyncStore>(executor,
            AmbrelClient::FolderProjectSyncOptions{.stagingFolder = host.folder(), .backupsFolder = host.folder() / "backups"});
        std::vector<std::shared_ptr<GuestWorkerExecution>> executions;
        for (std::size_t index = 0; index < sessions; ++index)
            executions.push_back(host.workspaceExecution("app"));

        using Outcomes = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
        // The concurrent kind of channel, since turns send from several threads. Its capacity
        // equals the number of sessions, so a turn can hand in its outcome without waiting for a
        // receiver.
        Outcomes outcomes(executor, sessions);
        // The lambda has captures and is a coroutine, so the closure must outlive every turn it
        // starts. It stays in this coroutine's frame, and the loop that receives the outcomes
        // keeps that frame from ending first.
        auto turn = [&trees, &outcomes](std::shared_ptr<GuestWorkerExecution> execution,
                        std::size_t index) -> asio::awaitable<void> {
            std::string outcome = noFailure;
            // Errors become text here. One that got out would skip the send below, and the
            // receiving loop would wait for an outcome that does not come.
            try {
                co_await execution->resumeTurn();
                trees[index].start = co_await execution->snapshotCode();
                const std::string name = "turn-" + std::to_string(index) + ".txt";
                const JSONValue arguments
                    = JSONValue::object({{"path", name}, {"content", "turn 1 of session " + std::to_string(index)}});
                co_await execution->callTool("vm_write_file", arguments);
                trees[index].end = co_await execution->snapshotCode();
            } catch (const RPCErrorInfo& error) {
                outcome = error.message;
            } catch (const std::exception& error) {
                outcome = error.what();
            }
            // Placed after the try block because co_await is not allowed inside a catch handler.
            co_await outcomes.async_send(boost::system::error_code{}, outcome, asio::use_awaitable);
        };
        // Each turn runs on a strand of its own: its steps keep their order while different turns
        // truly overlap on the four threads.
        for (std::size_t index = 0; index < sessions; ++index)
            asio::co_spawn(asio::make_strand(executor), turn(executions[index], index), asio::detached);
        // Outcomes arrive in the order in which the turns end, so a failure here does not tell
        // which session it belongs to.
        for (std::size_t index = 0; index < sessions; ++index)
            EXPECT_EQ(co_await outcomes.async_receive(asio::use_awaitable), noFailure);

        for (std::size_t index = 0; index < sessions; ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(TestSupport::readFile(host.root() / ("turn-" + std::to_string(index) + ".txt")),
                "turn 1 of session " + std::to_string(index));
            // Both strings start out empty, so the lengths also show that each session received
            // its two snapshots.
            EXPECT_EQ(trees[index].start.size(), 40u);
            EXPECT_EQ(trees[index].end.size(), 40u);
        }
        // The first session's next turn changes its file; rewinding to the end of its first
        // turn brings the file back.
        const std::shared_ptr<GuestWorkerExecution>& first = executions.front();
        const JSONValue later = JSONValue::object({{"path", "turn-0.txt"}, {"content", "later"}});
        co_await first->callTool("vm_write_file", later);
        // Required by the restore, which is refused unless the turn was stopped and not resumed
        // since.
        co_await first->stopTurn();
        co_await first->restoreCode(trees[0].end);
        // Only this session's file is checked. Its end snapshot was taken after its own write, but
        // which of the other files that tree holds depends on how the turns interleaved.
        EXPECT_EQ(TestSupport::readFile(host.root() / "turn-0.txt"), "turn 1 of session 0");
        for (const auto& execution : executions)
            co_await execution->close();
    });
}

// A tool call that waits for another session's snapshot ends at once when its own turn stops,
// holding nothing.
TEST(GuestWorkerExecutionTools, AStopEndsAToolCallThatWaitsForTheFolder)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness host(executor);
        // Kept in a variable of its own type as well, because the end of the test calls the store
        // directly.
        const auto store = std::make_shared<AmbrelClient::FolderProjectSyncStore>(executor,
            AmbrelClient::FolderProjectSyncOptions{.stagingFolder = host.folder(), .backupsFolder = host.folder() / "backups"});
        host.services.syncStore = store;
        // The snapshot outlasts the stop's patience: a stop that waited for the call would fail.
        host.services.timing.settleLimit = 500ms;
        nlohmann::json results = confirmedStop;
        results["code_snapshot"] = {{"tree", "T1"}};
        // The snapshot takes 2 s and the stop waits at most 500 ms, so the stop can succeed only
        // if the waiting call gives up by itself.
        host.control({{"results", results}, {"delays", {{"code_snapshot", 2}}}});
        const auto snapshotting = host.workspaceExecution();
        const auto calling = host.workspaceExecution();
        // Started beforehand so that the call gets past its start and on to the wait for the
        // folder. Otherwise the stop might catch it while starting, which is a different case with
        // the same message.
        co_await calling->start();
        const Background snapshot(executor, snapshotting->snapshotCode());
        // Once the component has the request, the other session holds the folder, and the call
        // below has to queue behind it.
        EXPECT_TRUE(co_await eventuallyReceived(host, "code_snapshot"));
        const Background call(executor, calling->callTool("vm_read_file", JSONValue::object({})));
        asio::steady_timer look(executor);
        // A waiting call sends nothing, so the component's log cannot show that it has begun. Its
        // count does: a call is active before it gets the folder. The loop looks every millisecond
        // and gives up after 1000 looks, so a call that does not start cannot hang the test.
        for (int attempt = 0; attempt < 1000 && co_await activeCalls(calling) == 0; ++attempt) {
            look.expires_after(1ms);
            co_await look.async_wait(asio::use_awaitable);
        }
        co_await calling->stopTurn();
        EXPECT_EQ(co_await call.outcome(), turnStopped);
        // The stop concerns its own execution alone: the other session's snapshot carries on to
        // its end.
        EXPECT_EQ(co_await snapshot.outcome(), noFailure);
        EXPECT_FALSE(received(host, "vm_read_file"));
        // Takes and releases the folder the way a Git reader would, to find out whether the
        // stopped call left a hold behind. The closure keeps its own copies of the store and the
        // path, and its name keeps it alive while the coroutine runs.
        auto reading = [store, root = host.root()]() -> asio::awaitable<std::int64_t> {
            store->beginGit(root);
            store->endGit(root);
            co_return 0;
        };
        // Run on the store's strand, so that the probe does not overlap with other work the store
        // does there.
        EXPECT_EQ(co_await Platform::onStrand(store->strand(), reading()), 0) << "the folder is free again";
        co_await snapshotting->close();
        co_await calling->close();
    });
}

} // namespace GuestWorkerExecutionToolsTests
