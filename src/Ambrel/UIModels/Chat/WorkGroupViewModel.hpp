#pragma once

#include "Ambrel/UIModels/Chat/WorkStepRowViewModel.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Ambrel::UI {

// The header of a finished run of steps, summed up by its tool calls alone, in a fixed order
// of categories ("Ran 1 commands, Edited 1 files, Used a tool"); without tool calls "Thinking"
// when `otherCount` other items ran, else "Tool calls". An edit, deletion or move counts only
// once it has completed.
std::string workSummary(std::span<const AmbrelProtocol::ToolCallItem* const> tools, std::size_t otherCount);

// What a work group shows: its header, and its steps once expanded.
struct WorkGroupViewModel {
    struct Step {
        enum class Kind { Thought, Tool, Other };
        std::string id;
        Kind kind = Kind::Other;
        // A thought's text.
        std::string text;
        std::optional<WorkStepRowViewModel> tool;
        bool operator==(const Step&) const = default;
    };

    std::string title;
    // A tool call of the run failed.
    bool failed = false;
    std::vector<Step> steps;

    static constexpr const char* hint = "Show or hide the agent's steps and execution details";

    // `items` is the run in timeline order; a live run reads "Activity".
    static WorkGroupViewModel make(std::span<const AmbrelProtocol::TimelineItem> items, bool live,
        const std::optional<std::filesystem::path>& root, bool allowLocalPreviews, const std::filesystem::path& home);

    bool operator==(const WorkGroupViewModel&) const = default;
};

} // namespace Ambrel::UI
