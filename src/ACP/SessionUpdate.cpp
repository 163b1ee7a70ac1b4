/*
 * Turns the JSON of one session update into a typed variant. The reader picks the alternative by
 * the update's kind text and then decodes only the members that kind needs, through the small
 * helpers above it or the field mappings. Chunks, tool calls, plans and command lists can fail
 * with a DecodeError, while unrecognised kinds are kept whole, so newer agents do not break the
 * reading.
 */
#include "ACP/SessionUpdate.hpp"

#include "ACP/TolerantFields.hpp"
#include "Foundation/FieldIO.hpp"
#include "Foundation/JSONValueCoding.hpp"

namespace ACP {

using Foundation::DecodeError;
using Foundation::JSONValue;
using TolerantFields::stringMember;

namespace {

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
    // Only absence counts as empty here; a JSON null is a present member and goes on to decode.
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

void mapping(Foundation::FieldIO& io, PlanEntry& entry)
{
    io.required("content", entry.content);
    io.optional("priority", entry.priority);
    io.required("status", entry.status);
}

void mapping(Foundation::FieldIO& io, AvailableCommand& command)
{
    io.required("name", command.name);
    io.optional("description", command.description);
    io.optional("input", command.input);
}

SessionUpdate SessionUpdate::read(const JSONValue& update)
{
    // A missing kind becomes empty text, matches none of the names below and ends up as Unknown.
    const std::string kind = stringMember(update, "sessionUpdate").value_or("");
    if (kind == "user_message_chunk")
        return {UserMessageChunk{readContent(update)}};
    if (kind == "agent_message_chunk")
        return {AgentMessageChunk{readContent(update), stringMember(update, "messageId")}};
    if (kind == "agent_thought_chunk")
        return {AgentThoughtChunk{readContent(update)}};
    if (kind == "tool_call")
        return {ToolCall{update.decode<ToolCallFields>()}};
    // The same field record serves the first report and later changes; only the wrapper type tells
    // the receiver which one it has.
    if (kind == "tool_call_update")
        return {ToolCallUpdate{update.decode<ToolCallFields>()}};
    if (kind == "plan")
        return {Plan{readList<PlanEntry>(update, "entries")}};
    if (kind == "available_commands_update")
        return {AvailableCommands{readList<AvailableCommand>(update, "availableCommands")}};
    // A missing mode id gives an empty id instead of a failure.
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
