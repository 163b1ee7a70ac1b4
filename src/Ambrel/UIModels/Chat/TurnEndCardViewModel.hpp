#pragma once

#include "AmbrelProtocol/TimelineItem.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// "Changes · 3 files", "Turn finished", "Stopped", "Error", "The agent refused the request" or
// "Limit reached".
std::string turnOutcomeTitle(const AmbrelProtocol::TurnSummary& summary);

// "· " and the duration in minutes and seconds, narrow, zero units left out ("· 1m 5s",
// "· 75m"); an hour counts as 60 minutes.
std::string turnDurationText(std::int64_t durationMs);

// What a turn-end card shows.
struct TurnEndCardViewModel {
    struct FileRow {
        std::string path;
        std::string additions; // "+3"
        std::string deletions; // "−0", with the minus sign
        bool operator==(const FileRow&) const = default;
    };
    static constexpr std::size_t shownFiles = 8;

    std::string title;
    std::string duration;
    bool canViewDiff = false;
    std::optional<std::string> error;
    std::vector<FileRow> files;
    // "12 more files" when more than shownFiles changed.
    std::optional<std::string> more;

    static TurnEndCardViewModel make(const AmbrelProtocol::TurnSummary& summary);

    bool operator==(const TurnEndCardViewModel&) const = default;
};

} // namespace Ambrel::UI
