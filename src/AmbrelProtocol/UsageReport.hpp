#pragma once

#include "Foundation/Date.hpp"
#include "Foundation/FieldMapping.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace AmbrelProtocol {

// One quota of a plan: a time window or a request allowance.
struct UsageLimit {
    // As the account data names the window or quota ("five_hour", "primary", "chat").
    std::string id;
    std::string label;
    // Share used: 0 unused, 100 exhausted.
    double percent = 0;
    std::optional<Foundation::Date> resetsAt;
    std::optional<std::string> detail;

    bool operator==(const UsageLimit&) const = default;
};

// The usage of one agent account.
struct PlanUsage {
    std::string agentId;
    std::string agentName;
    std::optional<std::string> plan;
    // In display order; empty when none could be read.
    std::vector<UsageLimit> limits;
    // When the host read the figures.
    Foundation::Date updatedAt;
    // Why limits are missing or stale and what to do, for the user.
    std::optional<std::string> note;

    const std::string& id() const { return agentId; }
    bool operator==(const PlanUsage&) const = default;
};

// The plan usage of every agent of a host, in the host's agent order.
struct UsageReport {
    std::vector<PlanUsage> plans;
    bool operator==(const UsageReport&) const = default;
};

// The display name of a limit key of Claude Code's usage service: "five_hour" and
// "seven_day" have fixed names, other "seven_day" keys become "Weekly · " and their
// remaining words, and any other key its words with "_" as spaces, each capitalized.
std::string claudeUsageLimitLabel(std::string_view key);

void mapping(Foundation::FieldIO& io, UsageLimit& limit);
void mapping(Foundation::FieldIO& io, PlanUsage& usage);
void mapping(Foundation::FieldIO& io, UsageReport& report);

} // namespace AmbrelProtocol
