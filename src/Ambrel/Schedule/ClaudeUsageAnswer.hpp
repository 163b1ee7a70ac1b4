#pragma once

#include "AmbrelProtocol/UsageReport.hpp"
#include "Foundation/Date.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the Claude plan usage reads of Claude Code's sign-in and of Anthropic's answers, apart
// from the network. Keeps nothing, never throws.
namespace Ambrel::Schedule {

// The note of a sign-in whose token expired before a query could be sent.
inline constexpr const char* claudeTokenExpiredNote
    = "Claude Code's sign-in token expired. Use Claude Code to refresh its own login.";

// "Team (20x)" for the subscription "team" and the tier "plan_20x_a": the subscription with its
// first character upper-cased, then the tier's first run of digits followed by "x" in
// parentheses when it has one. Nothing without a subscription.
std::optional<std::string> claudePlanName(const std::optional<std::string>& subscription,
    const std::optional<std::string>& tier);

// The seconds a "Retry-After" value asks for: a finite number that is not negative (spaces and
// tabs around it allowed), or the time until an HTTP date, 0 for one that has passed. Nothing
// for anything else.
std::optional<double> retryAfterSeconds(const std::optional<std::string>& value, Foundation::Date now);

// The limits of a usage answer: "five_hour", then "seven_day", then the other members in code
// point order, each whose value has a finite numeric "utilization"; the share clamped to
// 0...100, "resets_at" read as a date when it reads. Nothing when the body is not a JSON object.
std::optional<std::vector<AmbrelProtocol::UsageLimit>> claudeUsageLimits(std::string_view body);

} // namespace Ambrel::Schedule
