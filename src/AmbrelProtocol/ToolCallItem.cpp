#include "AmbrelProtocol/ToolCallItem.hpp"

#include "Foundation/JSONCoding.hpp"
#include "Foundation/UnicodeText.hpp"

namespace AmbrelProtocol {

using Foundation::fromWire;
using Foundation::fromWireIfKnown;
using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::readValue;
using Foundation::toWire;
using Foundation::WireTable;
using Foundation::writeOptional;
using Foundation::writeRequired;

namespace {
constexpr WireTable<DiffStat::Change, 4> changeWire{{
    {DiffStat::Change::Added, "added"},
    {DiffStat::Change::Modified, "modified"},
    {DiffStat::Change::Deleted, "deleted"},
    {DiffStat::Change::Renamed, "renamed"},
}};

constexpr WireTable<ToolCategory, 9> categoryWire{{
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

void to_json(nlohmann::json& json, const Attachment& attachment)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", attachment.id);
    writeRequired(json, "name", attachment.name);
    writeRequired(json, "mimeType", attachment.mimeType);
    writeRequired(json, "size", attachment.size);
    writeOptional(json, "thumbnail", attachment.thumbnail);
    writeOptional(json, "path", attachment.path);
}

void from_json(const nlohmann::json& json, Attachment& attachment)
{
    readRequired(json, "id", attachment.id);
    readRequired(json, "name", attachment.name);
    readRequired(json, "mimeType", attachment.mimeType);
    readRequired(json, "size", attachment.size);
    readOptional(json, "thumbnail", attachment.thumbnail);
    readOptional(json, "path", attachment.path);
}

std::string toWire(DiffStat::Change change)
{
    return toWire(changeWire, change);
}

std::optional<DiffStat::Change> diffChangeFromWire(std::string_view text)
{
    return fromWireIfKnown(changeWire, text);
}

void to_json(nlohmann::json& json, DiffStat::Change change)
{
    json = toWire(change);
}

void from_json(const nlohmann::json& json, DiffStat::Change& change)
{
    change = fromWire(changeWire, readValue<std::string>(json));
}

void to_json(nlohmann::json& json, const DiffStat& stat)
{
    json = nlohmann::json::object();
    writeRequired(json, "path", stat.path);
    writeRequired(json, "change", stat.change);
    writeRequired(json, "additions", stat.additions);
    writeRequired(json, "deletions", stat.deletions);
}

void from_json(const nlohmann::json& json, DiffStat& stat)
{
    readRequired(json, "path", stat.path);
    readRequired(json, "change", stat.change);
    readRequired(json, "additions", stat.additions);
    readRequired(json, "deletions", stat.deletions);
}

std::string toWire(ToolCategory category)
{
    return toWire(categoryWire, category);
}

std::optional<ToolCategory> toolCategoryFromWire(std::string_view text)
{
    return fromWireIfKnown(categoryWire, text);
}

void to_json(nlohmann::json& json, ToolCategory category)
{
    json = toWire(category);
}

void from_json(const nlohmann::json& json, ToolCategory& category)
{
    category = fromWire(categoryWire, readValue<std::string>(json));
}

std::string toWire(ToolState state)
{
    return toWire(toolStateWire, state);
}

std::optional<ToolState> toolStateFromWire(std::string_view text)
{
    return fromWireIfKnown(toolStateWire, text);
}

void to_json(nlohmann::json& json, ToolState state)
{
    json = toWire(state);
}

void from_json(const nlohmann::json& json, ToolState& state)
{
    state = fromWire(toolStateWire, readValue<std::string>(json));
}

void FileDiff::setPatch(std::string_view diffText)
{
    // The limit is in bytes, but the cut keeps whole characters, so a text that fits is
    // never marked truncated and a truncated one never ends inside a character.
    patch = Foundation::UnicodeText::prefixFittingBytes(diffText, maxPatchBytes);
    truncated = patch.size() < diffText.size();
}

void to_json(nlohmann::json& json, const FileDiff& diff)
{
    json = nlohmann::json::object();
    writeRequired(json, "path", diff.path);
    writeRequired(json, "change", diff.change);
    writeRequired(json, "additions", diff.additions);
    writeRequired(json, "deletions", diff.deletions);
    writeRequired(json, "patch", diff.patch);
    writeRequired(json, "truncated", diff.truncated);
}

void from_json(const nlohmann::json& json, FileDiff& diff)
{
    readRequired(json, "path", diff.path);
    readRequired(json, "change", diff.change);
    readRequired(json, "additions", diff.additions);
    readRequired(json, "deletions", diff.deletions);
    readRequired(json, "patch", diff.patch);
    readRequired(json, "truncated", diff.truncated);
}

void to_json(nlohmann::json& json, const ToolCallItem& item)
{
    json = nlohmann::json::object();
    writeRequired(json, "toolCallId", item.toolCallId);
    writeRequired(json, "title", item.title);
    writeRequired(json, "category", item.category);
    writeRequired(json, "state", item.state);
    writeOptional(json, "subject", item.subject);
    writeRequired(json, "diffs", item.diffs);
    writeOptional(json, "output", item.output);
    writeOptional(json, "decision", item.decision);
    writeOptional(json, "purpose", item.purpose);
}

void from_json(const nlohmann::json& json, ToolCallItem& item)
{
    readRequired(json, "toolCallId", item.toolCallId);
    readRequired(json, "title", item.title);
    readRequired(json, "category", item.category);
    readRequired(json, "state", item.state);
    readOptional(json, "subject", item.subject);
    readRequired(json, "diffs", item.diffs);
    readOptional(json, "output", item.output);
    readOptional(json, "decision", item.decision);
    readOptional(json, "purpose", item.purpose);
}

std::string toWire(PlanStep::State state)
{
    return toWire(planStateWire, state);
}

std::optional<PlanStep::State> planStepStateFromWire(std::string_view text)
{
    return fromWireIfKnown(planStateWire, text);
}

void to_json(nlohmann::json& json, PlanStep::State state)
{
    json = toWire(state);
}

void from_json(const nlohmann::json& json, PlanStep::State& state)
{
    state = fromWire(planStateWire, readValue<std::string>(json));
}

void to_json(nlohmann::json& json, const PlanStep& step)
{
    json = nlohmann::json::object();
    writeRequired(json, "text", step.text);
    writeRequired(json, "state", step.state);
}

void from_json(const nlohmann::json& json, PlanStep& step)
{
    readRequired(json, "text", step.text);
    readRequired(json, "state", step.state);
}

} // namespace AmbrelProtocol
