#pragma once

#include "Foundation/Date.hpp"
#include "Foundation/FieldMapping.hpp"

#include <optional>
#include <string>

namespace AmbrelProtocol {

// A prompt that a host runs on a schedule. The scheduler fills in the identifier of a task
// saved with an empty one, and maintains lastRunAt, nextRunAt and lastSessionId.
struct ScheduledTask {
    // "" asks the host for a new identifier when the task is saved.
    std::string id;
    std::string projectId;
    std::string agentId;
    std::string prompt;
    // Five fields separated by white space: minute hour day month weekday.
    std::string cron;
    bool enabled = false;
    std::optional<Foundation::Date> lastRunAt;
    // Absent for a disabled task and when the expression never matches again.
    std::optional<Foundation::Date> nextRunAt;
    std::optional<std::string> lastSessionId;

    bool operator==(const ScheduledTask&) const = default;
};

void mapping(Foundation::FieldIO& io, ScheduledTask& task);

} // namespace AmbrelProtocol
