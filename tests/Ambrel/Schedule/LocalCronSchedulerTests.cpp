/*
 * Drives the cron scheduler with a clock, a sleeper and a fire callback supplied by a bench, so
 * that no test waits for a real minute. A test saves tasks, then hands instants to tick or moves
 * the bench's clock, and compares what the scheduler lists, what the callback recorded and what
 * stands in cron.json. Each test fixes TZ, because cron expressions are read in local time. The
 * callbacks point back into the bench, so it has to outlive the scheduler.
 */
#include "Ambrel/Schedule/LocalCronScheduler.hpp"

#include "AsyncTestSupport.hpp"
#include "ManualWaitClock.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/UserFacingError.hpp"
#include "TestSupport.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>

namespace LocalCronSchedulerTests {

using Ambrel::Schedule::LocalCronScheduler;
using AmbrelProtocol::ScheduledTask;
using Foundation::Date;
namespace fs = std::filesystem;

namespace {

// Adds the fraction after parsing, so ("2025-06-02T10:01:00Z", 0.9) is 0.9 s past the minute. The
// text has to be valid, as the parsed value is dereferenced unchecked.
Date at(const char* iso, double fraction = 0)
{
    return Date{Date::fromISO8601(iso)->secondsSince1970 + fraction};
}

// Leaves the id unset, so each save of a fresh copy adds a new task instead of replacing one.
ScheduledTask everyMinute()
{
    ScheduledTask task;
    task.projectId = "project";
    task.agentId = "agent";
    task.prompt = "Check the build";
    task.cron = "* * * * *";
    task.enabled = true;
    return task;
}

// A scheduler on a settable wall clock whose fire records each task and answers `answer`.
struct Bench {
    // Set before the other members are built. A test that needs another zone sets TZ again after
    // the bench.
    TestSupport::ScopedEnvironment zone{"TZ", "UTC"};
    TestSupport::TemporaryFolder folder;
    fs::path file = folder.path() / "cron.json";
    // Guards `fired` and `now` in the callbacks, which may run on any of four threads in the
    // minute loop test.
    std::mutex mutex;
    // Half a minute before 10:01:00, which makes that the first next run and gives the loop a
    // first wait of 30.5 s.
    Date now = at("2025-06-02T10:00:30Z");
    std::vector<ScheduledTask> fired;
    // The session id that fire returns; nullopt stands for a fire that started no session.
    std::optional<std::string> answer = "session-1";
    // Runs after the task is recorded and before fire answers, so a test can change the list in
    // the middle of a tick. Left empty, it is skipped.
    std::function<asio::awaitable<void>()> duringFire;
    std::shared_ptr<TestSupport::ManualWaitClock> sleeper = std::make_shared<TestSupport::ManualWaitClock>();

    std::shared_ptr<LocalCronScheduler> make(asio::any_io_executor executor)
    {
        auto fire = [this](ScheduledTask task) -> asio::awaitable<std::optional<std::string>> {
            {
                // Held for the push alone. A coroutine may resume on another thread after
                // co_await, and a std::mutex must be unlocked by the thread that locked it.
                std::lock_guard lock(mutex);
                fired.push_back(task);
            }
            if (duringFire)
                co_await duringFire();
            co_return answer;
        };
        auto clock = [this] {
            std::lock_guard lock(mutex);
            return now;
        };
        return std::make_shared<LocalCronScheduler>(std::move(executor), file, fire, clock, sleeper);
    }

    // Changes only what the clock answers and wakes nobody; a waiting loop needs the sleeper
    // advanced as well.
    void setNow(Date date)
    {
        std::lock_guard lock(mutex);
        now = date;
    }
};

} // namespace

TEST(LocalCronScheduler, SavesReplacesAndRefusesFaultyExpressions)
{
    Bench bench;
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto scheduler = bench.make(executor);
        auto stored = co_await scheduler->save(everyMinute());
        // A task saved without an id gets a UUID in lower case.
        EXPECT_TRUE(Foundation::isUUIDText(stored.id));
        EXPECT_EQ(stored.id, Foundation::UnicodeText::lowercased(stored.id));
        EXPECT_EQ(stored.nextRunAt, at("2025-06-02T10:01:00Z"));

        auto other = everyMinute();
        // A given id is kept. The next run is worked out anew: a disabled task has none, so the
        // 10:05 passed in is dropped.
        other.id = "other";
        other.enabled = false;
        other.nextRunAt = at("2025-06-02T10:05:00Z");
        EXPECT_EQ((co_await scheduler->save(other)).nextRunAt, std::nullopt);

        // Saving under a known id replaces the task in its place: the list stays at two and this
        // one stays first.
        stored.prompt = "Changed";
        co_await scheduler->save(stored);
        const auto list = co_await scheduler->tasks();
        EXPECT_EQ(list.size(), 2u);
        // Leaves by co_return, since the plain return inside the ASSERT macros does not compile in
        // a coroutine. Without it the indexing below could run past the end.
        if (list.size() != 2)
            co_return;
        EXPECT_EQ(list[0].prompt, "Changed");
        EXPECT_EQ(list[1].id, "other");

        const auto before = TestSupport::readFile(bench.file);
        // Compares the raw text, so it also pins the layout: `agentId` directly before `cron`,
        // each on its own line with four spaces.
        EXPECT_NE(before.find("\"agentId\": \"agent\",\n    \"cron\""), std::string::npos) << before;
        EXPECT_NE(before.find("\"nextRunAt\": \"2025-06-02T10:01:00Z\""), std::string::npos) << before;
        auto faulty = everyMinute();
        // A step of zero is refused before anything is stored, so both the file and the list must
        // come out unchanged.
        faulty.cron = "*/0 * * * *";
        try {
            co_await scheduler->save(faulty);
            ADD_FAILURE() << "saved";
        } catch (const AmbrelProtocol::RPCErrorInfo& error) {
            EXPECT_EQ(error.message, "Invalid step: */0");
        }
        EXPECT_EQ(TestSupport::readFile(bench.file), before);
        EXPECT_EQ((co_await scheduler->tasks()).size(), 2u);

        co_await scheduler->deleteTask(stored.id);
        // Deleting an unknown id is no error and removes nothing.
        co_await scheduler->deleteTask("missing");
        EXPECT_EQ((co_await scheduler->tasks()).size(), 1u);
    });
}

// Tries an added, a replaced and a deleted task while writes fail. Each must throw, and neither
// the list in memory nor the file may show the change.
TEST(LocalCronScheduler, RefusesASaveOrDeleteThatCannotBeWrittenInWordsAndKeepsTheList)
{
    Bench bench;
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto scheduler = bench.make(executor);
        const auto stored = co_await scheduler->save(everyMinute());
        const auto before = TestSupport::readFile(bench.file);
        auto changed = stored;
        changed.prompt = "Changed";
        // Kept as callables so that each change starts inside the loop, under the injected
        // failure. The array also keeps the lambdas alive while their coroutines use the captures.
        const std::function<asio::awaitable<void>()> changes[] = {
            [&]() -> asio::awaitable<void> { co_await scheduler->save(everyMinute()); },
            [&]() -> asio::awaitable<void> { co_await scheduler->save(changed); },
            [&]() -> asio::awaitable<void> { co_await scheduler->deleteTask(stored.id); },
        };
        for (const auto& change : changes) {
            try {
                // Ends with the try block, before the list and the file are examined. EROFS is
                // what selects the read-only wording.
                const Platform::InjectedWriteFailure failing(EROFS);
                co_await change();
                ADD_FAILURE() << "acknowledged";
            } catch (const Platform::UserFacingError& error) {
                EXPECT_STREQ(error.what(), "The disk of this computer is read-only, so the change could not be saved. "
                                           "Make it writable, then try again.");
            }
            const auto tasks = co_await scheduler->tasks();
            EXPECT_EQ(tasks.size(), 1u);
            // The count above is only an EXPECT, so an empty list gets here and must not be
            // indexed.
            EXPECT_EQ(tasks.empty() ? "" : tasks[0].prompt, "Check the build");
            EXPECT_EQ(TestSupport::readFile(bench.file), before);
        }
    });
}

TEST(LocalCronScheduler, FiresAtMostOncePerMinute)
{
    Bench bench;
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto scheduler = bench.make(executor);
        co_await scheduler->save(everyMinute());
        // Ticks land 59.5 s apart here; both fire.
        co_await scheduler->tick(at("2025-06-02T10:01:00Z", 0.9));
        bench.answer = std::nullopt;
        co_await scheduler->tick(at("2025-06-02T10:02:00Z", 0.4));
        EXPECT_EQ(bench.fired.size(), 2u);
        if (bench.fired.size() != 2)
            co_return;
        // The copy given to fire already carries this run: the exact instant of the tick as last
        // run, the next whole minute as next run.
        EXPECT_EQ(bench.fired[0].lastRunAt, at("2025-06-02T10:01:00Z", 0.9));
        EXPECT_EQ(bench.fired[0].nextRunAt, at("2025-06-02T10:02:00Z"));
        EXPECT_EQ(bench.fired[0].projectId, "project");
        EXPECT_EQ(bench.fired[0].prompt, "Check the build");
        // The clock steps back: minutes already fired do not fire again.
        co_await scheduler->tick(at("2025-06-02T10:01:30Z"));
        // 10:02:40 is later than the last run at 10:02:00.4 but in the same minute, so comparing
        // instants alone would fire again.
        co_await scheduler->tick(at("2025-06-02T10:02:40Z"));
        EXPECT_EQ(bench.fired.size(), 2u);
        // A fire that started nothing keeps the old session and still counts.
        const auto task = (co_await scheduler->tasks()).front();
        EXPECT_EQ(task.lastSessionId, "session-1");
        EXPECT_EQ(task.lastRunAt, at("2025-06-02T10:02:00Z", 0.4));
        co_await scheduler->tick(at("2025-06-02T10:03:00Z", 0.5));
        EXPECT_EQ(bench.fired.size(), 3u);

        auto disabled = everyMinute();
        disabled.id = "off";
        disabled.enabled = false;
        co_await scheduler->save(disabled);
        co_await scheduler->tick(at("2025-06-02T10:04:01Z"));
        // One more than before: the enabled task fired at 10:04 and the disabled one did not.
        EXPECT_EQ(bench.fired.size(), 4u);
        EXPECT_EQ(bench.fired.back().id, task.id);
    });
    // Read after the run has ended, to show that the last run reached the disk too.
    EXPECT_NE(TestSupport::readFile(bench.file).find("\"lastRunAt\": \"2025-06-02T10:04:01Z\""), std::string::npos);
}

TEST(LocalCronScheduler, FiresOnceInTheRepeatedHour)
{
    Bench bench;
    // Overrides the bench's UTC; declared after the bench, so the two are undone in reverse order.
    TestSupport::ScopedEnvironment zone("TZ", "Europe/Berlin");
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto scheduler = bench.make(executor);
        auto task = everyMinute();
        task.cron = "30 2 * * *";
        co_await scheduler->save(task);
        // 02:30 summer time, then 02:30 winter time an hour later.
        co_await scheduler->tick(at("2025-10-26T00:30:00Z", 0.7));
        co_await scheduler->tick(at("2025-10-26T01:30:00Z", 0.7));
        EXPECT_EQ(bench.fired.size(), 1u);
        // 02:30 on the next day fires again, so the skipped repeat does not hold the task back for
        // longer.
        co_await scheduler->tick(at("2025-10-27T01:30:00Z", 0.7));
        EXPECT_EQ(bench.fired.size(), 2u);
    });
}

TEST(LocalCronScheduler, WritesNoSessionIntoATaskChangedDuringFire)
{
    Bench bench;
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto scheduler = bench.make(executor);
        auto saved = co_await scheduler->save(everyMinute());
        // Fire awaits this delete, so the scheduler has to complete it while the tick is still
        // under way.
        bench.duringFire = [&]() -> asio::awaitable<void> { co_await scheduler->deleteTask(saved.id); };
        co_await scheduler->tick(at("2025-06-02T10:01:01Z"));
        // The session id that fire returns afterwards must not bring the deleted task back.
        EXPECT_TRUE((co_await scheduler->tasks()).empty());
        EXPECT_EQ(TestSupport::readFile(bench.file), "[]");

        // Saved anew under the same id while fire runs: the new task gets no session.
        co_await scheduler->save(saved);
        bench.duringFire = [&]() -> asio::awaitable<void> {
            auto fresh = saved;
            co_await scheduler->save(std::move(fresh));
        };
        co_await scheduler->tick(at("2025-06-02T10:02:01Z"));
        const auto list = co_await scheduler->tasks();
        EXPECT_EQ(list.size(), 1u);
        if (list.size() != 1)
            co_return;
        // The run belonged to the task that was replaced, so the new one shows neither its session
        // nor its time.
        EXPECT_EQ(list[0].lastSessionId, std::nullopt);
        EXPECT_EQ(list[0].lastRunAt, std::nullopt);
    });
}

TEST(LocalCronScheduler, SetsAsideAFileThatDoesNotDecode)
{
    Bench bench;
    // Well-formed JSON whose entry lacks `enabled`, so the text parses and only the decoding of
    // the task fails.
    const std::string broken = R"([{"id":"a","projectId":"p","agentId":"g","prompt":"x","cron":"* * * * *"}])";
    std::ofstream(bench.file) << broken;
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto scheduler = bench.make(executor);
        EXPECT_TRUE((co_await scheduler->tasks()).empty());
        // Listing the tasks finds none but leaves the file as it is; the renamed copy is looked
        // for only after a tick.
        EXPECT_EQ(TestSupport::readFile(bench.file), broken);
        co_await scheduler->tick(at("2025-06-02T10:01:01Z"));
    });
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(bench.folder.path()))
        if (entry.path().filename().string().starts_with("cron.json.corrupt-"))
            aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(TestSupport::readFile(aside[0]), broken);
    EXPECT_EQ(TestSupport::readFile(bench.file), "[]");
}

TEST(LocalCronScheduler, MinuteLoopWakesAfterEachBoundaryOnManyThreads)
{
    Bench bench;
    TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto scheduler = bench.make(executor);
        co_await scheduler->save(everyMinute());
        co_await scheduler->start();
        // The second start must not add a second loop, which would show as two pending waits.
        co_await scheduler->start();
        // Started at 10:00:30: the wait ends half a second after 10:01:00.
        co_await bench.sleeper->untilPending(std::chrono::milliseconds(30'500));
        EXPECT_EQ(bench.sleeper->pendingWaits().size(), 1u);
        // The clock moves before the sleeper, because the loop reads it on waking and would
        // otherwise still see 10:00:30.
        bench.setNow(at("2025-06-02T10:01:00Z", 0.5));
        bench.sleeper->advance(std::chrono::milliseconds(30'500));
        // A new pending wait shows that the loop has come round, so the fires can be counted.
        co_await bench.sleeper->untilPending(std::chrono::milliseconds(60'500));
        EXPECT_EQ(bench.fired.size(), 1u);
        // A stop still brings one last tick.
        bench.setNow(at("2025-06-02T10:01:50Z"));
        scheduler->stop();
        // Polls in steps of 1 ms, at most 1000 times, so a loop that never ends fails the test
        // instead of hanging it.
        for (int turn = 0; turn < 1000 && !bench.sleeper->pendingWaits().empty(); ++turn) {
            asio::steady_timer poll(executor, std::chrono::milliseconds(1));
            co_await poll.async_wait(asio::use_awaitable);
        }
        const auto list = co_await scheduler->tasks();
        // 10:01:50 lies in a minute that has already fired, so the last tick leaves the last run
        // where it was.
        EXPECT_EQ(list.front().lastRunAt, at("2025-06-02T10:01:00Z", 0.5));
    });
}

} // namespace LocalCronSchedulerTests
