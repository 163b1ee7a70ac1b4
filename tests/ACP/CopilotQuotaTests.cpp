/*
 * Tests the Copilot quota in two layers. The first feeds quota snapshots straight into
 * CopilotQuota::plan and compares the resulting limits and note. The second runs
 * CopilotQuota::query against a fake program in a temporary home folder: a mode file written
 * beforehand selects its behaviour, and a log tells afterwards how it was started and under which
 * pid. The query gets a manually driven clock, so its time limit passes only when a test advances
 * that clock.
 */
#include "ACP/CopilotQuota.hpp"
#include "ACP/CopilotQuotaError.hpp"
#include "ACP/TransportError.hpp"
#include "AsyncTestSupport.hpp"
#include "ManualWaitClock.hpp"
#include "TestSupport.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <cerrno>
#include <fstream>

namespace CopilotQuotaTests {

using namespace ACP;
using namespace asio::experimental::awaitable_operators;
using AmbrelProtocol::PlanUsage;
using AmbrelProtocol::UsageLimit;
using Foundation::Date;
using Foundation::JSONValue;
namespace fs = std::filesystem;

namespace {

const Date now = *Date::fromISO8601("2025-07-01T00:00:00Z");
constexpr const char* source = "Source: Copilot account quota on Proxy";

// Takes the remaining percentage, while the limits expected below hold the used one: 96 remaining
// is expected as 4.
nlohmann::json limited(double used, double entitlement, double remaining)
{
    return {{"entitlementRequests", entitlement}, {"usedRequests", used}, {"remainingPercentage", remaining}};
}

PlanUsage planOf(const nlohmann::json& snapshots)
{
    return CopilotQuota::plan(JSONValue::fromDocument({{"quotaSnapshots", snapshots}}), now);
}

UsageLimit chatLimit(double percent, std::string detail, std::optional<Date> resetsAt = std::nullopt)
{
    return {"chat", "Chat", percent, resetsAt, std::move(detail)};
}

// True only for a CopilotQuotaError of that kind. A mapping that does not throw gives false, and
// an exception of another type passes through and fails the test.
bool isInvalidResponse(const std::function<void()>& mapping)
{
    try {
        mapping();
    } catch (const CopilotQuotaError& error) {
        return error.kind() == CopilotQuotaError::Kind::InvalidResponse;
    }
    return false;
}

// A home folder for the fake program: its mode file and its log of starts.
struct FakeCopilot {
    // The temporary stream is closed at the end of the statement, so the mode is fully written
    // before a program can read it.
    explicit FakeCopilot(const std::string& mode) { std::ofstream(home.path() / "copilot-mode") << mode; }

    std::map<std::string, std::string> environment() const
    {
        return {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}};
    }
    // Reads one JSON document per line. A log that does not exist yet gives an empty list, which
    // the time limit test uses to wait for the start.
    std::vector<nlohmann::json> starts() const
    {
        std::vector<nlohmann::json> found;
        std::ifstream log(home.path() / "copilot-starts.log");
        for (std::string line; std::getline(log, line);)
            found.push_back(nlohmann::json::parse(line));
        return found;
    }

    TestSupport::TemporaryFolder home;
};

struct QueryOutcome {
    std::exception_ptr failure;
    PlanUsage usage;
};

// Holds fake by reference across suspension, so the caller must keep it alive until the awaitable
// has finished.
asio::awaitable<QueryOutcome> runQuery(const FakeCopilot& fake, std::shared_ptr<Platform::WaitClock> clock)
{
    auto query = CopilotQuota::query(TestSupport::fixturePath("copilot/fake-copilot.py"), fake.environment(),
        std::chrono::seconds(10), std::move(clock));
    auto executor = co_await asio::this_coro::executor;
    // as_tuple hands the exception over as a value. The tests can then inspect it, and a failed
    // query does not cancel a coroutine that runs beside it.
    auto [failure, usage] = co_await asio::co_spawn(executor, std::move(query), asio::as_tuple(asio::use_awaitable));
    co_return QueryOutcome{failure, std::move(usage)};
}

bool isUnavailable(std::exception_ptr failure)
{
    try {
        // Rethrowing a null pointer is undefined, so success skips the throw and falls through to
        // false.
        if (failure)
            std::rethrow_exception(failure);
    } catch (const CopilotQuotaError& error) {
        return error.kind() == CopilotQuotaError::Kind::Unavailable;
    } catch (...) {
    }
    return false;
}

bool isRunning(int pid)
{
    // Signal 0 delivers nothing and only checks that the process exists. An error other than
    // ESRCH, such as a missing permission, still means that it does. An ended child that has not
    // been waited for counts as running, so the checks also require that it was reaped.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

} // namespace

TEST(CopilotQuota, MapsTheSnapshots)
{
    struct Case {
        const char* name;
        nlohmann::json snapshots;
        std::vector<UsageLimit> limits;
        std::string note;
    };
    auto tokenBased = limited(12, 300, 96);
    tokenBased["tokenBasedBilling"] = true;
    auto overage = limited(12, 300, 96);
    overage.update({{"overage", 2}, {"overageAllowedWithExhaustedQuota", true}});
    auto noOverage = limited(12, 300, 96);
    noOverage["overage"] = 0;
    auto fractionalOverage = limited(12, 300, 96);
    fractionalOverage["overage"] = 12.5;
    auto resets = [](const char* date) {
        auto snapshot = limited(12.5, 1500, 30);
        snapshot["resetDate"] = date;
        return snapshot;
    };
    auto withoutQuota = limited(1, 2, 3);
    withoutQuota["hasQuota"] = false;
    auto quotaAsText = limited(1, 2, 3);
    quotaAsText["hasQuota"] = "no";
    // The used count matters even for an unlimited quota: the case below that leaves it out
    // expects the snapshot to be dropped.
    const nlohmann::json unlimited = {{"isUnlimitedEntitlement", true}, {"entitlementRequests", 0}, {"usedRequests", 0}};

    // Unlimited quotas go into the note, ahead of the source, and not into the limits. Remaining
    // percentages of 100.5 and -1 are dropped, whereas 0 is valid and gives 100 used. An
    // entitlement of -1 means unlimited, but -2 is dropped. An overage of 2 is shown as 2.0 and
    // one of 0 not at all. hasQuota counts only as a real false: the text "no" keeps the snapshot,
    // with 100 - 3 = 97 used. A reset time equal to now is left out.
    const Case cases[] = {
        {"limited and unlimited",
         {{"premium_interactions", limited(5, 1500, 50)}, {"completions", unlimited}, {"chat", limited(12, 1500, 30)},
             {"other", limited(1, 1, 1)}},
         {chatLimit(70, "Used 12 / 1,500 requests"),
             {"premium_interactions", "Premium Usage", 50, std::nullopt, "Used 5 / 1,500 requests"}},
         std::string("Code Completions: Unlimited; ") + source},
        {"token-based", {{"chat", tokenBased}}, {chatLimit(4, "Used 12 / 300 · Token-based quota")}, source},
        {"overage", {{"chat", overage}},
         {chatLimit(4, "Used 12 / 300 requests · Additional usage 2.0 · Overage enabled")}, source},
        {"overage 0", {{"chat", noOverage}}, {chatLimit(4, "Used 12 / 300 requests")}, source},
        {"fractional overage", {{"chat", fractionalOverage}},
         {chatLimit(4, "Used 12 / 300 requests · Additional usage 12.5")}, source},
        {"remaining 0", {{"chat", limited(12, 300, 0)}}, {chatLimit(100, "Used 12 / 300 requests")}, source},
        {"remaining 100.5 or -1 drops", {{"chat", limited(12, 300, 100.5)}, {"completions", limited(1, 1, -1)}, {"premium_interactions", limited(1, 4, 50)}},
         {{"premium_interactions", "Premium Usage", 50, std::nullopt, "Used 1 / 4 requests"}}, source},
        {"entitlement -1 is unlimited, -2 drops",
         {{"chat", limited(0, -1, 100)}, {"completions", limited(0, -2, 100)}}, {},
         std::string("Chat: Unlimited; ") + source},
        {"unlimited without a used count drops",
         {{"chat", {{"isUnlimitedEntitlement", true}, {"entitlementRequests", 0}}}, {"completions", unlimited}}, {},
         std::string("Code Completions: Unlimited; ") + source},
        {"no quota drops, quota as text does not", {{"chat", withoutQuota}, {"completions", quotaAsText}},
         {{"completions", "Code Completions", 97, std::nullopt, "Used 1 / 2 requests"}}, source},
        {"reset with fraction", {{"chat", resets("2025-08-01T00:00:00.000Z")}},
         {chatLimit(70, "Used 12.5 / 1,500 requests", Date::fromISO8601("2025-08-01T00:00:00Z"))}, source},
        {"reset now is none", {{"chat", resets("2025-07-01T00:00:00Z")}}, {chatLimit(70, "Used 12.5 / 1,500 requests")},
         source},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The parentheses keep the macro from splitting the braced initialiser at its commas.
        EXPECT_EQ(planOf(testCase.snapshots),
            (PlanUsage{"copilot", "GitHub Copilot", std::nullopt, testCase.limits, now, testCase.note}));
    }

    // An answer without a usable snapshot is an error and not an empty plan. An unlimited quota
    // alone is enough, as the cases above with no limits but a note show.
    for (const auto& answer : {nlohmann::json::object(), nlohmann::json{{"quotaSnapshots", nlohmann::json::object()}},
             nlohmann::json{{"quotaSnapshots", 3}}, nlohmann::json{{"quotaSnapshots", {{"chat", withoutQuota}}}}}) {
        SCOPED_TRACE(answer.dump());
        EXPECT_TRUE(isInvalidResponse([&] { CopilotQuota::plan(JSONValue::fromDocument(answer), now); }));
    }
}

TEST(CopilotQuota, QueriesTheProgramOnce)
{
    FakeCopilot fake("normal");
    // The clock is never advanced, so the time limit cannot end this query however slow the
    // machine is.
    const auto outcome = TestSupport::runToEnd(runQuery(fake, std::make_shared<TestSupport::ManualWaitClock>()));
    ASSERT_FALSE(outcome.failure);
    EXPECT_EQ(outcome.usage.limits,
        (std::vector<UsageLimit>{chatLimit(4, "Used 12 / 300 requests", Date::fromISO8601("2999-01-01T00:00:00Z"))}));
    EXPECT_EQ(outcome.usage.note, std::string("Code Completions: Unlimited; ") + source);
    const auto starts = fake.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["argv"], (nlohmann::json{"--headless", "--no-auto-update", "--stdio"}));
    // The query must not return while its program is still running.
    EXPECT_FALSE(isRunning(starts[0]["pid"].get<int>()));
}

TEST(CopilotQuota, EveryFailedExchangeIsUnavailable)
{
    struct Case {
        const char* mode;
        bool succeeds;
    };
    // Of the versions only 3.9 is accepted; 4, a quoted 3 and null are refused. Refusals, a
    // reported error and an early exit all have to surface as the same kind, Unavailable.
    const Case cases[] = {{"version:3.9", true}, {"version:4", false}, {"version:\"3\"", false},
        {"version:null", false}, {"error", false}, {"exit", false}};
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.mode);
        FakeCopilot fake(testCase.mode);
        const auto outcome = TestSupport::runToEnd(runQuery(fake, std::make_shared<TestSupport::ManualWaitClock>()));
        if (testCase.succeeds)
            EXPECT_FALSE(outcome.failure);
        else
            EXPECT_TRUE(isUnavailable(outcome.failure));
    }
}

TEST(CopilotQuota, ASilentProgramIsStoppedAtTheTimeLimit)
{
    FakeCopilot fake("silent");
    auto clock = std::make_shared<TestSupport::ManualWaitClock>();
    // The time runs out once the program has started, so that its end can be seen.
    auto advanceOnceStarted = [&]() -> asio::awaitable<void> {
        // Polls in real time, because the manual clock says nothing about when the separate
        // process has written its log.
        asio::steady_timer poll(co_await asio::this_coro::executor);
        while (fake.starts().empty()) {
            poll.expires_after(std::chrono::milliseconds(1));
            co_await poll.async_wait(asio::use_awaitable);
        }
        // Matches the ten seconds that runQuery passes to the query. If that limit is raised, this
        // step has to grow with it, or the query keeps waiting.
        co_await clock->advanceWhenPending(std::chrono::seconds(10));
    };
    // Runs both at once and finishes when both have. The second yields nothing, so the result is
    // the query's outcome alone.
    const auto outcome = TestSupport::runToEnd(runQuery(fake, clock) && advanceOnceStarted());
    EXPECT_TRUE(isUnavailable(outcome.failure));
    const auto starts = fake.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_FALSE(isRunning(starts[0]["pid"].get<int>()));
}

TEST(CopilotQuota, AProgramThatDoesNotStartIsALaunchFailure)
{
    auto query = CopilotQuota::query("/nonexistent/copilot", {}, std::chrono::seconds(10),
        std::make_shared<TestSupport::ManualWaitClock>());
    // The failure to start arrives as a TransportError, not as the CopilotQuotaError that a failed
    // exchange gives, so callers can tell the two apart.
    EXPECT_THROW(TestSupport::runToEnd(std::move(query)), TransportError);
}

} // namespace CopilotQuotaTests
