#include "ACP/ToolCallFields.hpp"

#include "ACP/TolerantFields.hpp"
#include "Foundation/FieldIO.hpp"

#include <array>
#include <string_view>

namespace ACP {

using Foundation::FieldIO;
using Foundation::fromWireIfKnown;
using Foundation::JSONValue;
using Foundation::toWire;
using Foundation::WireTable;

namespace {

constexpr WireTable<ToolKind, 10> toolKindWire{{
    {ToolKind::Read, "read"},
    {ToolKind::Edit, "edit"},
    {ToolKind::Delete, "delete"},
    {ToolKind::Move, "move"},
    {ToolKind::Search, "search"},
    {ToolKind::Execute, "execute"},
    {ToolKind::Think, "think"},
    {ToolKind::Fetch, "fetch"},
    {ToolKind::SwitchMode, "switch_mode"},
    {ToolKind::Other, "other"},
}};

constexpr WireTable<ToolCallStatus, 4> statusWire{{
    {ToolCallStatus::Pending, "pending"},
    {ToolCallStatus::InProgress, "in_progress"},
    {ToolCallStatus::Completed, "completed"},
    {ToolCallStatus::Failed, "failed"},
}};

// The "type" of each case, in the order of ToolCallContent's alternatives. Other keeps an item
// whole, so its own entry is never written; every type not listed reads as Other.
constexpr std::array<std::string_view, 4> itemTypes{"content", "diff", "terminal", ""};

void mapFields(FieldIO& io, ToolCallContent::Content& item)
{
    io.required("content", item.content);
}

void mapFields(FieldIO& io, ToolCallContent::Diff& diff)
{
    TolerantFields::stringOrEmpty(io, "path", diff.path);
    if (io.isWriting()) {
        // Written even when absent, as null.
        JSONValue oldText = diff.oldText ? JSONValue(*diff.oldText) : JSONValue();
        io.nullable("oldText", oldText);
    } else {
        TolerantFields::stringOrAbsent(io, "oldText", diff.oldText);
    }
    TolerantFields::stringOrEmpty(io, "newText", diff.newText);
}

void mapFields(FieldIO& io, ToolCallContent::Terminal& terminal)
{
    TolerantFields::stringOrEmpty(io, "terminalId", terminal.terminalId);
}

void mapFields(FieldIO& io, ToolCallContent::Other& other)
{
    io.value(other.value);
}

// Whether the item codes a "type" of its own: not when it is kept whole, and on reading only
// when it is an object with a string "type", and, for a "content" item, with its block.
bool isTyped(FieldIO& io, const ToolCallContent& item)
{
    if (io.isWriting())
        return !std::holds_alternative<ToolCallContent::Other>(item.value);
    JSONValue node;
    io.value(node);
    const auto type = TolerantFields::stringMember(node, "type");
    if (!type)
        return false;
    // A "content" item without its block is kept whole.
    const bool isContent = *type == itemTypes[0];
    return !isContent || node["content"].has_value();
}

// A kind newer than ours reads as Other.
void mapKind(FieldIO& io, std::optional<ToolKind>& kind)
{
    if (io.isWriting()) {
        io.optional("kind", kind);
        return;
    }
    std::optional<std::string> text;
    io.optional("kind", text);
    kind.reset();
    if (text)
        kind = toolKindFromRaw(*text).value_or(ToolKind::Other);
}

// A status newer than ours reads as absent.
void mapStatus(FieldIO& io, std::optional<ToolCallStatus>& status)
{
    if (io.isWriting()) {
        io.optional("status", status);
        return;
    }
    std::optional<std::string> text;
    io.optional("status", text);
    status.reset();
    if (text)
        status = toolCallStatusFromRaw(*text);
}

} // namespace

std::string rawValue(ToolKind kind)
{
    return toWire(toolKindWire, kind);
}

std::string rawValue(ToolCallStatus status)
{
    return toWire(statusWire, status);
}

std::optional<ToolKind> toolKindFromRaw(std::string_view text)
{
    return fromWireIfKnown(toolKindWire, text);
}

std::optional<ToolCallStatus> toolCallStatusFromRaw(std::string_view text)
{
    return fromWireIfKnown(statusWire, text);
}

Foundation::WireTableView<ToolKind> wireTable(ToolKind)
{
    return toolKindWire;
}

Foundation::WireTableView<ToolCallStatus> wireTable(ToolCallStatus)
{
    return statusWire;
}

void mapping(FieldIO& io, ToolCallContent& item)
{
    if (isTyped(io, item))
        io.tag<ToolCallContent::Other>("type", item.value, itemTypes);
    else if (io.isReading())
        item.value = ToolCallContent::Other{};
    std::visit([&io](auto& fields) { mapFields(io, fields); }, item.value);
}

void mapping(FieldIO& io, ToolCallLocation& location)
{
    io.required("path", location.path);
    io.optional("line", location.line);
}

void mapping(FieldIO& io, ToolCallFields& fields)
{
    io.required("toolCallId", fields.toolCallId);
    io.optional("title", fields.title);
    mapKind(io, fields.kind);
    mapStatus(io, fields.status);
    io.optional("content", fields.content);
    io.optional("locations", fields.locations);
    io.optional("rawInput", fields.rawInput);
    io.optional("rawOutput", fields.rawOutput);
}

} // namespace ACP
