/*
 * Condenses a run of timeline items into a header and a list of steps. One pass builds the steps,
 * collects the tool calls and notes failures; the header follows from the collected calls, because
 * it needs their total. Counting by category first and then walking a fixed phrase table makes the
 * wording independent of call order.
 */
#include "Ambrel/UIModels/Chat/WorkGroupViewModel.hpp"

#include <array>
#include <map>
#include <utility>
#include <variant>

namespace Ambrel::UI {

using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::ToolCallItem;
using AmbrelProtocol::ToolCategory;

namespace {

struct Phrase {
    ToolCategory category;
    const char* before;
    const char* after;
    // The English word after a count of one.
    const char* afterOne;
};

// In this order whatever the order of the calls.
constexpr std::array<Phrase, 7> phrases{{
    {ToolCategory::Execute, "Ran ", " commands", " command"},
    {ToolCategory::Read, "Read ", " files", " file"},
    {ToolCategory::Edit, "Edited ", " files", " file"},
    {ToolCategory::Delete, "Deleted ", " files", " file"},
    {ToolCategory::Move, "Moved ", " files", " file"},
    {ToolCategory::Search, "Searched ", " times", " time"},
    {ToolCategory::Fetch, "Fetched ", " pages", " page"},
}};

// A change to files is told once it is made: not while it waits for approval, nor after a
// refusal or a failure.
bool countsInSummary(const ToolCallItem& tool)
{
    const bool changesFiles
        = tool.category == ToolCategory::Edit || tool.category == ToolCategory::Delete || tool.category == ToolCategory::Move;
    return !changesFiles || tool.state == AmbrelProtocol::ToolState::Completed;
}

} // namespace

// Three commands, one completed edit, one failed edit and one Think call give "Ran 3 commands,
// Edited 1 file, Used a tool": the failed edit is left out, and Think counts as a tool.
std::string workSummary(std::span<const ToolCallItem* const> tools, std::size_t otherCount)
{
    std::map<ToolCategory, std::size_t> counts;
    for (const auto* tool : tools)
        if (countsInSummary(*tool))
            ++counts[tool->category];
    std::vector<std::string> parts;
    for (const auto& phrase : phrases) {
        // Indexing the map creates a zero for a category that never occurred, which the condition
        // then skips.
        if (auto count = counts[phrase.category])
            parts.push_back(phrase.before + std::to_string(count) + (count == 1 ? phrase.afterOne : phrase.after));
    }
    const std::size_t others = counts[ToolCategory::Other] + counts[ToolCategory::Think];
    if (others == 1)
        parts.emplace_back("Used a tool");
    else if (others > 1)
        parts.push_back("Used " + std::to_string(others) + " tools");
    // Also reached when there were tool calls but none counted, such as a lone edit awaiting
    // approval.
    if (parts.empty())
        return otherCount >= 1 ? "Thinking" : "Tool calls";
    std::string summary;
    for (const auto& part : parts)
        summary += (summary.empty() ? "" : ", ") + part;
    return summary;
}

WorkGroupViewModel WorkGroupViewModel::make(std::span<const AmbrelProtocol::TimelineItem> items, bool live,
    const std::optional<std::filesystem::path>& root, bool allowLocalPreviews, const std::filesystem::path& home)
{
    WorkGroupViewModel model;
    // These pointers refer into `items`, so they are valid only while the caller's items are.
    std::vector<const ToolCallItem*> tools;
    for (const auto& item : items) {
        // Items that are neither tool calls nor thoughts still get a step, with kind Other and no
        // text, so steps match items one to one.
        Step step{item.id, Step::Kind::Other, {}, std::nullopt};
        if (const auto* tool = std::get_if<TimelineBody::Tool>(&item.body.value)) {
            tools.push_back(&tool->item);
            // Once set, the flag stays set, and a failed call of any category sets it, even an
            // edit that the summary leaves out.
            model.failed = model.failed || tool->item.state == AmbrelProtocol::ToolState::Failed;
            step.kind = Step::Kind::Tool;
            step.tool = WorkStepRowViewModel::make(tool->item, live, root, allowLocalPreviews, home);
        } else if (const auto* thought = std::get_if<TimelineBody::Thought>(&item.body.value)) {
            step.kind = Step::Kind::Thought;
            step.text = thought->text;
        }
        model.steps.push_back(std::move(step));
    }
    // Each item adds at most one tool, so the difference cannot wrap: five items with three tools
    // leave two others.
    model.title = live ? "Activity" : workSummary(tools, items.size() - tools.size());
    return model;
}

} // namespace Ambrel::UI
