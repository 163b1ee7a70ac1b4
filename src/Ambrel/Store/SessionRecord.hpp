#pragma once

#include "AmbrelProtocol/ExecutionVMBinding.hpp"
#include "AmbrelProtocol/ExecutionWorkspaceBinding.hpp"
#include "AmbrelProtocol/PromptInput.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "Foundation/Date.hpp"
#include "Foundation/FieldMapping.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::Store {

// One turn of a session with the code snapshots taken around it.
struct TurnRecord {
    // The timeline items of the turn carry it as their turnId.
    std::string id;
    // Code snapshot identifiers; absent when no snapshot was taken.
    std::optional<std::string> startTree;
    std::optional<std::string> endTree;
    Foundation::Date startedAt;
    // Absent while no end has been recorded.
    std::optional<Foundation::Date> endedAt;
    bool operator==(const TurnRecord&) const = default;
};

void mapping(Foundation::FieldIO& io, TurnRecord& turn);

// The receipt of one edit of a sent message, kept by the edit's operation identifier.
struct SessionMutationRecord {
    // Tells a repeated operation identifier from a different request.
    std::string fingerprint;
    // The edited message's text from before the edit; set once the edit completes.
    std::optional<std::string> text;
    // The backup a code rewind made before it changed the project.
    std::optional<std::string> backup;
    bool completed = false;
    bool operator==(const SessionMutationRecord&) const = default;
};

void mapping(Foundation::FieldIO& io, SessionMutationRecord& mutation);

// The key a requester gave the request that made a session, so that a repeat of that request
// after a lost answer, even across a restart, finds the session rather than making another.
struct SessionCreation {
    // The requesting device or principal.
    std::string requester;
    // The requester's own key for the creation.
    std::string id;
    bool operator==(const SessionCreation&) const = default;
};

void mapping(Foundation::FieldIO& io, SessionCreation& creation);

// The durable state of one session besides its timeline. Optional fields are left out of the
// file when absent; a present list or map is written even when empty, and reads back present.
struct SessionRecord {
    // The most turns a record keeps, oldest removed first.
    static constexpr std::size_t maxTurns = 200;
    // The most entries of each receipt map, `promptReceipts` and `mutations`.
    static constexpr std::size_t maxReceipts = 10'000;

    // A lower-case UUID text; also the base name of the session's file.
    std::string id;
    std::string projectId;
    std::string agentId;
    // The agent-side session of the Agent Client Protocol.
    std::optional<std::string> acpSessionId;
    std::string title;
    AmbrelProtocol::SessionStatus status = AmbrelProtocol::SessionStatus::Idle;
    Foundation::Date createdAt;
    Foundation::Date updatedAt;
    // Raised by every timeline change; no item's rev exceeds it.
    std::int64_t rev = 0;
    // Preview of the latest agent reply.
    std::optional<std::string> lastMessage;
    std::optional<std::string> modeId;
    std::vector<AmbrelProtocol::OptionChoice> modes;
    std::optional<std::string> modelId;
    std::vector<AmbrelProtocol::OptionChoice> models;
    bool archived = false;
    // Oldest first, at most maxTurns.
    std::vector<TurnRecord> turns;
    std::optional<AmbrelProtocol::ContextUsage> context;
    // The account user who owns the session.
    std::optional<std::string> ownerUserId;
    // The Client Mac gateway this Mac runs the session for.
    std::optional<std::string> clientGatewayId;
    std::optional<AmbrelProtocol::ExecutionVMBinding> executionVM;
    std::optional<AmbrelProtocol::ExecutionWorkspaceBinding> executionWorkspace;
    // Absent means not expired.
    std::optional<bool> executionExpired;
    // Folders besides the project folder; absent means none.
    std::optional<std::vector<std::string>> additionalDirectories;
    // An agent-side session to fork from when the agent next starts; cleared once used.
    std::optional<std::string> forkFrom;
    std::optional<std::vector<AmbrelProtocol::SessionSetting>> settings;
    // Timeline item identifier of an agent reply -> the agent's own message identifier.
    std::optional<std::map<std::string, std::string>> agentMessageIds;
    // Edit receipts by operation identifier.
    std::optional<std::map<std::string, SessionMutationRecord>> mutations;
    // Prompt operation identifier -> the prompt's fingerprint.
    std::optional<std::map<std::string, std::string>> promptReceipts;
    // Turn identifier -> the prompt that started the turn, as sent.
    std::optional<std::map<std::string, AmbrelProtocol::PromptInput>> turnInputs;
    // Absent for a session made without a key, and in files of earlier versions.
    std::optional<SessionCreation> creation;

    bool operator==(const SessionRecord&) const = default;
};

void mapping(Foundation::FieldIO& io, SessionRecord& record);

} // namespace Ambrel::Store
