/*
 * Finds Codex's session logs by walking its dated folders from newest to oldest and reads token
 * counts from the tail of each file. Both entry points, codexPlan for the account's windows and
 * codexTokenCount for one conversation, get their files from codexRolloutFiles and scan lines
 * backwards through tokenCountOf. That function parses a line and gathers its windows and context
 * into one CodexTokenCount. The optional helpers let a missing JSON member pass through as an
 * empty value, so lookups can be chained without checks between them.
 */
#include "Ambrel/Schedule/CodexUsageReader.hpp"

#include "Ambrel/Schedule/UsageLogs.hpp"
#include "Foundation/JSONValue.hpp"
#include "Foundation/UnicodeText.hpp"

#include <algorithm>

namespace Ambrel::Schedule {

namespace {

using AmbrelProtocol::UsageLimit;
using Foundation::JSONValue;

constexpr std::size_t codexPlanFiles = 30;
constexpr std::size_t codexSessionFiles = 400;
// The quotes are part of the marker, so it matches a complete JSON string and not a longer word
// that contains it.
constexpr std::string_view tokenCountMarker = R"("token_count")";
constexpr std::string_view codexNoUsageNote = "Codex hasn't reported usage yet (sign in with ChatGPT and run a task first)";

struct CodexWindow {
    const char* key;
    const char* defaultLabel;
};
constexpr CodexWindow codexWindows[] = {{"primary", "5 hours"}, {"secondary", "Weekly"}};

// Passes an absent value on, which lets contextOf reach a nested member in one expression.
std::optional<JSONValue> memberOf(const std::optional<JSONValue>& value, std::string_view key)
{
    return value ? (*value)[key] : std::nullopt;
}

std::optional<double> numberOf(const std::optional<JSONValue>& value)
{
    return value ? value->doubleValue() : std::nullopt;
}

std::optional<std::int64_t> wholeNumberOf(const std::optional<JSONValue>& value)
{
    return value ? value->intValue() : std::nullopt;
}

// The names of a folder's entries in descending text order.
std::vector<std::filesystem::path> newestFirst(const std::filesystem::path& folder)
{
    auto entries = UsageLogs::folderEntries(folder);
    Foundation::UnicodeText::sortInStandardOrder(
        entries, [](const std::filesystem::path& entry) { return entry.filename().string(); });
    // Reversed text order is newest first only while names are zero-padded: "10" comes before "09"
    // here, but would come after "9".
    std::reverse(entries.begin(), entries.end());
    return entries;
}

// Offers two sources for the reset. For an event at second 1000, "resets_in_seconds" of 300 gives
// 1300; a numeric "resets_at" then replaces that result, since it does not depend on the event's
// time.
std::optional<Foundation::Date> resetTime(const JSONValue& window, Foundation::Date eventDate)
{
    std::optional<Foundation::Date> reset;
    if (const auto inSeconds = numberOf(window["resets_in_seconds"]))
        reset = UsageLogs::writableDate(eventDate.secondsSince1970 + *inSeconds);
    if (const auto at = numberOf(window["resets_at"]))
        reset = UsageLogs::writableDate(*at);
    return reset;
}

std::optional<UsageLimit> windowLimit(const JSONValue& payload, const CodexWindow& kind, Foundation::Date eventDate)
{
    const auto window = memberOf(payload["rate_limits"], kind.key);
    const auto percent = numberOf(memberOf(window, "used_percent"));
    // A percentage can only come from a window that exists, so the dereferences of window below
    // have a value.
    if (!percent)
        return std::nullopt;
    const auto minutes = wholeNumberOf((*window)["window_minutes"]);
    // The logged length wins over the default label: 300 minutes reads "5 h", and a window without
    // a length reads "5 hours" or "Weekly" by its key.
    std::string label = minutes ? codexWindowLabel(*minutes) : kind.defaultLabel;
    return UsageLimit{kind.key, std::move(label), *percent, resetTime(*window, eventDate), std::nullopt};
}

std::optional<AmbrelProtocol::ContextUsage> contextOf(const JSONValue& payload, Foundation::Date eventDate)
{
    const auto info = payload["info"];
    const auto size = wholeNumberOf(memberOf(info, "model_context_window"));
    const auto used = wholeNumberOf(memberOf(memberOf(info, "last_token_usage"), "total_tokens"));
    // A share of the context needs both figures, so one alone counts as none.
    if (!size || !used)
        return std::nullopt;
    return AmbrelProtocol::ContextUsage{*used, *size, eventDate};
}

std::optional<CodexTokenCount> tokenCountOf(std::string_view line, RateLimits rateLimits)
{
    // A cheap text search that spares parsing the JSON of the many lines that cannot match.
    if (line.find(tokenCountMarker) == std::string_view::npos)
        return std::nullopt;
    const auto event = UsageLogs::parsedLine(line);
    const auto payload = event ? (*event)["payload"] : std::nullopt;
    const auto type = memberOf(payload, "type");
    // The marker may also stand elsewhere in a line, such as in quoted content, so the event's own
    // type decides.
    if (!type || type->stringValue() != "token_count")
        return std::nullopt;
    const Foundation::Date date = UsageLogs::entryDate(*event);
    std::vector<UsageLimit> limits;
    for (const auto& window : codexWindows)
        if (auto limit = windowLimit(*payload, window, date))
            limits.push_back(std::move(*limit));
    // Makes the backward scan go on to an older event that does carry windows.
    if (rateLimits == RateLimits::Required && limits.empty())
        return std::nullopt;
    return CodexTokenCount{contextOf(*payload, date), std::move(limits), date};
}

} // namespace

std::string codexWindowLabel(std::int64_t minutes)
{
    // A week has 10080 minutes, so the threshold also takes in lengths slightly below it. Further
    // down the division drops the remainder: 90 minutes reads "1 h".
    if (minutes >= 10000)
        return "Weekly";
    if (minutes < 60)
        return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h";
}

std::vector<std::filesystem::path> codexRolloutFiles(const std::filesystem::path& home, std::size_t limit)
{
    std::vector<std::filesystem::path> files;
    for (const auto& year : newestFirst(home / ".codex" / "sessions"))
        for (const auto& month : newestFirst(year))
            for (const auto& day : newestFirst(month)) {
                for (auto& file : newestFirst(day))
                    if (file.filename().string().starts_with("rollout-"))
                        files.push_back(std::move(file));
                // Checked once a day is complete, so the list can overshoot first: with a limit of
                // 30, days of 10 and 45 files make 55, cut back to the 30 newest.
                if (files.size() >= limit) {
                    files.resize(limit);
                    return files;
                }
            }
    return files;
}

std::optional<CodexTokenCount> codexTokenCount(const std::filesystem::path& file, RateLimits rateLimits)
{
    const auto lines = UsageLogs::tailLines(file, UsageLogs::tailBytes);
    // Log lines are appended in time order, so the last match is the newest event.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (auto count = tokenCountOf(*line, rateLimits))
            return count;
    return std::nullopt;
}

std::optional<CodexTokenCount> codexTokenCount(const std::filesystem::path& home, std::string_view sessionId)
{
    // Must come before the name search below, where an empty id would match every file.
    if (!UsageLogs::isSafeSessionId(sessionId))
        return std::nullopt;
    for (const auto& file : codexRolloutFiles(home, codexSessionFiles))
        if (file.filename().string().find(sessionId) != std::string::npos)
            return codexTokenCount(file, RateLimits::Optional);
    return std::nullopt;
}

std::optional<AmbrelProtocol::PlanUsage> codexPlan(const std::filesystem::path& home)
{
    const auto files = codexRolloutFiles(home, codexPlanFiles);
    // Tells "no logs" apart from "logs without limits", which gets a plan with a note at the end.
    if (files.empty())
        return std::nullopt;
    for (const auto& file : files) {
        auto count = codexTokenCount(file, RateLimits::Required);
        if (count && !count->limits.empty())
            return AmbrelProtocol::PlanUsage{"codex", "Codex", std::nullopt, std::move(count->limits), count->date, std::nullopt};
    }
    // No event supplies a date here, so the plan carries the time of reading.
    return AmbrelProtocol::PlanUsage{
        "codex", "Codex", std::nullopt, {}, Foundation::Date::now(), std::string(codexNoUsageNote)};
}

} // namespace Ambrel::Schedule
