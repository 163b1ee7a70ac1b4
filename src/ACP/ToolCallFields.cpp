#include "ACP/ToolCallFields.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace ACP {

using Foundation::fromWireIfKnown;
using Foundation::JSONValue;
using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::readValue;
using Foundation::toWire;
using Foundation::WireTable;
using Foundation::writeOptional;

namespace {

constexpr WireTable<ToolKind, 10> kindWire{{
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

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

} // namespace

std::string rawValue(ToolKind kind)
{
    return toWire(kindWire, kind);
}

std::string rawValue(ToolCallStatus status)
{
    return toWire(statusWire, status);
}

std::optional<ToolKind> toolKindFromRaw(std::string_view text)
{
    return fromWireIfKnown(kindWire, text);
}

std::optional<ToolCallStatus> toolCallStatusFromRaw(std::string_view text)
{
    return fromWireIfKnown(statusWire, text);
}

void to_json(nlohmann::json& json, ToolKind kind)
{
    json = rawValue(kind);
}

void to_json(nlohmann::json& json, ToolCallStatus status)
{
    json = rawValue(status);
}

void to_json(nlohmann::json& json, const ToolCallContent& item)
{
    std::visit(
        [&json](const auto& content) {
            using Case = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<Case, ToolCallContent::Content>) {
                json = {{"type", "content"}, {"content", content.content}};
            } else if constexpr (std::is_same_v<Case, ToolCallContent::Diff>) {
                json = {{"type", "diff"}, {"path", content.path}, {"newText", content.newText}};
                json["oldText"] = content.oldText ? nlohmann::json(*content.oldText) : nlohmann::json();
            } else if constexpr (std::is_same_v<Case, ToolCallContent::Terminal>) {
                json = {{"type", "terminal"}, {"terminalId", content.terminalId}};
            } else {
                json = content.value.document();
            }
        },
        item.value);
}

void from_json(const nlohmann::json& json, ToolCallContent& item)
{
    const auto type = stringMember(json, "type");
    if (type == "content" && json.contains("content")) {
        item.value = ToolCallContent::Content{readRequired<ContentBlock>(json, "content")};
    } else if (type == "diff") {
        item.value = ToolCallContent::Diff{stringMember(json, "path").value_or(""), stringMember(json, "oldText"),
            stringMember(json, "newText").value_or("")};
    } else if (type == "terminal") {
        item.value = ToolCallContent::Terminal{stringMember(json, "terminalId").value_or("")};
    } else {
        item.value = ToolCallContent::Other{JSONValue::fromDocument(json)};
    }
}

void to_json(nlohmann::json& json, const ToolCallLocation& location)
{
    json = {{"path", location.path}};
    writeOptional(json, "line", location.line);
}

void from_json(const nlohmann::json& json, ToolCallLocation& location)
{
    readRequired(json, "path", location.path);
    readOptional(json, "line", location.line);
}

void to_json(nlohmann::json& json, const ToolCallFields& fields)
{
    json = {{"toolCallId", fields.toolCallId}};
    writeOptional(json, "title", fields.title);
    writeOptional(json, "kind", fields.kind);
    writeOptional(json, "status", fields.status);
    writeOptional(json, "content", fields.content);
    writeOptional(json, "locations", fields.locations);
    writeOptional(json, "rawInput", fields.rawInput);
    writeOptional(json, "rawOutput", fields.rawOutput);
}

void from_json(const nlohmann::json& json, ToolCallFields& fields)
{
    readRequired(json, "toolCallId", fields.toolCallId);
    readOptional(json, "title", fields.title);
    if (const auto kind = readOptional<std::string>(json, "kind"))
        fields.kind = toolKindFromRaw(*kind).value_or(ToolKind::Other);
    else
        fields.kind = std::nullopt;
    if (const auto status = readOptional<std::string>(json, "status"))
        fields.status = toolCallStatusFromRaw(*status);
    else
        fields.status = std::nullopt;
    readOptional(json, "content", fields.content);
    readOptional(json, "locations", fields.locations);
    readOptional(json, "rawInput", fields.rawInput);
    readOptional(json, "rawOutput", fields.rawOutput);
}

} // namespace ACP
