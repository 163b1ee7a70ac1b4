/*
 * Writes small session logs into temporary folders and checks what is read back: the order in
 * which files are found, the plan's limits and a session's context use. A log holds one JSON event
 * per line, and the figures come from its "token_count" events. The plan looks for an event that
 * carries rate limits, while a session takes its newest event even without them, so one log can
 * rightly give figures from two different moments.
 */
#include "Ambrel/Schedule/CodexUsageReader.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace CodexUsageReaderTests {

using namespace Ambrel::Schedule;
using AmbrelProtocol::ContextUsage;
using AmbrelProtocol::UsageLimit;
using Foundation::Date;
namespace fs = std::filesystem;

namespace {

Date dateOf(const char* text)
{
    // Dereferences without a check, so it is only for literals known to be valid dates.
    return *Date::fromISO8601(text);
}

// Creates the day folders as needed and replaces an existing file. An empty list still leaves an
// empty file, which is enough where only names and order count.
void writeLines(const fs::path& file, const std::vector<std::string>& lines)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    for (const auto& line : lines)
        out << line << "\n";
}

// A "token_count" event; `rateLimits` null leaves them out.
std::string tokenCount(const char* timestamp, nlohmann::json rateLimits, std::int64_t total = 1000)
{
    nlohmann::json payload = {{"type", "token_count"},
        {"info", {{"model_context_window", 272000}, {"last_token_usage", {{"total_tokens", total}}}}}};
    // A null argument leaves the key out altogether instead of writing "rate_limits": null.
    if (!rateLimits.is_null())
        payload["rate_limits"] = std::move(rateLimits);
    return nlohmann::json{{"timestamp", timestamp}, {"type", "event_msg"}, {"payload", std::move(payload)}}.dump();
}

// 300 minutes are the five-hour window, and 10080 = 7 * 24 * 60 minutes are a week.
const nlohmann::json bothWindows = {{"primary", {{"used_percent", 12.5}, {"window_minutes", 300}}},
    {"secondary", {{"used_percent", 40}, {"window_minutes", 10080}}}};

// Cuts off the sessions folder, because the temporary home has a different path in each run.
std::vector<std::string> namesOf(const std::vector<fs::path>& files, const fs::path& home)
{
    std::vector<std::string> names;
    for (const auto& file : files)
        names.push_back(file.lexically_relative(home / ".codex/sessions").string());
    return names;
}

} // namespace

TEST(CodexUsageReader, WalksTheNewestDaysFirst)
{
    TestSupport::TemporaryFolder home;
    const fs::path sessions = home.path() / ".codex/sessions";
    // Created in mixed order, so the expected order can only come from the names: years, months
    // and days downwards, then file names downwards within a day. The text file must not turn up.
    for (const char* file : {"2025/09/14/rollout-a.jsonl", "2025/10/02/rollout-b.jsonl", "2025/10/02/rollout-c.jsonl",
             "2025/10/02/notes.txt", "2025/10/02/rollout-a.jsonl", "2024/12/31/rollout-z.jsonl"})
        writeLines(sessions / file, {});

    EXPECT_EQ(namesOf(codexRolloutFiles(home.path(), 10), home.path()),
        (std::vector<std::string>{"2025/10/02/rollout-c.jsonl", "2025/10/02/rollout-b.jsonl",
            "2025/10/02/rollout-a.jsonl", "2025/09/14/rollout-a.jsonl", "2024/12/31/rollout-z.jsonl"}));
    // The limit is reached within the newest day, so older days add nothing.
    EXPECT_EQ(namesOf(codexRolloutFiles(home.path(), 2), home.path()),
        (std::vector<std::string>{"2025/10/02/rollout-c.jsonl", "2025/10/02/rollout-b.jsonl"}));

    TestSupport::TemporaryFolder empty;
    // A home without a sessions folder is an ordinary case: it gives an empty list and no values,
    // not an exception.
    EXPECT_TRUE(codexRolloutFiles(empty.path(), 10).empty());
    EXPECT_EQ(codexPlan(empty.path()), std::nullopt);
    EXPECT_EQ(codexTokenCount(empty.path(), "abc"), std::nullopt);
}

TEST(CodexUsageReader, ThePlanWantsWindowsAndTheSessionTheNewestEvent)
{
    TestSupport::TemporaryFolder home;
    // The event with windows is older than the one without, and an unrelated event lies between
    // them. The session id is the end of the file name.
    writeLines(home.path() / ".codex/sessions/2025/10/02/rollout-2025-10-02T10-00-00-abc-123.jsonl",
        {tokenCount("2025-10-02T10:00:00Z", bothWindows, 500), R"({"payload":{"type":"agent_message"}})",
            tokenCount("2025-10-02T10:05:00Z", nullptr, 800)});

    const auto plan = codexPlan(home.path());
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->agentId, "codex");
    EXPECT_EQ(plan->agentName, "Codex");
    EXPECT_EQ(plan->note, std::nullopt);
    // The plan's time is that of the event its windows came from, 10:00, and not that of the newer
    // event at 10:05.
    EXPECT_EQ(plan->updatedAt, dateOf("2025-10-02T10:00:00Z"));
    EXPECT_EQ(plan->limits, (std::vector<UsageLimit>{{"primary", "5 h", 12.5, std::nullopt, std::nullopt},
                                {"secondary", "Weekly", 40, std::nullopt, std::nullopt}}));

    const auto session = codexTokenCount(home.path(), "abc-123");
    ASSERT_TRUE(session);
    // The session does not borrow the windows of the older event: it reports the 800 tokens of
    // 10:05 and no limits.
    EXPECT_TRUE(session->limits.empty());
    EXPECT_EQ(session->context, (ContextUsage{800, 272000, dateOf("2025-10-02T10:05:00Z")}));
    // Ids that would match every name, or reach elsewhere, find nothing.
    for (const char* unsafe : {"", "2025/10", ".."})
        EXPECT_EQ(codexTokenCount(home.path(), unsafe), std::nullopt) << unsafe;
}

TEST(CodexUsageReader, WithoutWindowsThePlanSaysSo)
{
    TestSupport::TemporaryFolder home;
    writeLines(home.path() / ".codex/sessions/2025/10/02/rollout-x.jsonl", {tokenCount("2025-10-02T10:05:00Z", nullptr)});
    const auto plan = codexPlan(home.path());
    // Events without windows still give a plan, with a note in place of limits. Only a home
    // without any events, as in the first test, gives no plan at all.
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->limits.empty());
    EXPECT_EQ(plan->note, "Codex hasn't reported usage yet (sign in with ChatGPT and run a task first)");
}

TEST(CodexUsageReader, ReadsEachWindow)
{
    struct Case {
        const char* name;
        nlohmann::json window;
        std::string label;
        std::optional<Date> resetsAt;
    };
    // Lengths are rounded down to the unit shown: 59.9 gives "59 min" and 179 gives "2 h". A
    // missing or non-numeric length takes the default label. A relative reset counts from the
    // event: 10:00:00.250 plus 3600 s is 11:00:00 in whole seconds. A "resets_at" of 0 is a real
    // value and beats the relative one. A reset too large for a date is dropped, but its window
    // stays.
    const Case cases[] = {
        {"300 minutes", {{"window_minutes", 300}}, "5 h", std::nullopt},
        {"10080 minutes", {{"window_minutes", 10080}}, "Weekly", std::nullopt},
        {"45 minutes", {{"window_minutes", 45}}, "45 min", std::nullopt},
        {"59 minutes", {{"window_minutes", 59.9}}, "59 min", std::nullopt},
        {"60 minutes", {{"window_minutes", 60}}, "1 h", std::nullopt},
        {"179 minutes", {{"window_minutes", 179}}, "2 h", std::nullopt},
        {"no length", nlohmann::json::object(), "5 hours", std::nullopt},
        {"length as text", {{"window_minutes", "300"}}, "5 hours", std::nullopt},
        {"reset in an hour", {{"resets_in_seconds", 3600}}, "5 hours", dateOf("2025-09-14T11:00:00Z")},
        {"reset at the epoch wins", {{"resets_in_seconds", 3600}, {"resets_at", 0}}, "5 hours", Date{0}},
        {"reset beyond the years", {{"resets_at", 1e300}}, "5 hours", std::nullopt},
        {"reset far in", {{"resets_in_seconds", 1e300}}, "5 hours", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TestSupport::TemporaryFolder home;
        nlohmann::json window = testCase.window;
        // Added to every row, since a window without a numeric percent would be left out and there
        // would be no label to compare.
        window["used_percent"] = 30;
        const fs::path file = home.path() / "rollout-x.jsonl";
        writeLines(file, {tokenCount("2025-09-14T10:00:00.250Z", {{"primary", window}})});
        // This overload reads the given file directly, so the log need not lie in a dated sessions
        // folder.
        const auto count = codexTokenCount(file, RateLimits::Required);
        ASSERT_TRUE(count);
        EXPECT_EQ(count->limits,
            (std::vector<UsageLimit>{{"primary", testCase.label, 30, testCase.resetsAt, std::nullopt}}));
    }
    // The secondary window's default label, and a window whose percent is text left out.
    TestSupport::TemporaryFolder home;
    const fs::path file = home.path() / "rollout-x.jsonl";
    writeLines(file, {tokenCount("2025-09-14T10:00:00Z",
                          {{"primary", {{"used_percent", "9"}}}, {"secondary", {{"used_percent", 1}}}})});
    EXPECT_EQ(codexTokenCount(file, RateLimits::Required)->limits,
        (std::vector<UsageLimit>{{"secondary", "Weekly", 1, std::nullopt, std::nullopt}}));
}

TEST(CodexUsageReader, ReadsTheEventsDateAndContext)
{
    TestSupport::TemporaryFolder home;
    const fs::path file = home.path() / "rollout-x.jsonl";
    auto event = nlohmann::json::parse(tokenCount("2025-09-14T10:11:12.345Z", bothWindows));
    writeLines(file, {event.dump()});
    // The fraction .345 is dropped, so event dates are whole seconds.
    EXPECT_EQ(codexTokenCount(file, RateLimits::Optional)->date, dateOf("2025-09-14T10:11:12Z"));

    // A numeric timestamp reads as now; info without the last usage gives limits and no context.
    event["timestamp"] = 12;
    event["payload"]["info"].erase("last_token_usage");
    writeLines(file, {event.dump()});
    // Taken before the read, so that a date of "now" cannot be earlier than it.
    const auto before = Date::now();
    const auto count = codexTokenCount(file, RateLimits::Optional);
    ASSERT_TRUE(count);
    EXPECT_GE(count->date, before);
    EXPECT_EQ(count->context, std::nullopt);
    EXPECT_EQ(count->limits.size(), 2u);
}

TEST(CodexUsageReader, LooksForASessionOnlyAmongTheNewest400Files)
{
    TestSupport::TemporaryFolder home;
    const fs::path day = home.path() / ".codex/sessions/2025/10/02";
    // The empty files fill the limit of 400 with a newer day, which makes the session's file
    // number 401.
    for (int index = 0; index < 400; ++index)
        writeLines(day / ("rollout-" + std::to_string(1000 + index) + ".jsonl"), {});
    writeLines(home.path() / ".codex/sessions/2025/10/01/rollout-old-session.jsonl",
        {tokenCount("2025-10-01T10:00:00Z", nullptr)});
    EXPECT_EQ(codexTokenCount(home.path(), "old-session"), std::nullopt);
    // With one newer file gone, the old one moves up to place 400 and is found. Together with the
    // check above, this pins the limit exactly.
    fs::remove(day / "rollout-1000.jsonl");
    EXPECT_NE(codexTokenCount(home.path(), "old-session"), std::nullopt);
}

} // namespace CodexUsageReaderTests
