/*
 * Gives the field lists of the session records: setting up, loading and forking a session,
 * choosing its mode, model or options, and cancelling. Each mapping binds wire names to members of
 * the record it is given, and a record that holds others, such as a mode state with its modes,
 * relies on their mappings in turn. A member's place under required or optional decides whether
 * its absence fails the reading.
 */
#include "ACP/SessionSetupMessages.hpp"

#include "Foundation/FieldIO.hpp"

namespace ACP {

void mapping(Foundation::FieldIO& io, NewSessionRequest& request)
{
    io.required("cwd", request.cwd);
    // A session without servers still needs an empty list here, because a missing member fails the
    // reading.
    io.required("mcpServers", request.mcpServers);
    io.optional("additionalDirectories", request.additionalDirectories);
    io.optional("_meta", request.meta);
}

void mapping(Foundation::FieldIO& io, LoadSessionRequest& request)
{
    io.required("sessionId", request.sessionId);
    io.required("cwd", request.cwd);
    io.required("mcpServers", request.mcpServers);
    io.optional("additionalDirectories", request.additionalDirectories);
    io.optional("_meta", request.meta);
}

// Unlike the new and load requests, a fork carries no additional directories.
void mapping(Foundation::FieldIO& io, ForkSessionRequest& request)
{
    io.required("sessionId", request.sessionId);
    io.required("cwd", request.cwd);
    io.required("mcpServers", request.mcpServers);
    io.optional("_meta", request.meta);
}

void mapping(Foundation::FieldIO& io, SessionMode& mode)
{
    io.required("id", mode.id);
    io.required("name", mode.name);
    io.optional("description", mode.description);
}

void mapping(Foundation::FieldIO& io, SessionModeState& state)
{
    // The two members are not checked against each other, so a current id outside the list passes.
    io.required("currentModeId", state.currentModeId);
    io.required("availableModes", state.availableModes);
}

void mapping(Foundation::FieldIO& io, ModelInfo& model)
{
    io.required("modelId", model.modelId);
    io.required("name", model.name);
    io.optional("description", model.description);
}

void mapping(Foundation::FieldIO& io, SessionModelState& state)
{
    io.required("currentModelId", state.currentModelId);
    io.required("availableModels", state.availableModels);
}

void mapping(Foundation::FieldIO& io, NewSessionResponse& response)
{
    io.required("sessionId", response.sessionId);
    io.optional("modes", response.modes);
    io.optional("models", response.models);
    io.optional("configOptions", response.configOptions);
}

// Nothing is required, so an empty object reads as a valid result. The session id is absent
// because the request already named it.
void mapping(Foundation::FieldIO& io, LoadSessionResponse& response)
{
    io.optional("modes", response.modes);
    io.optional("models", response.models);
    io.optional("configOptions", response.configOptions);
}

void mapping(Foundation::FieldIO& io, ForkSessionResponse& response)
{
    io.required("sessionId", response.sessionId);
}

void mapping(Foundation::FieldIO& io, SetModeRequest& request)
{
    io.required("sessionId", request.sessionId);
    io.required("modeId", request.modeId);
}

void mapping(Foundation::FieldIO& io, SetModelRequest& request)
{
    io.required("sessionId", request.sessionId);
    io.required("modelId", request.modelId);
}

void mapping(Foundation::FieldIO& io, SetConfigOptionRequest& request)
{
    io.required("sessionId", request.sessionId);
    io.required("configId", request.configId);
    io.required("value", request.value);
}

void mapping(Foundation::FieldIO& io, SetConfigOptionResponse& response)
{
    // An absent list stays distinct from an empty one.
    io.optional("configOptions", response.configOptions);
}

void mapping(Foundation::FieldIO& io, CancelNotification& notification)
{
    io.required("sessionId", notification.sessionId);
}

} // namespace ACP
