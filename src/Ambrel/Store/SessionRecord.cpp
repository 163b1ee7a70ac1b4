/*
 * Ties the fields of the session records to their stored key names, with one mapping serving both
 * reading and writing. A session holds the three smaller records, so changing their keys changes
 * its file too.
 */
#include "Ambrel/Store/SessionRecord.hpp"

#include "Foundation/FieldIO.hpp"

namespace Ambrel::Store {

void mapping(Foundation::FieldIO& io, TurnRecord& turn)
{
    io.required("id", turn.id);
    io.optional("startTree", turn.startTree);
    io.optional("endTree", turn.endTree);
    io.required("startedAt", turn.startedAt);
    // A turn with no recorded end, such as one cut short, must still read back.
    io.optional("endedAt", turn.endedAt);
}

void mapping(Foundation::FieldIO& io, SessionMutationRecord& mutation)
{
    io.required("fingerprint", mutation.fingerprint);
    io.optional("text", mutation.text);
    io.optional("backup", mutation.backup);
    // Required even when false, so an unfinished receipt is stored as completed false with no
    // text.
    io.required("completed", mutation.completed);
}

void mapping(Foundation::FieldIO& io, SessionCreation& creation)
{
    io.required("requester", creation.requester);
    io.required("id", creation.id);
}

// Renaming a required key makes existing files unreadable; renaming an optional one silently loses
// its value. A field added later has to be optional for older files to read.
void mapping(Foundation::FieldIO& io, SessionRecord& record)
{
    io.required("id", record.id);
    io.required("projectId", record.projectId);
    io.required("agentId", record.agentId);
    io.optional("acpSessionId", record.acpSessionId);
    io.required("title", record.title);
    io.required("status", record.status);
    io.required("createdAt", record.createdAt);
    io.required("updatedAt", record.updatedAt);
    io.required("rev", record.rev);
    io.optional("lastMessage", record.lastMessage);
    io.optional("modeId", record.modeId);
    // An empty list still needs its key here, unlike the optional lists below.
    io.required("modes", record.modes);
    io.optional("modelId", record.modelId);
    io.required("models", record.models);
    io.required("archived", record.archived);
    io.required("turns", record.turns);
    io.optional("context", record.context);
    io.optional("ownerUserId", record.ownerUserId);
    io.optional("clientGatewayId", record.clientGatewayId);
    io.optional("executionVM", record.executionVM);
    io.optional("executionWorkspace", record.executionWorkspace);
    io.optional("executionExpired", record.executionExpired);
    io.optional("additionalDirectories", record.additionalDirectories);
    io.optional("forkFrom", record.forkFrom);
    io.optional("settings", record.settings);
    io.optional("agentMessageIds", record.agentMessageIds);
    io.optional("mutations", record.mutations);
    io.optional("promptReceipts", record.promptReceipts);
    io.optional("turnInputs", record.turnInputs);
    // May be missing as a whole, but once present needs both requester and id.
    io.optional("creation", record.creation);
}

} // namespace Ambrel::Store
