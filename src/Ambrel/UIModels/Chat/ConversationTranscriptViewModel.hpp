#pragma once

#include "AmbrelProtocol/TimelineItem.hpp"
#include "Foundation/Date.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Ambrel::UI {

// One display row of the transcript: an item of its own, or a run of consecutive thought and
// tool items folded into a work group. Rows point into the item list they were made from.
struct ChatRow {
    enum class Kind { Item, Work };

    Kind kind = Kind::Item;
    // The item's id, or "work-" + the run's first item's id: a run keeps its identity, and its
    // expansion, while steps join it and when it stops being live.
    std::string id;
    // The row's items: [first, first + count) of the list.
    std::size_t first = 0;
    std::size_t count = 1;
    // Only a run that ends the list while the session runs.
    bool live = false;
    // The newest revision among the row's items: a row changes only when this, its count or
    // its liveness does.
    std::int64_t rev = 0;

    bool operator==(const ChatRow&) const = default;
};

// Folds each run of thought and tool items into a work row; a turn end that completed without
// files or error shows nothing but still ends a run; every other item is a row of its own.
std::vector<ChatRow> chatRows(std::span<const AmbrelProtocol::TimelineItem> items, bool running);

// The working line's text, from the last item alone: "Writing", "Thinking", a running tool's
// own status, "Waiting for you" for a decision, else "Working".
std::string workingStatusText(std::span<const AmbrelProtocol::TimelineItem> items);

// When the latest user message was made; `now` when there is none.
Foundation::Date workingSince(std::span<const AmbrelProtocol::TimelineItem> items, Foundation::Date now);

// The working line under the last row, while the session runs.
struct WorkingLine {
    std::string text;
    Foundation::Date since;
    bool operator==(const WorkingLine&) const = default;
};

std::optional<WorkingLine> workingLine(std::span<const AmbrelProtocol::TimelineItem> items, bool running,
    const std::optional<std::string>& pendingStatus, Foundation::Date now);

} // namespace Ambrel::UI
