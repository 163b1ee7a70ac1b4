/*
 * Checks how claudeContextUsage finds a session's transcript below a home folder and turns its
 * newest usable entry into a token count, a window size and a date. Each case writes JSON lines
 * into a temporary home and compares the whole result. The other tests cover an entry without a
 * timestamp and session names that contain path parts.
 */
#include "Ambrel/Schedule/ClaudeContextUsage.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace ClaudeContextUsageTests {

using AmbrelProtocol::ContextUsage;
using Ambrel::Schedule::claudeContextUsage;
namespace fs = std::filesystem;

namespace {

constexpr const char* stamp = "2025-09-14T10:11:12.345Z";
// The entries carry milliseconds while this date ends at the whole second, so the cases hold only
// if the fraction does not count in the result.
const Foundation::Date stampDate = *Foundation::Date::fromISO8601("2025-09-14T10:11:12Z");

// Creates the missing project folders first, since opening the stream would not. Each line ends
// with a newline, as JSON Lines expects.
void writeLines(const fs::path& file, const std::vector<std::string>& lines)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    for (const auto& line : lines)
        out << line << "\n";
}

std::string assistantEntry(nlohmann::json usage, std::optional<std::string> model = std::nullopt)
{
    nlohmann::json entry = {{"type", "assistant"}, {"timestamp", stamp}, {"message", {{"usage", std::move(usage)}}}};
    // Without a model the key is left out entirely rather than written as null.
    if (model)
        entry["message"]["model"] = *model;
    return entry.dump();
}

nlohmann::json counters(std::int64_t input, std::int64_t creation, std::int64_t read, std::int64_t output)
{
    return {{"input_tokens", input}, {"cache_creation_input_tokens", creation}, {"cache_read_input_tokens", read},
        {"output_tokens", output}};
}

} // namespace

TEST(ClaudeContextUsage, ReadsTheNewestEntryThatCounts)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::optional<std::string> model;
        std::optional<ContextUsage> expected;
    };
    // A search for the words "usage" and "assistant" would match this line, so only its parsed
    // type shows that it does not count.
    const std::string typeUser = R"({"type":"user","message":{"usage":{"input_tokens":5}},"note":"\"assistant\""})";
    // The first row adds 120 + 30 + 700 + 15 to 865. A sum of 200000 still fits the smaller
    // window, while 200001 moves to 1000000; a model name with 1m in either case does so even for
    // one token. In the overflow row each 9.2e18 fits a signed 64-bit integer, but their sum of
    // 1.84e19 does not, so the entry before it, with 2, is used.
    const Case cases[] = {
        {"counters add up", {assistantEntry(counters(120, 30, 700, 15))}, std::nullopt, ContextUsage{865, 200000, stampDate}},
        {"a sum of 200000 keeps the window", {assistantEntry(counters(200000, 0, 0, 0))}, std::nullopt,
         ContextUsage{200000, 200000, stampDate}},
        {"a sum of 200001 widens it", {assistantEntry(counters(200000, 0, 0, 1))}, std::nullopt,
         ContextUsage{200001, 1000000, stampDate}},
        {"the session's model names a large window", {assistantEntry(counters(1, 0, 0, 0))}, "claude-sonnet-4[1M]",
         ContextUsage{1, 1000000, stampDate}},
        {"the entry's model does too", {assistantEntry(counters(1, 0, 0, 0), "opus-1m")}, std::nullopt,
         ContextUsage{1, 1000000, stampDate}},
        {"an all-zero newest entry yields the one before",
         {assistantEntry(counters(1, 2, 3, 4)), assistantEntry(counters(0, 0, 0, 0))}, std::nullopt,
         ContextUsage{10, 200000, stampDate}},
        {"a user line holding both words is skipped", {assistantEntry(counters(1, 0, 0, 0)), typeUser}, std::nullopt,
         ContextUsage{1, 200000, stampDate}},
        {"a counter as text is left out",
         {R"({"type":"assistant","timestamp":"2025-09-14T10:11:12Z",)"
          R"("message":{"usage":{"input_tokens":"9","output_tokens":4}}})"},
         std::nullopt, ContextUsage{4, 200000, stampDate}},
        {"a sum beyond 64 bits is skipped",
         {assistantEntry(counters(2, 0, 0, 0)),
          R"({"type":"assistant","message":{"usage":{"input_tokens":9.2e18,"output_tokens":9.2e18}}})"},
         std::nullopt, ContextUsage{2, 200000, stampDate}},
        {"no qualifying entry", {"not json \"usage\" \"assistant\"", typeUser}, std::nullopt, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new home for each case keeps an earlier transcript from being found.
        TestSupport::TemporaryFolder home;
        // The project folder's name is not passed to the function, which has to find the file by
        // the session id s-1 alone.
        writeLines(home.path() / ".claude/projects/-work-p/s-1.jsonl", testCase.lines);
        EXPECT_EQ(claudeContextUsage(home.path(), "s-1", testCase.model), testCase.expected);
    }
}

TEST(ClaudeContextUsage, AnEntryWithoutATimestampIsDatedNow)
{
    TestSupport::TemporaryFolder home;
    writeLines(home.path() / ".claude/projects/p/s.jsonl",
        {R"({"type":"assistant","message":{"usage":{"input_tokens":3}}})"});
    const auto before = Foundation::Date::now();
    const auto usage = claudeContextUsage(home.path(), "s", std::nullopt);
    // Stops the test here if nothing was found, because the next lines dereference the result.
    ASSERT_TRUE(usage);
    EXPECT_GE(usage->updatedAt, before);
    EXPECT_LE(usage->updatedAt, Foundation::Date::now());
}

TEST(ClaudeContextUsage, FindsTheTranscriptOnlyUnderItsOwnName)
{
    TestSupport::TemporaryFolder home;
    const fs::path projects = home.path() / ".claude/projects";
    const auto entry = assistantEntry(counters(7, 0, 0, 0));
    // A valid transcript of another session must not stand in for the missing one.
    writeLines(projects / "a/other.jsonl", {entry});
    EXPECT_EQ(claudeContextUsage(home.path(), "s", std::nullopt), std::nullopt);

    // Names that would reach other files find nothing although those files exist.
    writeLines(projects / "x.jsonl", {entry});
    writeLines(projects / "a/b.jsonl", {entry});
    writeLines(projects / "a/.jsonl", {entry});
    // "../x" leads from folder a to x.jsonl, "a/b" from the projects folder to a/b.jsonl, and the
    // empty name to a/.jsonl. With these files in place, an empty result shows that the name was
    // refused and not merely that nothing was there.
    for (const char* unsafe : {"../x", "a/b", ""})
        EXPECT_EQ(claudeContextUsage(home.path(), unsafe, std::nullopt), std::nullopt) << unsafe;
    // A home that does not exist must give an empty result; an exception would fail the test.
    EXPECT_EQ(claudeContextUsage(fs::path("/nonexistent"), "s", std::nullopt), std::nullopt);
}

} // namespace ClaudeContextUsageTests
