/*
 * Drives a ClaudeQuotaReader against a scripted local endpoint and a clock set by hand, and checks
 * when a request is really sent and what callers are told in between. A typical test queues
 * answers on the fake, moves the clock to one side of a waiting time and then the other, asks for
 * usage and compares the number of requests received. Time moves only when a test sets it, so
 * waits of up to a day cost nothing. Answers marked "hold" stay pending until they are released,
 * which lets a test act while a request is still under way.
 */
#include "Ambrel/Schedule/ClaudeQuotaReader.hpp"

#include "FakeClaudeUsage.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace ClaudeQuotaReaderTests {

using namespace Ambrel::Schedule;
using AmbrelProtocol::PlanUsage;
using Foundation::Date;

namespace {

const Date threePM = *Date::fromRFC3339("2029-06-01T15:00:00Z");
const std::string cachedSuffix = ". Refreshing during this interval uses the same cached report.";

nlohmann::json success(double percent, bool hold = false)
{
    // The body is dumped to text because it is an HTTP body nested in the script entry, not a part
    // of the entry's own JSON.
    return {{"status", 200}, {"body", nlohmann::json{{"five_hour", {{"utilization", percent}}}}.dump()}, {"hold", hold}};
}

nlohmann::json failure(int status, std::optional<std::string> retryAfter = std::nullopt)
{
    nlohmann::json headers = nlohmann::json::object();
    // Starts as an empty object, since a default JSON value would be null and the entry would then
    // carry null headers when there is no Retry-After.
    if (retryAfter)
        headers["Retry-After"] = *retryAfter;
    return {{"status", status}, {"body", "{}"}, {"headers", headers}};
}

// A reader over a temporary home folder and the fake endpoint, on three threads, with a wall
// clock that the test sets.
class ReaderBench {
public:
    // The order matters: the credentials file exists before the reader is made, and the threads
    // start last, when everything they can touch has been built. Reader and client get the same
    // clock, so report times and waiting times agree.
    ReaderBench()
    {
        signIn("token-1");
        auto now = [this] { return Date{seconds_.load()}; };
        reader_ = ClaudeQuotaReader::make(context_.get_executor(), home_.path(), ClaudeUsageClient(now, fake.endpoint()), now);
        for (int index = 0; index < 3; ++index)
            threads_.emplace_back([this] { context_.run(); });
    }
    // Held answers are released first, so that no request stays pending. Then the guard is
    // dropped, the context stopped and the threads joined. The join has to happen here: destroying
    // a joinable std::thread ends the process, and the threads use members that are destroyed
    // right after this body.
    ~ReaderBench()
    {
        fake.release();
        guard_.reset();
        context_.stop();
        for (auto& thread : threads_)
            thread.join();
    }

    // Replaces the whole credentials file, so a second call acts as a new sign-in. The expiry is
    // in milliseconds since 1970 and its key is left out when none is given. The temporary stream
    // closes at the end of its statement, so the file is complete on return.
    void signIn(const std::string& token, std::optional<double> expiresAtMilliseconds = std::nullopt)
    {
        nlohmann::json oauth{{"accessToken", token}};
        if (expiresAtMilliseconds)
            oauth["expiresAt"] = *expiresAtMilliseconds;
        std::filesystem::create_directories(ClaudeCredentials::file(home_.path()).parent_path());
        std::ofstream(ClaudeCredentials::file(home_.path())) << nlohmann::json{{"claudeAiOauth", oauth}}.dump();
    }
    void signOut() { std::filesystem::remove(ClaudeCredentials::file(home_.path())); }

    void setTime(Date date) { seconds_ = date.secondsSince1970; }
    // The offset counts from 3 PM and not from the current setting: setTime(30) followed by
    // setTime(61) gives 3:01:01. Negative values reach back before 3 PM.
    void setTime(double secondsAfterThreePM) { seconds_ = threePM.secondsSince1970 + secondsAfterThreePM; }

    std::future<PlanUsage> start() { return asio::co_spawn(context_, reader_->currentUsage(), asio::use_future); }
    // Waits in real time, apart from the test's clock. A reader that never answers makes the test
    // fail after a minute instead of hanging the run.
    PlanUsage usage()
    {
        auto pending = start();
        if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            throw std::runtime_error("The reader did not answer");
        return pending.get();
    }
    std::size_t requestCount() { return fake.requests().size(); }

    TestSupport::FakeClaudeUsage fake;

private:
    // Notes show local times such as "3:05 PM", so the zone is pinned before the reader is built.
    TestSupport::ScopedEnvironment zone_{"TZ", "UTC"};
    TestSupport::TemporaryFolder home_;
    // Atomic because the test thread writes it while the context's threads read it through the
    // clock.
    std::atomic<double> seconds_{threePM.secondsSince1970};
    asio::io_context context_{3};
    // Keeps run() from returning while no coroutine is queued, as is the case between two calls of
    // usage().
    asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(context_);
    std::shared_ptr<ClaudeQuotaReader> reader_;
    std::vector<std::thread> threads_;
};

// Builds the complete expected note, so that the tests compare the exact text. `lastSuccess`
// chooses between the two middle sentences, depending on whether older figures are still there to
// show.
std::string limitedNote(const std::string& cause, bool lastSuccess, const std::string& nextTime)
{
    return cause + " "
        + (lastSuccess ? "Showing the last successful usage; its timestamp is unchanged." : "Usage is temporarily unavailable.")
        + " Next request after " + nextTime + cachedSuffix;
}

} // namespace

TEST(ClaudeQuotaReader, CallersAtTheSameMomentShareOneRequest)
{
    ReaderBench bench;
    bench.fake.script({success(12.5, true)});
    auto first = bench.start();
    // The first request must have reached the endpoint before the second caller starts. The answer
    // is held, so the second caller arrives while that request is open.
    bench.fake.requests(1);
    auto second = bench.start();
    bench.fake.release();
    const PlanUsage report = first.get();
    EXPECT_EQ(second.get(), report);
    EXPECT_EQ(report.limits.size(), 1U);
    EXPECT_EQ(bench.requestCount(), 1U);
}

TEST(ClaudeQuotaReader, HandsOutTheLastReportForAMinute)
{
    ReaderBench bench;
    bench.fake.script({success(10), success(20)});
    const PlanUsage first = bench.usage();
    // 30 s is within the minute, so the second scripted answer stays unused. At 61 s the minute is
    // over and that answer, 20 percent, is fetched.
    bench.setTime(30);
    EXPECT_EQ(bench.usage(), first);
    EXPECT_EQ(bench.requestCount(), 1U);
    bench.setTime(61);
    EXPECT_EQ(bench.usage().limits.at(0).percent, 20);
    EXPECT_EQ(bench.requestCount(), 2U);
}

TEST(ClaudeQuotaReader, BacksOffAfterRateLimitsUntilASuccess)
{
    ReaderBench bench;
    bench.fake.script({failure(429), failure(429), failure(429), failure(429), failure(429), success(5), failure(429)});
    struct Step {
        double at;
        std::optional<std::string> nextTime; // none: a success
    };
    // 300, 600, 1200, 1800 and 1800 s, then 300 s again after the success.
    const Step steps[] = {{0, "3:05 PM"}, {300, "3:15 PM"}, {900, "3:35 PM"}, {2100, "4:05 PM"}, {3900, "4:35 PM"},
        {5700, std::nullopt}, {5760, "4:41 PM"}};
    std::size_t requests = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        // One second before each step the request count must not have moved, and at the step
        // itself it must grow by one, which pins every wait to the second. The first step has no
        // earlier wait to check. The one at 5760 s checks the ordinary minute after the success at
        // 5700 s.
        if (requests > 0) {
            bench.setTime(step.at - 1);
            bench.usage();
            EXPECT_EQ(bench.requestCount(), requests);
        }
        bench.setTime(step.at);
        const PlanUsage report = bench.usage();
        EXPECT_EQ(bench.requestCount(), ++requests);
        if (step.nextTime) {
            // Only the last failure, at 5760 s, follows a success and so has figures to show. Its
            // wait is back at 300 s: 5760 + 300 = 6060 s after 3 PM, which is 4:41 PM.
            EXPECT_EQ(report.note,
                limitedNote("Anthropic rate-limited the usage query (HTTP 429).", step.at > 5700, *step.nextTime));
        }
    }
}

TEST(ClaudeQuotaReader, WaitsAsLongAsTheServerAsksWithinAMinuteAndADay)
{
    ReaderBench bench;
    bench.fake.script({failure(429, "10"), failure(429, "7200"), failure(429, "1000000000000"), success(1)});
    // The server's 10 s is raised to a minute, 7200 s is kept, and the huge value is cut to a day.
    // The waits add up in `at`, so the requests fall at 60, 7260 and 93660 s.
    const double waits[] = {60, 7200, 86400};
    double at = 0;
    bench.usage();
    for (const double wait : waits) {
        SCOPED_TRACE(wait);
        const std::size_t requests = bench.requestCount();
        bench.setTime(at + wait - 1);
        bench.usage();
        EXPECT_EQ(bench.requestCount(), requests);
        at += wait;
        bench.setTime(at);
        bench.usage();
        EXPECT_EQ(bench.requestCount(), requests + 1);
    }
}

TEST(ClaudeQuotaReader, AFailureAfterASuccessShowsTheLastFiguresWithTheirTime)
{
    ReaderBench bench;
    bench.fake.script({success(40), failure(429)});
    // The success is fetched at 2:59 PM, so that at 3 PM its minute is just over and the scripted
    // 429 is really asked for.
    bench.setTime(-60);
    const PlanUsage last = bench.usage();
    bench.setTime(0);
    PlanUsage shown = bench.usage();
    EXPECT_EQ(shown.note,
        "Anthropic rate-limited the usage query (HTTP 429). Showing the last successful usage; its timestamp is "
        "unchanged. Next request after 3:05 PM"
            + cachedSuffix);
    // With the note put back, the reports must be equal in everything else, including the time of
    // the earlier success.
    shown.note = last.note;
    EXPECT_EQ(shown, last);
}

TEST(ClaudeQuotaReader, ASignInRefusalForgetsTheLastSuccess)
{
    ReaderBench bench;
    bench.fake.script({success(40), failure(401), failure(500)});
    bench.usage();
    bench.setTime(61);
    const PlanUsage refused = bench.usage();
    EXPECT_TRUE(refused.limits.empty());
    EXPECT_EQ(refused.note, "Claude Code sign-in expired. Run /login again.");
    // The refusal is itself kept for a minute, hence 61 s more. The 500 that follows has no
    // figures to fall back on, because the 401 dropped the 40 percent. Its wait is one minute: 122
    // + 60 = 182 s, shown as 3:03 PM.
    bench.setTime(122);
    const PlanUsage failed = bench.usage();
    EXPECT_TRUE(failed.limits.empty());
    EXPECT_EQ(failed.note, limitedNote("Could not refresh Claude usage (HTTP 500).", false, "3:03 PM"));
}

TEST(ClaudeQuotaReader, ANewTokenAsksAtOnce)
{
    ReaderBench bench;
    bench.fake.script({success(40), success(50)});
    bench.usage();
    bench.signIn("token-2");
    // The report for the first token is only 30 s old and would still be handed out, so the second
    // request can only come from the change of token.
    bench.setTime(30);
    EXPECT_EQ(bench.usage().limits.at(0).percent, 50);
    const auto requests = bench.fake.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_NE(requests[1]["headers"].dump().find("Bearer token-2"), std::string::npos);
}

TEST(ClaudeQuotaReader, WithoutAUsableSignInNothingIsSent)
{
    ReaderBench bench;
    bench.signOut();
    EXPECT_EQ(bench.usage(),
        ClaudeQuotaReader::noteReport("No Claude Code sign-in found. Run claude in Terminal, then /login.", threePM));
    // Expired by a single millisecond, the closest case on that side. Both reports carry 3 PM as
    // their time because the clock has not been moved.
    bench.signIn("token-1", threePM.millisecondsSince1970() - 1);
    EXPECT_EQ(bench.usage(),
        ClaudeQuotaReader::noteReport(
            "Claude Code's sign-in token expired. Use Claude Code to refresh its own login.", threePM));
    EXPECT_EQ(bench.requestCount(), 0U);
}

TEST(ClaudeQuotaReader, ASignInGoneDuringARequestIsToldToItsWaiters)
{
    ReaderBench bench;
    bench.fake.script({success(40, true)});
    auto waiting = bench.start();
    bench.fake.requests(1);
    bench.signOut();
    // This caller does not join the open request: the missing sign-in is noticed first and
    // answered at once, although the endpoint is still holding its answer.
    EXPECT_EQ(bench.usage().note, "No Claude Code sign-in found. Run claude in Terminal, then /login.");
    bench.fake.release();
    // The held answer was a good one with 40 percent, yet it is dropped, as it belongs to a
    // sign-in that is gone by the time it arrives.
    EXPECT_EQ(waiting.get(), ClaudeQuotaReader::noteReport("Claude sign-in changed. Refresh usage again.", threePM));
}

} // namespace ClaudeQuotaReaderTests
