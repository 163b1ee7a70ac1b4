#pragma once

#include "Foundation/FieldMapping.hpp"
#include "Foundation/WireTable.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace AmbrelProtocol {

// One file attached to a message.
struct Attachment {
    std::string id;
    std::string name;
    std::string mimeType;
    std::int64_t size = 0;
    // A small JPEG preview as standard base64 text.
    std::optional<std::string> thumbnail;
    // Where the host keeps the file, relative to the "attachments" folder of its data root.
    std::optional<std::string> path;
    bool operator==(const Attachment&) const = default;
};

void mapping(Foundation::FieldIO& io, Attachment& attachment);

// The line statistics of one file a turn changed.
struct DiffStat {
    enum class Change { Added, Modified, Deleted, Renamed };

    std::string path;
    Change change = Change::Modified;
    std::int64_t additions = 0;
    std::int64_t deletions = 0;
    bool operator==(const DiffStat&) const = default;
};

std::string toWire(DiffStat::Change change);
std::optional<DiffStat::Change> diffChangeFromWire(std::string_view text);

Foundation::WireTableView<DiffStat::Change> wireTable(DiffStat::Change);
void mapping(Foundation::FieldIO& io, DiffStat& stat);

enum class ToolCategory { Read, Edit, Delete, Move, Search, Execute, Think, Fetch, Other };

std::string toWire(ToolCategory category);
std::optional<ToolCategory> toolCategoryFromWire(std::string_view text);

Foundation::WireTableView<ToolCategory> wireTable(ToolCategory);

// The progress of a tool call; the in-progress state travels as "running".
enum class ToolState { Pending, Running, Completed, Failed };

std::string toWire(ToolState state);
std::optional<ToolState> toolStateFromWire(std::string_view text);

Foundation::WireTableView<ToolState> wireTable(ToolState);

// The change to one file, with its patch text.
struct FileDiff {
    // The most UTF-8 bytes of diff text a patch keeps.
    static constexpr std::size_t maxPatchBytes = 200'000;

    std::string path;
    DiffStat::Change change = DiffStat::Change::Modified;
    std::int64_t additions = 0;
    std::int64_t deletions = 0;
    std::string patch;
    // True when `patch` holds only the beginning of the diff text.
    bool truncated = false;

    // Stores the diff text, cut to the whole user-perceived characters that fit in
    // `limitBytes` UTF-8 bytes; `truncated` is true exactly when something was dropped.
    void setPatch(std::string_view diffText, std::size_t limitBytes = maxPatchBytes);

    bool operator==(const FileDiff&) const = default;
};

void mapping(Foundation::FieldIO& io, FileDiff& diff);

// One tool call of an agent, as the host last merged it.
struct ToolCallItem {
    // Limits, in user-perceived characters, of the texts the host cuts with an ellipsis.
    static constexpr std::size_t maxCommandSubjectCharacters = 400;
    static constexpr std::size_t maxSearchSubjectCharacters = 300;
    static constexpr std::size_t maxOutputCharacters = 6000;
    static constexpr std::size_t maxPurposeCharacters = 120;

    std::string toolCallId;
    std::string title;
    ToolCategory category = ToolCategory::Other;
    ToolState state = ToolState::Pending;
    // What the call acts on: a command line, a file path or a search term.
    std::optional<std::string> subject;
    // At most one per path.
    std::vector<FileDiff> diffs;
    std::optional<std::string> output;
    // How a permission request for the call was settled, in words.
    std::optional<std::string> decision;
    // The agent's short statement of why it runs the command.
    std::optional<std::string> purpose;
    bool operator==(const ToolCallItem&) const = default;
};

void mapping(Foundation::FieldIO& io, ToolCallItem& item);

// One step of an agent's plan; the in-progress state travels as "in_progress".
struct PlanStep {
    enum class State { Pending, InProgress, Completed };

    std::string text;
    State state = State::Pending;
    bool operator==(const PlanStep&) const = default;
};

std::string toWire(PlanStep::State state);
std::optional<PlanStep::State> planStepStateFromWire(std::string_view text);

Foundation::WireTableView<PlanStep::State> wireTable(PlanStep::State);
void mapping(Foundation::FieldIO& io, PlanStep& step);

} // namespace AmbrelProtocol
