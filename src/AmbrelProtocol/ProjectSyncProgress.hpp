#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace AmbrelProtocol {

// The progress of a running synchronisation, for display.
struct ProjectSyncProgress {
    std::string message;
    std::optional<std::int64_t> completed;
    std::optional<std::int64_t> total;
    // A byte count to show beside the message.
    std::optional<std::int64_t> bytes;

    // completed ÷ total clamped to 0...1; absent without both counts or for a total of 0 or less.
    std::optional<double> fraction() const;

    bool operator==(const ProjectSyncProgress&) const = default;
};

} // namespace AmbrelProtocol
