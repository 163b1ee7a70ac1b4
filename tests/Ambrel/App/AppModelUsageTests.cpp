/*
 * Checks how the model refreshes and announces plan usage, holds a sleep assertion while turns
 * run, and orders the steps of its shutdown. Recording services go into the model through the
 * fixture's hooks, and the test keeps its own share of each to read what was called. Model work is
 * started through fixture.onMain, and turns through the strand of their session. Where work goes
 * on in the background, the tests wait for a condition or move a manual clock before they compare.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/App/AppModelTestAccess.hpp"
#include "Ambrel/Dispatch/HostController.hpp"
#include "Ambrel/Schedule/UsageService.hpp"
#include "Ambrel/Sessions/SessionFileWriters.hpp"
#include "Ambrel/Tunnels/PreviewRunner.hpp"
#include "AmbrelProtocol/ProxyRequestParams.hpp"
#include "AsyncTestSupport.hpp"
#include "ManualWaitClock.hpp"
#include "ModelRelayRig.hpp"
#include "TestSupport.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace AppModelUsageTests {

using namespace ModelHarness;
using AmbrelProtocol::PlanUsage;
using AmbrelProtocol::UsageLimit;
using ModelRelayRig::Rig;
using RoutingHarness::clientA;
using RoutingHarness::phone;

namespace {

// Answers the reports it is given, counting the calls.
class ScriptedUsage : public Ambrel::Schedule::UsageService {
public:
    // Ignores which agents are asked for and the flag, and gives the last scripted answer until
    // another one replaces it.
    asio::awaitable<std::vector<PlanUsage>> reports(std::vector<Agent>, bool) override
    {
        ++calls;
        // Holding a mutex in a coroutine works here because nothing is awaited under it, so the
        // thread that locks it also unlocks it.
        std::lock_guard lock(mutex_);
        co_return next;
    }
    void answer(std::vector<PlanUsage> plans)
    {
        std::lock_guard lock(mutex_);
        next = std::move(plans);
    }

    // Atomic because the waiting conditions read it without the mutex while a refresh may be
    // running on another thread.
    std::atomic<int> calls = 0;

private:
    std::mutex mutex_;
    std::vector<PlanUsage> next;
};

// Hands out the write end of a pipe for each assertion; the read end tells when it closed.
class RecordingInhibitor : public Platform::Desktop::SleepInhibitor {
public:
    // The caller owns the only write end. When it lets go of the descriptor, the pipe hangs up and
    // the kept read end can tell. If the pipe cannot be made, the result is an empty descriptor
    // and no call is recorded.
    Platform::UniqueFd preventIdleSleep(const std::string& who, const std::string& why) override
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return Platform::UniqueFd();
        std::lock_guard lock(mutex_);
        calls.push_back(who + " | " + why);
        readEnds_.emplace_back(ends[0]);
        return Platform::UniqueFd(ends[1]);
    }
    // Whether the assertion taken `index`th was let go.
    bool released(std::size_t index)
    {
        std::lock_guard lock(mutex_);
        // Throws when no assertion with this index was taken, so a wrong index fails the test
        // instead of reading as "not released".
        pollfd watched{readEnds_.at(index).get(), POLLIN, 0};
        // A timeout of 0 makes this a look and not a wait. Nothing is ever written to the pipe, so
        // the hang-up is the one event to expect; poll reports POLLHUP without being asked for it.
        return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLHUP) != 0;
    }

    std::vector<std::string> calls;

private:
    std::mutex mutex_;
    std::vector<Platform::UniqueFd> readEnds_;
};

// The common starting plan. Tests change one field of a copy, so any difference in the outcome
// comes from that field.
PlanUsage basePlan()
{
    PlanUsage plan;
    plan.agentId = "claude";
    plan.agentName = "Claude Code";
    plan.plan = "Max";
    plan.limits = {UsageLimit{"five_hour", "Current session (5 hours)", 12.5, Foundation::Date{1000}, std::nullopt}};
    plan.updatedAt = Foundation::Date{1};
    return plan;
}

} // namespace

// Pins the exact text of a signature, the value by which two reports count as the same for
// devices.
TEST(AppModelUsage, SignaturesHoldWhatDevicesShow)
{
    PlanUsage plan = basePlan();
    plan.limits.push_back(UsageLimit{"seven_day", "Weekly", 3, std::nullopt, std::string("Opus")});
    // The parts are agent id, plan, note and limits, parted by "|". The note is empty here, hence
    // "||". A limit reads id=share:model@reset, so the second one, with a share of 3, "Opus" and
    // no reset time, becomes "seven_day=3:Opus@0".
    EXPECT_EQ(AppModel::planSignature(plan), "claude|Max||five_hour=12.5:@1000,seven_day=3:Opus@0");
    PlanUsage noted;
    noted.agentId = "codex";
    noted.note = "Run a task first";
    // Plans are joined with ";" in their given order. A plan without limits still ends with its
    // "|", and a report without plans gives an empty string.
    EXPECT_EQ(AppModel::usageSignature({plan, noted}), AppModel::planSignature(plan) + ";codex||Run a task first|");
    EXPECT_EQ(AppModel::usageSignature({}), "");
}

// Refreshes from the same base report with one field changed per row and counts the events that
// reach the phone. An event is due only when the changed field is part of the signature.
TEST(AppModelUsage, OnlyAChangeDevicesWouldSeeReachesTheOnlineOnes)
{
    struct Case {
        const char* name;
        std::function<void(PlanUsage&)> change;
        std::size_t events;
    };
    // The read time, the agent's name and a limit's label are not in the signature and send
    // nothing. A share going from 12.5 to 13, or a reset from 1000 to 2000, changes it and sends
    // one event.
    const Case cases[] = {
        {"a new read time", [](PlanUsage& plan) { plan.updatedAt = Foundation::Date{99}; }, 0},
        {"another agent name", [](PlanUsage& plan) { plan.agentName = "Claude"; }, 0},
        {"another label", [](PlanUsage& plan) { plan.limits[0].label = "Session"; }, 0},
        {"another share", [](PlanUsage& plan) { plan.limits[0].percent = 13; }, 1},
        {"another reset", [](PlanUsage& plan) { plan.limits[0].resetsAt = Foundation::Date{2000}; }, 1},
    };
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto usage = std::make_shared<ScriptedUsage>();
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt, {}, {},
            [&](Ambrel::App::AppModelServices& services) { services.usageReports = usage; });
        AppModel& model = *fixture.model;
        Rig rig(executor);
        co_await rig.startWithOrigins(fixture);

        for (const Case& row : cases) {
            // Puts the base report back for each row; otherwise a row would be compared with the
            // plan the row before it left behind.
            Ambrel::App::AppModelTestAccess::usage(model).set(AmbrelProtocol::UsageReport{{basePlan()}});
            PlanUsage changed = basePlan();
            row.change(changed);
            usage->answer({changed});
            // The rig's events pile up over the rows, so each row counts only those added after
            // this point.
            const auto before = rig.proxiedEvents().size();
            co_await fixture.onMain(model.refreshUsage());
            // The events travel on after the refresh returns, so they are counted only once the
            // rig has settled.
            co_await rig.settle(model);
            const auto events = rig.proxiedEvents();
            // A coroutine moves between threads: the case is named in each message.
            EXPECT_EQ(events.size() - before, row.events) << row.name;
            if (row.events > 0) {
                EXPECT_EQ(events.back(), std::string(phone) + " usage") << row.name;
            }
            // Holds for the rows without an event too: the signature decides only what is sent,
            // while the model and its controller keep the full new report.
            EXPECT_TRUE(model.usage().get().plans == std::vector<PlanUsage>{changed}) << row.name;
            EXPECT_TRUE(model.controller()->usage().get().plans == std::vector<PlanUsage>{changed}) << row.name;
        }
        co_await rig.stop();
        co_await fixture.shutDownSessions();
    });
}

TEST(AppModelUsage, AClientWhoseProxyCannotBeReachedShowsNoUsageAndTheError)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Client, ClientExecutionMode::Proxy);
        AppModel& model = *fixture.model;
        // An old report is planted first, so that the empty list below shows it was cleared and
        // not just never filled.
        Ambrel::App::AppModelTestAccess::usage(model).set(AmbrelProtocol::UsageReport{{basePlan()}});
        co_await fixture.onMain(model.refreshUsage());
        EXPECT_TRUE(model.usage().get().plans.empty());
        EXPECT_EQ(model.lastError().get(),
            std::optional<std::string>("Proxy is not connected. Local execution is disabled."));
        co_await fixture.shutDownSessions();
    });
}

// Counts refreshes and pending waits to tell one loop from two, on a clock that moves only when
// the test says so.
TEST(AppModelUsage, StartingTheUsageTaskAgainLeavesOneLoop)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto usage = std::make_shared<ScriptedUsage>();
        const auto clock = std::make_shared<TestSupport::ManualWaitClock>();
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt, {}, {},
            [&](Ambrel::App::AppModelServices& services) {
                services.usageReports = usage;
                services.waitClock = clock;
            });
        // The model comes in as a parameter and not as a capture, so the coroutine's frame holds
        // its own share while it runs.
        auto startTwice = [](std::shared_ptr<AppModel> model) -> asio::awaitable<void> {
            model->startUsageTask();
            model->startUsageTask();
            co_return;
        };
        // The replaced loop may have made its first refresh; it waits no more.
        co_await fixture.onMain(startTwice(fixture.model));
        co_await TestSupport::until([&] { return clock->pendingWaits().size() == 1; });
        // Taken as a base and not as a fixed number, since the replaced loop may or may not have
        // refreshed before it was stopped.
        const int started = usage->calls;
        clock->advance(std::chrono::seconds(300));
        // One interval of 300 s brings one more refresh, and the loop is waiting again. A second
        // loop would add its own refresh and its own wait.
        co_await TestSupport::until([&] { return usage->calls == started + 1 && clock->pendingWaits().size() == 1; });
        // A finished turn's refresh comes 3 s later, beside the loop.
        asio::co_spawn(fixture.harness.main, fixture.model->refreshUsageSoon(), TestSupport::rethrowFailure);
        // Waits until the 3 s wait has been registered before moving the clock; moved too early,
        // the step would pass before that wait began.
        co_await clock->advanceWhenPending(std::chrono::seconds(3));
        co_await TestSupport::until([&] { return usage->calls == started + 2; });
        // Only the loop's wait of 300 s is left, so the extra refresh neither replaced the loop
        // nor started another.
        EXPECT_EQ(clock->pendingWaits(), std::vector<TestSupport::ManualWaitClock::Duration>{std::chrono::seconds(300)});
        // The fixture's share goes first and the clock moves after it, so the loop's wait ends
        // when the fixture no longer holds the model.
        fixture.model.reset();
        clock->advance(std::chrono::seconds(300));
        co_await fixture.shutDownSessions();
    });
}

// Follows the assertion through two overlapping turns and then through a change of the setting in
// the middle of a turn. The inhibitor's list shows how many assertions were taken, and its pipes
// show when each was let go.
TEST(AppModelSleep, TwoRunningTurnsHoldOneAssertionUntilBothEndOrTheSettingIsOff)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        // Each turn runs until the test lets its session go.
        auto released = std::make_shared<Ambrel::Support::Locked<std::set<std::string>>>(std::set<std::string>{});
        const auto inhibitor = std::make_shared<RecordingInhibitor>();
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt, {},
            [released](Ambrel::Sessions::SessionServices& services) {
                // Replaces the real turn with a loop that looks once a millisecond for its
                // session's id in the shared set.
                services.runTurn = [released](Ambrel::Sessions::AgentSession& session, std::string,
                                       AmbrelProtocol::PromptInput) -> asio::awaitable<void> {
                    const std::string id = session.id();
                    asio::steady_timer poll(co_await asio::this_coro::executor);
                    while (!released->get().contains(id)) {
                        poll.expires_after(std::chrono::milliseconds(1));
                        co_await poll.async_wait(asio::use_awaitable);
                    }
                };
            },
            [&](Ambrel::App::AppModelServices& services) { services.sleepInhibitor = inhibitor; });
        AppModel& model = *fixture.model;
        co_await signIn(fixture);
        const auto first = co_await enterOwnedSession(fixture, "s-1", 10);
        const auto second = co_await enterOwnedSession(fixture, "s-2", 20);
        auto startTurn = [](std::shared_ptr<Ambrel::Sessions::AgentSession> session) -> asio::awaitable<void> {
            AmbrelProtocol::PromptInput input;
            input.text = "Work";
            session->startTurn(std::move(input), false);
            co_return;
        };
        auto endTurn = [&](std::shared_ptr<Ambrel::Sessions::AgentSession> session) -> asio::awaitable<void> {
            released->withLock([&](std::set<std::string>& ids) { ids.insert(session->id()); });
            // The state of a turn is read on its session's strand, where the turn was also
            // started.
            auto running = [](std::shared_ptr<Ambrel::Sessions::AgentSession> held) -> asio::awaitable<bool> {
                co_return held->isTurnRunning();
            };
            while (co_await Platform::onStrand(session->strand(), running(session)))
                co_await TestSupport::pauseFor(std::chrono::milliseconds(1));
            // The id is taken out only after the turn has ended. Removed earlier, the turn's loop
            // could miss it and run on; left in, the later turn of the same session would end at
            // once.
            released->withLock([&](std::set<std::string>& ids) { ids.erase(session->id()); });
        };
        auto update = [&]() -> asio::awaitable<bool> {
            co_await fixture.onMain(model.updateSleepAssertion());
            co_return model.holdsSleepAssertion();
        };

        co_await Platform::onStrand(first->strand(), startTurn(first));
        co_await Platform::onStrand(second->strand(), startTurn(second));
        EXPECT_TRUE(co_await update());
        // A second update with nothing changed must keep the held assertion; the recorded calls
        // below still show just one.
        EXPECT_TRUE(co_await update());
        EXPECT_EQ(inhibitor->calls, std::vector<std::string>{"Ambrel | Ambrel agent is working"});
        co_await endTurn(first);
        EXPECT_TRUE(co_await update());
        // The second turn still runs, so the end of the first alone must not close the descriptor.
        EXPECT_FALSE(inhibitor->released(0));
        co_await endTurn(second);
        EXPECT_FALSE(co_await update());
        EXPECT_TRUE(inhibitor->released(0));

        // Turned off, the setting lets go of a held assertion and takes no new one.
        co_await Platform::onStrand(first->strand(), startTurn(first));
        // Takes a new assertion, index 1, since the first one was let go when both turns had
        // ended.
        EXPECT_TRUE(co_await update());
        auto turnOff = [](ModelFixture& held) -> asio::awaitable<void> {
            held.harness.store.setKeepAwakeWhileRunning(false);
            co_return;
        };
        co_await fixture.onMain(turnOff(fixture));
        EXPECT_FALSE(co_await update());
        EXPECT_TRUE(inhibitor->released(1));
        // The turn is still running here, so only the setting keeps a new assertion from being
        // taken, and the count stays at 2.
        EXPECT_FALSE(co_await update());
        EXPECT_EQ(inhibitor->calls.size(), 2u);
        // The setting does not end the turn; the test lets it finish before the sessions are shut
        // down.
        co_await endTurn(first);
        co_await fixture.shutDownSessions();
    });
}

TEST(AppModelShutdown, SavesEverySessionBeforeStoppingThePreviews)
{
    // Notes at each stop whether the session file was written by then.
    class NotingPreviews : public Ambrel::Tunnels::PreviewRunner {
    public:
        NotingPreviews(asio::any_io_executor executor, std::filesystem::path file)
            : strand_(asio::make_strand(executor))
            , file_(std::move(file))
        {
        }
        const Platform::Strand& strand() const override { return strand_; }
        // Not a coroutine, as it has no co_ keyword, so it throws at the call itself and not when
        // awaited.
        asio::awaitable<AmbrelProtocol::PreviewInfo> start(std::string, std::filesystem::path, std::optional<std::string>) override
        {
            throw std::logic_error("not started here");
        }
        asio::awaitable<void> stop(std::string projectId) override
        {
            // The file is looked for at the moment of the stop, which turns the order of the two
            // steps into text that can be compared later.
            stops.push_back(projectId + (std::filesystem::exists(file_) ? " after the save" : " before the save"));
            co_return;
        }
        asio::awaitable<std::string> logs(std::string) override { co_return std::string(); }
        asio::awaitable<std::vector<std::string>> runningProjects() override
        {
            // Two projects are reported as running, so the shutdown has something to stop and the
            // order of the stops can be seen.
            co_return std::vector<std::string>{"p", "q"};
        }
        asio::awaitable<std::vector<Ambrel::Tunnels::PendingPreviewApproval>> pendingApprovals() override
        {
            co_return std::vector<Ambrel::Tunnels::PendingPreviewApproval>{};
        }
        asio::awaitable<void> approve(std::filesystem::path, std::string) override { co_return; }
        asio::awaitable<void> decline(std::filesystem::path, std::string) override { co_return; }
        void observePendingApprovals(std::function<void()>) override {}

        std::vector<std::string> stops;

    private:
        Platform::Strand strand_;
        std::filesystem::path file_;
    };

    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        // The path must be where session "s-1" is saved. With any other path, each stop would be
        // noted as "before the save".
        const auto previews = std::make_shared<NotingPreviews>(executor, folder.path() / "sessions" / "s-1.json");
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt, {}, {},
            [&](Ambrel::App::AppModelServices& services) { services.previews = previews; });
        co_await signIn(fixture);
        co_await enterOwnedSession(fixture, "s-1", 10);
        co_await fixture.onMain(fixture.model->shutdown());
        EXPECT_EQ(previews->stops, (std::vector<std::string>{"p after the save", "q after the save"}));
        co_await fixture.shutDownSessions();
    });
}

// The quit's last step joins the sessions' writer thread, after the saves and the previews.
TEST(AppModelUsage, ShutdownJoinsTheSessionWritersLast)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto writers = std::make_shared<Ambrel::Sessions::SessionFileWriters>();
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt, {}, {},
            [&](Ambrel::App::AppModelServices& services) {
                // The test keeps a share of the writers, so the thread must end through the
                // shutdown and not because the last owner let go.
                services.sessionWriters = writers;
                services.background = executor;
            });
        std::atomic<pid_t> writer = 0;
        // Asks the writer thread for its own kernel id, which also proves that the thread is
        // running before the shutdown begins. Zero means that it has not answered yet.
        asio::post(writers->executor(), [&writer] { writer = ::gettid(); });
        co_await TestSupport::until([&] { return writer != 0; });
        co_await fixture.onMain(fixture.model->shutdown());
        // Linux lists each live thread of the process under this folder, so the entry disappears
        // when the thread has ended.
        const std::string listed = "/proc/self/task/" + std::to_string(writer);
        // Looks repeatedly, because the entry may go a moment after the shutdown returns.
        co_await TestSupport::until([&] { return !std::filesystem::exists(listed); });
        co_await fixture.shutDownSessions();
    });
}

} // namespace AppModelUsageTests
