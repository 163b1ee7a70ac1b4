#include "AmbrelProtocol/SessionRequests.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/UnicodeText.hpp"

#include <nlohmann/json.hpp>

namespace AmbrelProtocol {

using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

namespace {

// A message that would reach the agent's command line rather than the agent.
bool isControlCommand(const PromptInput& prompt)
{
    return trimmedWhitespace(prompt.text).starts_with('/');
}

} // namespace

SessionSyncResult SessionSyncResult::changedAfter(SessionSummary session, const std::vector<TimelineItem>& timeline,
    std::int64_t afterRev)
{
    SessionSyncResult result{std::move(session), {}, {}};
    result.order.reserve(timeline.size());
    for (const auto& item : timeline) {
        if (item.rev > afterRev)
            result.items.push_back(item);
        result.order.push_back(item.id);
    }
    return result;
}

void SessionPromptParams::validate(RequestRoute route) const
{
    if (prompt.isEmpty())
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Message can't be empty");
    if (route == RequestRoute::ThroughGateway && isControlCommand(prompt))
        throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "Model CLI control commands are disabled for VM sessions.");
}

void SessionRewindParams::refuseControlCommand(RequestRoute route) const
{
    if (route == RequestRoute::ThroughGateway && replacement && isControlCommand(*replacement))
        throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "Model CLI control commands are disabled for remote sessions.");
}

void SessionRewindParams::refuseEmptyReplacement() const
{
    if (replacement && replacement->isEmpty())
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Message can't be empty.");
}

PromptInput rewindReplacementMessage(const PromptInput& replacement, const std::optional<PromptInput>& keptInput,
    bool rewoundListsAttachments)
{
    if (keptInput)
        return {replacement.text, keptInput->images, keptInput->references, keptInput->files};
    if (rewoundListsAttachments) {
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
            "This older message has attachments that cannot be restored. Reattach them in a new message instead.");
    }
    return replacement;
}

std::string GroupCreateParams::groupName() const
{
    const std::string trimmed = trimmedWhitespace(name);
    if (trimmed.empty())
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Group name can't be empty");
    return Foundation::UnicodeText::prefixCharacters(trimmed, maxNameCharacters);
}

std::string DecisionRespondParams::replyText() const
{
    return text ? trimmedWhitespace(*text) : std::string();
}

void to_json(nlohmann::json& json, const SessionRef& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "sessionId", params.sessionId);
}

void from_json(const nlohmann::json& json, SessionRef& params)
{
    readRequired(json, "sessionId", params.sessionId);
}

void to_json(nlohmann::json& json, const SessionsListParams& params)
{
    json = nlohmann::json::object();
    writeOptional(json, "projectId", params.projectId);
}

void from_json(const nlohmann::json& json, SessionsListParams& params)
{
    readOptional(json, "projectId", params.projectId);
}

void to_json(nlohmann::json& json, const SessionsListResult& result)
{
    json = nlohmann::json::object();
    writeRequired(json, "sessions", result.sessions);
}

void from_json(const nlohmann::json& json, SessionsListResult& result)
{
    readRequired(json, "sessions", result.sessions);
}

void to_json(nlohmann::json& json, const SessionCreateParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "projectId", params.projectId);
    writeRequired(json, "agentId", params.agentId);
    writeOptional(json, "prompt", params.prompt);
    writeOptional(json, "modeId", params.modeId);
    writeOptional(json, "modelId", params.modelId);
    writeOptional(json, "groupId", params.groupId);
}

void from_json(const nlohmann::json& json, SessionCreateParams& params)
{
    readRequired(json, "projectId", params.projectId);
    readRequired(json, "agentId", params.agentId);
    readOptional(json, "prompt", params.prompt);
    readOptional(json, "modeId", params.modeId);
    readOptional(json, "modelId", params.modelId);
    readOptional(json, "groupId", params.groupId);
}

void to_json(nlohmann::json& json, const SessionSyncParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "sessionId", params.sessionId);
    writeRequired(json, "afterRev", params.afterRev);
}

void from_json(const nlohmann::json& json, SessionSyncParams& params)
{
    readRequired(json, "sessionId", params.sessionId);
    readRequired(json, "afterRev", params.afterRev);
}

void to_json(nlohmann::json& json, const SessionSyncResult& result)
{
    json = nlohmann::json::object();
    writeRequired(json, "session", result.session);
    writeRequired(json, "items", result.items);
    writeRequired(json, "order", result.order);
}

void from_json(const nlohmann::json& json, SessionSyncResult& result)
{
    readRequired(json, "session", result.session);
    readRequired(json, "items", result.items);
    readRequired(json, "order", result.order);
}

void to_json(nlohmann::json& json, const SessionPromptParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "sessionId", params.sessionId);
    writeRequired(json, "prompt", params.prompt);
    writeOptional(json, "operationId", params.operationId);
}

void from_json(const nlohmann::json& json, SessionPromptParams& params)
{
    readRequired(json, "sessionId", params.sessionId);
    readRequired(json, "prompt", params.prompt);
    readOptional(json, "operationId", params.operationId);
}

void to_json(nlohmann::json& json, const SessionOptionParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "sessionId", params.sessionId);
    writeRequired(json, "value", params.value);
}

void from_json(const nlohmann::json& json, SessionOptionParams& params)
{
    readRequired(json, "sessionId", params.sessionId);
    readRequired(json, "value", params.value);
}

void to_json(nlohmann::json& json, const SessionConfigParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "sessionId", params.sessionId);
    writeRequired(json, "configId", params.configId);
    writeRequired(json, "value", params.value);
}

void from_json(const nlohmann::json& json, SessionConfigParams& params)
{
    readRequired(json, "sessionId", params.sessionId);
    readRequired(json, "configId", params.configId);
    readRequired(json, "value", params.value);
}

void to_json(nlohmann::json& json, const SessionRewindParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "sessionId", params.sessionId);
    writeRequired(json, "itemId", params.itemId);
    writeRequired(json, "restoreCode", params.restoreCode);
    writeOptional(json, "replacement", params.replacement);
    writeOptional(json, "operationId", params.operationId);
}

void from_json(const nlohmann::json& json, SessionRewindParams& params)
{
    readRequired(json, "sessionId", params.sessionId);
    readRequired(json, "itemId", params.itemId);
    readRequired(json, "restoreCode", params.restoreCode);
    readOptional(json, "replacement", params.replacement);
    readOptional(json, "operationId", params.operationId);
}

void to_json(nlohmann::json& json, const SessionRewindResult& result)
{
    json = nlohmann::json::object();
    writeRequired(json, "text", result.text);
    writeOptional(json, "backup", result.backup);
}

void from_json(const nlohmann::json& json, SessionRewindResult& result)
{
    readRequired(json, "text", result.text);
    readOptional(json, "backup", result.backup);
}

void to_json(nlohmann::json& json, const SessionGroupParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "sessionId", params.sessionId);
    writeOptional(json, "groupId", params.groupId);
}

void from_json(const nlohmann::json& json, SessionGroupParams& params)
{
    readRequired(json, "sessionId", params.sessionId);
    readOptional(json, "groupId", params.groupId);
}

void to_json(nlohmann::json& json, const GroupCreateParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "name", params.name);
    writeOptional(json, "sessionId", params.sessionId);
}

void from_json(const nlohmann::json& json, GroupCreateParams& params)
{
    readRequired(json, "name", params.name);
    readOptional(json, "sessionId", params.sessionId);
}

void to_json(nlohmann::json& json, const DecisionRespondParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "sessionId", params.sessionId);
    writeRequired(json, "decisionId", params.decisionId);
    writeRequired(json, "optionIds", params.optionIds);
    writeOptional(json, "text", params.text);
}

void from_json(const nlohmann::json& json, DecisionRespondParams& params)
{
    readRequired(json, "sessionId", params.sessionId);
    readRequired(json, "decisionId", params.decisionId);
    readRequired(json, "optionIds", params.optionIds);
    readOptional(json, "text", params.text);
}

void to_json(nlohmann::json& json, const TurnDiffParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "sessionId", params.sessionId);
    writeOptional(json, "turnId", params.turnId);
}

void from_json(const nlohmann::json& json, TurnDiffParams& params)
{
    readRequired(json, "sessionId", params.sessionId);
    readOptional(json, "turnId", params.turnId);
}

void to_json(nlohmann::json& json, const TurnDiffResult& result)
{
    json = nlohmann::json::object();
    writeRequired(json, "files", result.files);
}

void from_json(const nlohmann::json& json, TurnDiffResult& result)
{
    readRequired(json, "files", result.files);
}

void to_json(nlohmann::json& json, const CommandInfo& command)
{
    json = nlohmann::json::object();
    writeRequired(json, "name", command.name);
    writeOptional(json, "description", command.description);
}

void from_json(const nlohmann::json& json, CommandInfo& command)
{
    readRequired(json, "name", command.name);
    readOptional(json, "description", command.description);
}

void to_json(nlohmann::json& json, const SessionCommandsResult& result)
{
    json = nlohmann::json::object();
    writeRequired(json, "commands", result.commands);
}

void from_json(const nlohmann::json& json, SessionCommandsResult& result)
{
    readRequired(json, "commands", result.commands);
}

void to_json(nlohmann::json& json, const CompanionsParams& params)
{
    json = nlohmann::json::object();
    writeOptional(json, "watch", params.watch);
}

void from_json(const nlohmann::json& json, CompanionsParams& params)
{
    readOptional(json, "watch", params.watch);
}

} // namespace AmbrelProtocol
