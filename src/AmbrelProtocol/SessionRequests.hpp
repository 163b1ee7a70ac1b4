#pragma once

#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/PromptInput.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"
#include "AmbrelProtocol/ToolCallItem.hpp"
#include "Foundation/FieldMapping.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Parameters and results of the session requests.
namespace AmbrelProtocol {

// How a request reached the host: from a device of its own, or forwarded by a Client Mac's
// gateway. Forwarded requests may not drive the agent's command line.
enum class RequestRoute { Direct, ThroughGateway };

// "session.cancel", "session.archive" and "session.commands".
struct SessionRef {
    std::string sessionId;
    bool operator==(const SessionRef&) const = default;
};

// "sessions.list".
struct SessionsListParams {
    // Absent: the sessions of every project.
    std::optional<std::string> projectId;
    bool operator==(const SessionsListParams&) const = default;
};

struct SessionsListResult {
    std::vector<SessionSummary> sessions;
    bool operator==(const SessionsListResult&) const = default;
};

// "session.create".
struct SessionCreateParams {
    std::string projectId;
    std::string agentId;
    // A first message; an empty one is skipped.
    std::optional<PromptInput> prompt;
    std::optional<std::string> modeId;
    std::optional<std::string> modelId;
    std::optional<std::string> groupId;
    // A key the requester chose for this creation, kept until its answer is safe with it: a
    // repeat with the same key from the same requester is answered with the session the first
    // made, while that session is still open. Hosts that do not know the key ignore it.
    std::optional<std::string> creationId;

    // Throws RPCErrorInfo (forbidden) for a first message forwarded through a gateway that is a
    // command-line control command, as a prompt would be refused.
    void refuseControlCommand(RequestRoute route) const;
    bool operator==(const SessionCreateParams&) const = default;
};

// "session.sync".
struct SessionSyncParams {
    std::string sessionId;
    // The highest revision the requester holds; 0 or less asks for every item.
    std::int64_t afterRev = 0;
    bool operator==(const SessionSyncParams&) const = default;
};

struct SessionSyncResult {
    SessionSummary session;
    // The items changed after the requested revision, in timeline order.
    std::vector<TimelineItem> items;
    // The identifiers of every item the timeline holds, in timeline order.
    std::vector<std::string> order;

    // The answer for a timeline whose items are `timeline`, in order.
    static SessionSyncResult changedAfter(SessionSummary session, const std::vector<TimelineItem>& timeline,
        std::int64_t afterRev);
    bool operator==(const SessionSyncResult&) const = default;
};

// "session.prompt".
struct SessionPromptParams {
    std::string sessionId;
    PromptInput prompt;
    // A UUID that makes a repeated request with the same prompt harmless.
    std::optional<std::string> operationId;

    // Throws RPCErrorInfo for an empty prompt (invalid) and for a command-line control command
    // forwarded through a gateway (forbidden).
    void validate(RequestRoute route) const;
    bool operator==(const SessionPromptParams&) const = default;
};

// "session.setMode" and "session.setModel".
struct SessionOptionParams {
    std::string sessionId;
    // The identifier of the mode or model to select.
    std::string value;
    bool operator==(const SessionOptionParams&) const = default;
};

// "session.setConfig".
struct SessionConfigParams {
    std::string sessionId;
    std::string configId;
    std::string value;
    bool operator==(const SessionConfigParams&) const = default;
};

// "session.rewind".
struct SessionRewindParams {
    std::string sessionId;
    // The user message to remove together with everything after it.
    std::string itemId;
    // Also put the project's files back as they were when that message's turn began.
    bool restoreCode = false;
    // An edited message to send in place of the removed one.
    std::optional<PromptInput> replacement;
    std::optional<std::string> operationId;

    // Throws RPCErrorInfo (forbidden) for a replacement forwarded through a gateway that is a
    // command-line control command.
    void refuseControlCommand(RequestRoute route) const;
    // Throws RPCErrorInfo (invalid) for a replacement that is empty.
    void refuseEmptyReplacement() const;
    bool operator==(const SessionRewindParams&) const = default;
};

// The message that replaces a rewound one. With the input kept for the rewound message's turn,
// the replacement's text goes with the kept images, references and file mentions. Without it,
// a rewound message that listed attachments or references cannot be rebuilt: throws
// RPCErrorInfo (unavailable); otherwise the replacement is sent as it came.
PromptInput rewindReplacementMessage(const PromptInput& replacement, const std::optional<PromptInput>& keptInput,
    bool rewoundListsAttachments);

struct SessionRewindResult {
    // The removed message's text, to put back into the input field.
    std::string text;
    // Where the files were saved before they were restored; absent when none were.
    std::optional<std::string> backup;
    bool operator==(const SessionRewindResult&) const = default;
};

// "session.setGroup".
struct SessionGroupParams {
    std::string sessionId;
    // Absent: take the session out of its group.
    std::optional<std::string> groupId;
    bool operator==(const SessionGroupParams&) const = default;
};

// "group.create".
struct GroupCreateParams {
    std::string name;
    // A session to move into the new group.
    std::optional<std::string> sessionId;

    static constexpr std::size_t maxNameCharacters = 40;
    // The name trimmed and cut to 40 characters. Throws RPCErrorInfo (invalid) for a blank name.
    std::string groupName() const;
    bool operator==(const GroupCreateParams&) const = default;
};

// "decision.respond".
struct DecisionRespondParams {
    std::string sessionId;
    // The approval's or question's identifier.
    std::string decisionId;
    // For an approval only the first counts; [] for a question answered only in writing.
    std::vector<std::string> optionIds;
    std::optional<std::string> text;

    // The written reply without surrounding white space; "" when there is none.
    std::string replyText() const;
    bool operator==(const DecisionRespondParams&) const = default;
};

// "turn.diff".
struct TurnDiffParams {
    std::string sessionId;
    std::optional<std::string> turnId;
    bool operator==(const TurnDiffParams&) const = default;
};

struct TurnDiffResult {
    std::vector<FileDiff> files;
    bool operator==(const TurnDiffResult&) const = default;
};

// One slash command that a session's agent offers; identified by its name.
struct CommandInfo {
    std::string name;
    std::optional<std::string> description;

    const std::string& id() const { return name; }
    bool operator==(const CommandInfo&) const = default;
};

struct SessionCommandsResult {
    std::vector<CommandInfo> commands;
    bool operator==(const SessionCommandsResult&) const = default;
};

// "client.companions".
struct CompanionsParams {
    // The name of the watch paired with the phone; absent when it has none.
    std::optional<std::string> watch;
    bool operator==(const CompanionsParams&) const = default;
};

void mapping(Foundation::FieldIO& io, SessionRef& params);
void mapping(Foundation::FieldIO& io, SessionsListParams& params);
void mapping(Foundation::FieldIO& io, SessionsListResult& result);
void mapping(Foundation::FieldIO& io, SessionCreateParams& params);
void mapping(Foundation::FieldIO& io, SessionSyncParams& params);
void mapping(Foundation::FieldIO& io, SessionSyncResult& result);
void mapping(Foundation::FieldIO& io, SessionPromptParams& params);
void mapping(Foundation::FieldIO& io, SessionOptionParams& params);
void mapping(Foundation::FieldIO& io, SessionConfigParams& params);
void mapping(Foundation::FieldIO& io, SessionRewindParams& params);
void mapping(Foundation::FieldIO& io, SessionRewindResult& result);
void mapping(Foundation::FieldIO& io, SessionGroupParams& params);
void mapping(Foundation::FieldIO& io, GroupCreateParams& params);
void mapping(Foundation::FieldIO& io, DecisionRespondParams& params);
void mapping(Foundation::FieldIO& io, TurnDiffParams& params);
void mapping(Foundation::FieldIO& io, TurnDiffResult& result);
void mapping(Foundation::FieldIO& io, CommandInfo& command);
void mapping(Foundation::FieldIO& io, SessionCommandsResult& result);
void mapping(Foundation::FieldIO& io, CompanionsParams& params);

} // namespace AmbrelProtocol
