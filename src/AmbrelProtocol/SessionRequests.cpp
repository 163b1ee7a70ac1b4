/*
 * Holds the checks that session requests pass before they are acted on, the assembly of sync and
 * rewind answers, and the JSON keys of the session records. The checks are separate from reading:
 * a mapping fills a record without judging its content, so the handler of a request must call the
 * record's check itself and pass the route the request came by. Refusals are thrown as
 * RPCErrorInfo, whose message is the sentence the user sees.
 */
#include "AmbrelProtocol/SessionRequests.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/FieldIO.hpp"
#include "Foundation/UnicodeText.hpp"

namespace AmbrelProtocol {

namespace {

// A message that would reach the agent's command line rather than the agent.
bool isControlCommand(const PromptInput& prompt)
{
    // Trimming comes first, so "  /model" counts as a command while "see /model" does not. Only
    // the text is judged; attached images or files don't change the result.
    return trimmedWhitespace(prompt.text).starts_with('/');
}

// Shared by session creation and prompting, so both refuse with the same code and sentence. A
// direct request passes whatever its text.
void refuseForwardedCommand(RequestRoute route, const PromptInput& prompt)
{
    if (route == RequestRoute::ThroughGateway && isControlCommand(prompt))
        throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "Model CLI control commands are disabled for VM sessions.");
}

} // namespace

SessionSyncResult SessionSyncResult::changedAfter(SessionSummary session, const std::vector<TimelineItem>& timeline,
    std::int64_t afterRev)
{
    SessionSyncResult result{std::move(session), {}, {}};
    result.order.reserve(timeline.size());
    for (const auto& item : timeline) {
        // Strictly greater, because the requester already holds afterRev itself. With revisions 3,
        // 7 and 5 and afterRev 5, only the item at 7 is copied.
        if (item.rev > afterRev)
            result.items.push_back(item);
        // Outside the condition on purpose: unchanged items are listed too, so a requester can
        // place the changed ones and notice identifiers that are gone.
        result.order.push_back(item.id);
    }
    return result;
}

void SessionCreateParams::refuseControlCommand(RequestRoute route) const
{
    // A missing or empty first message has nothing to refuse, and creation goes on without it.
    if (prompt && !prompt->isEmpty())
        refuseForwardedCommand(route, *prompt);
}

void SessionPromptParams::validate(RequestRoute route) const
{
    // Emptiness is tested before the route, so an empty prompt is Invalid on both routes. Blank
    // text with an image attached is not empty and passes.
    if (prompt.isEmpty())
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Message can't be empty");
    refuseForwardedCommand(route, prompt);
}

void SessionRewindParams::refuseControlCommand(RequestRoute route) const
{
    // Tests the route itself instead of using refuseForwardedCommand, since the sentence for a
    // rewind differs.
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
    // Kept input wins even when rewoundListsAttachments is true. Only the text comes from the
    // replacement; its own attachments are dropped. The values are positional and must follow
    // PromptInput's field order.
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
    // Cutting after trimming keeps leading spaces from using up the 40 characters.
    return Foundation::UnicodeText::prefixCharacters(trimmed, maxNameCharacters);
}

std::string DecisionRespondParams::replyText() const
{
    return text ? trimmedWhitespace(*text) : std::string();
}

void mapping(Foundation::FieldIO& io, SessionRef& params)
{
    io.required("sessionId", params.sessionId);
}

void mapping(Foundation::FieldIO& io, SessionsListParams& params)
{
    io.optional("projectId", params.projectId);
}

void mapping(Foundation::FieldIO& io, SessionsListResult& result)
{
    io.required("sessions", result.sessions);
}

void mapping(Foundation::FieldIO& io, SessionCreateParams& params)
{
    io.required("projectId", params.projectId);
    io.required("agentId", params.agentId);
    io.optional("prompt", params.prompt);
    io.optional("modeId", params.modeId);
    io.optional("modelId", params.modelId);
    io.optional("groupId", params.groupId);
    io.optional("creationId", params.creationId);
}

void mapping(Foundation::FieldIO& io, SessionSyncParams& params)
{
    io.required("sessionId", params.sessionId);
    // Required despite the member's default of 0: a request without the key fails to read instead
    // of fetching the whole timeline.
    io.required("afterRev", params.afterRev);
}

void mapping(Foundation::FieldIO& io, SessionSyncResult& result)
{
    io.required("session", result.session);
    io.required("items", result.items);
    io.required("order", result.order);
}

void mapping(Foundation::FieldIO& io, SessionPromptParams& params)
{
    io.required("sessionId", params.sessionId);
    io.required("prompt", params.prompt);
    io.optional("operationId", params.operationId);
}

void mapping(Foundation::FieldIO& io, SessionOptionParams& params)
{
    io.required("sessionId", params.sessionId);
    io.required("value", params.value);
}

void mapping(Foundation::FieldIO& io, SessionConfigParams& params)
{
    io.required("sessionId", params.sessionId);
    io.required("configId", params.configId);
    io.required("value", params.value);
}

void mapping(Foundation::FieldIO& io, SessionRewindParams& params)
{
    io.required("sessionId", params.sessionId);
    io.required("itemId", params.itemId);
    io.required("restoreCode", params.restoreCode);
    io.optional("replacement", params.replacement);
    io.optional("operationId", params.operationId);
}

void mapping(Foundation::FieldIO& io, SessionRewindResult& result)
{
    io.required("text", result.text);
    io.optional("backup", result.backup);
}

void mapping(Foundation::FieldIO& io, SessionGroupParams& params)
{
    io.required("sessionId", params.sessionId);
    // A request without this key still reads, and it ungroups the session.
    io.optional("groupId", params.groupId);
}

void mapping(Foundation::FieldIO& io, GroupCreateParams& params)
{
    io.required("name", params.name);
    io.optional("sessionId", params.sessionId);
}

void mapping(Foundation::FieldIO& io, DecisionRespondParams& params)
{
    io.required("sessionId", params.sessionId);
    io.required("decisionId", params.decisionId);
    // A reply given only in writing must still send an empty list here.
    io.required("optionIds", params.optionIds);
    io.optional("text", params.text);
}

void mapping(Foundation::FieldIO& io, TurnDiffParams& params)
{
    io.required("sessionId", params.sessionId);
    io.optional("turnId", params.turnId);
}

void mapping(Foundation::FieldIO& io, TurnDiffResult& result)
{
    io.required("files", result.files);
}

void mapping(Foundation::FieldIO& io, CommandInfo& command)
{
    io.required("name", command.name);
    io.optional("description", command.description);
}

void mapping(Foundation::FieldIO& io, SessionCommandsResult& result)
{
    io.required("commands", result.commands);
}

void mapping(Foundation::FieldIO& io, CompanionsParams& params)
{
    io.optional("watch", params.watch);
}

} // namespace AmbrelProtocol
