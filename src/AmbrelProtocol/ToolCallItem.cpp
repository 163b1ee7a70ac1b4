/*
 * Gives attachments, diffs, tool calls and plan steps their wire form. Each enum has one table
 * that serves three functions: toWire turns a value into its text, the matching FromWire function
 * looks a text up and returns an optional, and wireTable hands the table out as a view. Adding an
 * enum value therefore means adding its row here and raising the row count in the table's type.
 * The mapping functions name the keys and nest into each other, as a tool call does into its file
 * diffs.
 */
#include "AmbrelProtocol/ToolCallItem.hpp"

#include "Foundation/FieldIO.hpp"
#include "Foundation/UnicodeText.hpp"

namespace AmbrelProtocol {

using Foundation::fromWireIfKnown;
using Foundation::toWire;
using Foundation::WireTable;

namespace {
constexpr WireTable<DiffStat::Change, 4> changeWire{{
    {DiffStat::Change::Added, "added"},
    {DiffStat::Change::Modified, "modified"},
    {DiffStat::Change::Deleted, "deleted"},
    {DiffStat::Change::Renamed, "renamed"},
}};

constexpr WireTable<ToolCategory, 9> toolCategoryWire{{
    {ToolCategory::Read, "read"},
    {ToolCategory::Edit, "edit"},
    {ToolCategory::Delete, "delete"},
    {ToolCategory::Move, "move"},
    {ToolCategory::Search, "search"},
    {ToolCategory::Execute, "execute"},
    {ToolCategory::Think, "think"},
    {ToolCategory::Fetch, "fetch"},
    {ToolCategory::Other, "other"},
}};

constexpr WireTable<ToolState, 4> toolStateWire{{
    {ToolState::Pending, "pending"},
    {ToolState::Running, "running"},
    {ToolState::Completed, "completed"},
    {ToolState::Failed, "failed"},
}};

constexpr WireTable<PlanStep::State, 3> planStateWire{{
    {PlanStep::State::Pending, "pending"},
    {PlanStep::State::InProgress, "in_progress"},
    {PlanStep::State::Completed, "completed"},
}};
} // namespace

void mapping(Foundation::FieldIO& io, Attachment& attachment)
{
    io.required("id", attachment.id);
    io.required("name", attachment.name);
    io.required("mimeType", attachment.mimeType);
    io.required("size", attachment.size);
    io.optional("thumbnail", attachment.thumbnail);
    io.optional("path", attachment.path);
}

std::string toWire(DiffStat::Change change)
{
    // The two-argument call picks Foundation's table lookup, brought in by the using declaration,
    // so this one-argument overload does not call itself.
    return toWire(changeWire, change);
}

std::optional<DiffStat::Change> diffChangeFromWire(std::string_view text)
{
    return fromWireIfKnown(changeWire, text);
}

Foundation::WireTableView<DiffStat::Change> wireTable(DiffStat::Change)
{
    // The table has static storage, so a view of it stays usable after the return.
    return changeWire;
}

void mapping(Foundation::FieldIO& io, DiffStat& stat)
{
    io.required("path", stat.path);
    io.required("change", stat.change);
    io.required("additions", stat.additions);
    io.required("deletions", stat.deletions);
}

std::string toWire(ToolCategory category)
{
    return toWire(toolCategoryWire, category);
}

std::optional<ToolCategory> toolCategoryFromWire(std::string_view text)
{
    return fromWireIfKnown(toolCategoryWire, text);
}

Foundation::WireTableView<ToolCategory> wireTable(ToolCategory)
{
    return toolCategoryWire;
}

std::string toWire(ToolState state)
{
    return toWire(toolStateWire, state);
}

std::optional<ToolState> toolStateFromWire(std::string_view text)
{
    return fromWireIfKnown(toolStateWire, text);
}

Foundation::WireTableView<ToolState> wireTable(ToolState)
{
    return toolStateWire;
}

void FileDiff::setPatch(std::string_view diffText, std::size_t limitBytes)
{
    // The limit is in bytes, but the cut keeps whole characters, so a text that fits is
    // never marked truncated and a truncated one never ends inside a character.
    patch = Foundation::UnicodeText::prefixFittingBytes(diffText, limitBytes);
    // Compares byte counts. With a limit of 5, "abcd" plus a two-byte character makes 6 bytes, so
    // 4 are kept and 4 < 6 sets the flag; a text of exactly 5 bytes is kept whole and clears it.
    truncated = patch.size() < diffText.size();
}

void mapping(Foundation::FieldIO& io, FileDiff& diff)
{
    io.required("path", diff.path);
    io.required("change", diff.change);
    io.required("additions", diff.additions);
    io.required("deletions", diff.deletions);
    // Patch and flag travel as stored: this function does not call setPatch, so it applies no size
    // limit of its own.
    io.required("patch", diff.patch);
    io.required("truncated", diff.truncated);
}

void mapping(Foundation::FieldIO& io, ToolCallItem& item)
{
    io.required("toolCallId", item.toolCallId);
    io.required("title", item.title);
    io.required("category", item.category);
    io.required("state", item.state);
    io.optional("subject", item.subject);
    // The key must be present even for a call that changed no file; an empty list stands for that.
    io.required("diffs", item.diffs);
    io.optional("output", item.output);
    io.optional("decision", item.decision);
    io.optional("purpose", item.purpose);
}

std::string toWire(PlanStep::State state)
{
    return toWire(planStateWire, state);
}

std::optional<PlanStep::State> planStepStateFromWire(std::string_view text)
{
    return fromWireIfKnown(planStateWire, text);
}

Foundation::WireTableView<PlanStep::State> wireTable(PlanStep::State)
{
    return planStateWire;
}

void mapping(Foundation::FieldIO& io, PlanStep& step)
{
    io.required("text", step.text);
    io.required("state", step.state);
}

} // namespace AmbrelProtocol
