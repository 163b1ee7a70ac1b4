#include "ACP/SessionUpdate.hpp"

#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONValueCoding.hpp"

#include <nlohmann/json.hpp>

namespace ACP {

using Foundation::DecodeError;
using Foundation::JSONValue;
using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;

namespace {

std::optional<std::string> stringMember(const JSONValue& object, std::string_view key)
{
    const auto member = object[key];
    return member ? member->stringValue() : std::nullopt;
}

// A missing member reads as JSON null, so a required record fails there.
ContentBlock readContent(const JSONValue& update)
{
    return update["content"].value_or(JSONValue()).decode<ContentBlock>();
}

// A missing list is empty; a present one, null included, must read.
template <typename Element>
std::vector<Element> readList(const JSONValue& update, std::string_view key)
{
    const auto member = update[key];
    if (!member)
        return {};
    return member->decode<std::vector<Element>>();
}

std::vector<ConfigOption> readConfigOptions(const JSONValue& update)
{
    try {
        return readList<ConfigOption>(update, "configOptions");
    } catch (const DecodeError&) {
        // The options are advisory; a list that does not read must not cost the update.
        return {};
    }
}

} // namespace

void to_json(nlohmann::json& json, const PlanEntry& entry)
{
    json = {{"content", entry.content}};
    writeOptional(json, "priority", entry.priority);
    json["status"] = entry.status;
}

void from_json(const nlohmann::json& json, PlanEntry& entry)
{
    readRequired(json, "content", entry.content);
    readOptional(json, "priority", entry.priority);
    readRequired(json, "status", entry.status);
}

void to_json(nlohmann::json& json, const AvailableCommand& command)
{
    json = {{"name", command.name}};
    writeOptional(json, "description", command.description);
    writeOptional(json, "input", command.input);
}

void from_json(const nlohmann::json& json, AvailableCommand& command)
{
    readRequired(json, "name", command.name);
    readOptional(json, "description", command.description);
    readOptional(json, "input", command.input);
}

SessionUpdate SessionUpdate::read(const JSONValue& update)
{
    const std::string kind = stringMember(update, "sessionUpdate").value_or("");
    if (kind == "user_message_chunk")
        return {UserMessageChunk{readContent(update)}};
    if (kind == "agent_message_chunk")
        return {AgentMessageChunk{readContent(update), stringMember(update, "messageId")}};
    if (kind == "agent_thought_chunk")
        return {AgentThoughtChunk{readContent(update)}};
    if (kind == "tool_call")
        return {ToolCall{update.decode<ToolCallFields>()}};
    if (kind == "tool_call_update")
        return {ToolCallUpdate{update.decode<ToolCallFields>()}};
    if (kind == "plan")
        return {Plan{readList<PlanEntry>(update, "entries")}};
    if (kind == "available_commands_update")
        return {AvailableCommands{readList<AvailableCommand>(update, "availableCommands")}};
    if (kind == "current_mode_update")
        return {CurrentMode{stringMember(update, "currentModeId").value_or("")}};
    if (kind == "session_info_update")
        return {SessionInfo{stringMember(update, "title")}};
    if (kind == "usage_update")
        return {Usage{update}};
    if (kind == "config_option_update")
        return {ConfigOptions{readConfigOptions(update)}};
    return {Unknown{kind, update}};
}

} // namespace ACP
