/*
 * Looks up a session's transcript and walks its last lines backwards, so the first entry that
 * yields a usage is the newest one. Each line must pass a plain text search before it is parsed as
 * JSON, then the type and counter checks; a line that fails any of them is skipped and the walk
 * goes on.
 */
#include "Ambrel/Schedule/ClaudeContextUsage.hpp"

#include "Ambrel/Schedule/UsageLogs.hpp"
#include "Foundation/JSONValue.hpp"
#include "Foundation/UnicodeText.hpp"

#include <cstdint>

namespace Ambrel::Schedule {

namespace {

using Foundation::JSONValue;

constexpr std::string_view usageMarker = R"("usage")";
constexpr std::string_view assistantMarker = R"("assistant")";
constexpr const char* claudeTokenCounters[] = {
    "input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens", "output_tokens"};
constexpr std::int64_t claudeStandardWindow = 200000;
constexpr std::int64_t claudeLargeWindow = 1000000;

// The id becomes part of a path here, so the caller must have checked it first.
std::optional<std::filesystem::path> transcriptOf(const std::filesystem::path& home, std::string_view sessionId)
{
    const std::string name = std::string(sessionId) + ".jsonl";
    for (const auto& project : UsageLogs::folderEntries(home / ".claude" / "projects")) {
        // With an error code, a folder that cannot be examined counts as not holding the file
        // instead of throwing.
        std::error_code error;
        if (std::filesystem::exists(project / name, error))
            return project / name;
    }
    return std::nullopt;
}

// The sum of the counters present; nothing when none is, or the sum does not fit.
std::optional<std::int64_t> tokenSum(const JSONValue& usage)
{
    // Stays empty until a counter is found, which keeps "no counters" apart from a sum of 0.
    std::optional<std::int64_t> sum;
    for (const char* counter : claudeTokenCounters) {
        const auto value = usage[counter];
        const auto tokens = value ? value->intValue() : std::nullopt;
        if (!tokens)
            continue;
        std::int64_t total = 0;
        if (__builtin_add_overflow(sum.value_or(0), *tokens, &total))
            return std::nullopt;
        sum = total;
    }
    return sum;
}

// Either name is enough: a session model ending in "[1M]" is lowercased and matches even when the
// entry names no model.
bool namesLargeWindow(const std::optional<std::string>& sessionModel, const JSONValue& message)
{
    std::string models = sessionModel.value_or("");
    if (const auto entryModel = message["model"])
        models += entryModel->stringValue().value_or("");
    return Foundation::UnicodeText::lowercased(models).find("1m") != std::string::npos;
}

std::optional<AmbrelProtocol::ContextUsage> contextOfEntry(std::string_view line, const std::optional<std::string>& model)
{
    // Spares most of the work of parsing. The words may stand anywhere in the line, so the type is
    // still checked below.
    if (line.find(usageMarker) == std::string_view::npos || line.find(assistantMarker) == std::string_view::npos)
        return std::nullopt;
    const auto entry = UsageLogs::parsedLine(line);
    const auto type = entry ? (*entry)["type"] : std::nullopt;
    if (!type || type->stringValue() != "assistant")
        return std::nullopt;
    const auto message = (*entry)["message"];
    const auto usage = message ? (*message)["usage"] : std::nullopt;
    if (!usage)
        return std::nullopt;
    const auto used = tokenSum(*usage);
    // An entry without tokens says nothing about the context, so the search moves on to an older
    // one.
    if (!used || *used <= 0)
        return std::nullopt;
    // Counters of 10000, 50000, 150000 and 1000 sum to 211000, which cannot fit the standard
    // window, so the large one is reported. Exactly 200000 stays with the standard window unless a
    // model name says otherwise.
    const bool large = *used > claudeStandardWindow || namesLargeWindow(model, *message);
    return AmbrelProtocol::ContextUsage{
        *used, large ? claudeLargeWindow : claudeStandardWindow, UsageLogs::entryDate(*entry)};
}

} // namespace

std::optional<AmbrelProtocol::ContextUsage> claudeContextUsage(
    const std::filesystem::path& home, std::string_view sessionId, const std::optional<std::string>& model)
{
    if (!UsageLogs::isSafeSessionId(sessionId))
        return std::nullopt;
    const auto transcript = transcriptOf(home, sessionId);
    if (!transcript)
        return std::nullopt;
    const auto lines = UsageLogs::tailLines(*transcript, UsageLogs::tailBytes);
    // Runs from the end of the file towards older entries.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (auto usage = contextOfEntry(*line, model))
            return usage;
    return std::nullopt;
}

} // namespace Ambrel::Schedule
