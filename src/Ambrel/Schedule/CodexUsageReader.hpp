#pragma once

#include "AmbrelProtocol/SessionSummary.hpp"
#include "AmbrelProtocol/UsageReport.hpp"
#include "Foundation/Date.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Codex's account limits and context use, read from the session logs it writes under
// "~/.codex/sessions/<year>/<month>/<day>/rollout-*.jsonl". Reads only, keeps nothing, never
// throws: an unreadable folder, file or line counts as absent.
namespace Ambrel::Schedule {

// What one "token_count" event of a log tells.
struct CodexTokenCount {
    // The tokens of the context after the last turn and the model's window.
    std::optional<AmbrelProtocol::ContextUsage> context;
    // "primary" before "secondary", each when the event has it.
    std::vector<AmbrelProtocol::UsageLimit> limits;
    // The event's time, or the time of reading when it has none that reads.
    Foundation::Date date;

    bool operator==(const CodexTokenCount&) const = default;
};

// Whether an event without rate-limit windows counts.
enum class RateLimits { Optional, Required };

// The label of a rate-limit window of that many minutes: "Weekly" from 10000, "<n> min" below
// 60, else "<n / 60> h".
std::string codexWindowLabel(std::int64_t minutes);

// Up to `limit` log files under the home folder, newest first: the names at every level of the
// folder walk taken in descending text order, only files named "rollout-*". The walk stops
// after the day folder that reaches the limit.
std::vector<std::filesystem::path> codexRolloutFiles(const std::filesystem::path& home, std::size_t limit);

// The newest "token_count" event in the file's last 512 KiB; with RateLimits::Required the
// newest one that carries a window.
std::optional<CodexTokenCount> codexTokenCount(const std::filesystem::path& file, RateLimits rateLimits);

// The newest event of the conversation: of the first of the 400 newest logs whose name holds the
// session id, with or without windows. Nothing for an id that could match names it does not
// belong to (empty, or holding "/", NUL or "..").
std::optional<CodexTokenCount> codexTokenCount(const std::filesystem::path& home, std::string_view sessionId);

// The account's windows from the newest of the 30 newest logs that has any, dated by its event;
// without such a log a plan without limits that says so. Nothing when there is no log at all.
std::optional<AmbrelProtocol::PlanUsage> codexPlan(const std::filesystem::path& home);

} // namespace Ambrel::Schedule
