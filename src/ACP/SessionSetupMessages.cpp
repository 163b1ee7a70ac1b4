#include "ACP/SessionSetupMessages.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace ACP {

using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

void to_json(nlohmann::json& json, const NewSessionRequest& request)
{
    json = {{"cwd", request.cwd}};
    writeRequired(json, "mcpServers", request.mcpServers);
    writeOptional(json, "additionalDirectories", request.additionalDirectories);
    writeOptional(json, "_meta", request.meta);
}

void from_json(const nlohmann::json& json, NewSessionRequest& request)
{
    readRequired(json, "cwd", request.cwd);
    readRequired(json, "mcpServers", request.mcpServers);
    readOptional(json, "additionalDirectories", request.additionalDirectories);
    readOptional(json, "_meta", request.meta);
}

void to_json(nlohmann::json& json, const LoadSessionRequest& request)
{
    json = {{"sessionId", request.sessionId}, {"cwd", request.cwd}};
    writeRequired(json, "mcpServers", request.mcpServers);
    writeOptional(json, "additionalDirectories", request.additionalDirectories);
    writeOptional(json, "_meta", request.meta);
}

void from_json(const nlohmann::json& json, LoadSessionRequest& request)
{
    readRequired(json, "sessionId", request.sessionId);
    readRequired(json, "cwd", request.cwd);
    readRequired(json, "mcpServers", request.mcpServers);
    readOptional(json, "additionalDirectories", request.additionalDirectories);
    readOptional(json, "_meta", request.meta);
}

void to_json(nlohmann::json& json, const ForkSessionRequest& request)
{
    json = {{"sessionId", request.sessionId}, {"cwd", request.cwd}};
    writeRequired(json, "mcpServers", request.mcpServers);
    writeOptional(json, "_meta", request.meta);
}

void to_json(nlohmann::json& json, const SessionMode& mode)
{
    json = {{"id", mode.id}, {"name", mode.name}};
    writeOptional(json, "description", mode.description);
}

void from_json(const nlohmann::json& json, SessionMode& mode)
{
    readRequired(json, "id", mode.id);
    readRequired(json, "name", mode.name);
    readOptional(json, "description", mode.description);
}

void to_json(nlohmann::json& json, const SessionModeState& state)
{
    json = {{"currentModeId", state.currentModeId}};
    writeRequired(json, "availableModes", state.availableModes);
}

void from_json(const nlohmann::json& json, SessionModeState& state)
{
    readRequired(json, "currentModeId", state.currentModeId);
    readRequired(json, "availableModes", state.availableModes);
}

void to_json(nlohmann::json& json, const ModelInfo& model)
{
    json = {{"modelId", model.modelId}, {"name", model.name}};
    writeOptional(json, "description", model.description);
}

void from_json(const nlohmann::json& json, ModelInfo& model)
{
    readRequired(json, "modelId", model.modelId);
    readRequired(json, "name", model.name);
    readOptional(json, "description", model.description);
}

void to_json(nlohmann::json& json, const SessionModelState& state)
{
    json = {{"currentModelId", state.currentModelId}};
    writeRequired(json, "availableModels", state.availableModels);
}

void from_json(const nlohmann::json& json, SessionModelState& state)
{
    readRequired(json, "currentModelId", state.currentModelId);
    readRequired(json, "availableModels", state.availableModels);
}

void to_json(nlohmann::json& json, const NewSessionResponse& response)
{
    json = {{"sessionId", response.sessionId}};
    writeOptional(json, "modes", response.modes);
    writeOptional(json, "models", response.models);
    writeOptional(json, "configOptions", response.configOptions);
}

void from_json(const nlohmann::json& json, NewSessionResponse& response)
{
    readRequired(json, "sessionId", response.sessionId);
    readOptional(json, "modes", response.modes);
    readOptional(json, "models", response.models);
    readOptional(json, "configOptions", response.configOptions);
}

void to_json(nlohmann::json& json, const LoadSessionResponse& response)
{
    json = nlohmann::json::object();
    writeOptional(json, "modes", response.modes);
    writeOptional(json, "models", response.models);
    writeOptional(json, "configOptions", response.configOptions);
}

void from_json(const nlohmann::json& json, LoadSessionResponse& response)
{
    readOptional(json, "modes", response.modes);
    readOptional(json, "models", response.models);
    readOptional(json, "configOptions", response.configOptions);
}

void from_json(const nlohmann::json& json, ForkSessionResponse& response)
{
    readRequired(json, "sessionId", response.sessionId);
}

void to_json(nlohmann::json& json, const SetModeRequest& request)
{
    json = {{"sessionId", request.sessionId}, {"modeId", request.modeId}};
}

void from_json(const nlohmann::json& json, SetModeRequest& request)
{
    readRequired(json, "sessionId", request.sessionId);
    readRequired(json, "modeId", request.modeId);
}

void to_json(nlohmann::json& json, const SetModelRequest& request)
{
    json = {{"sessionId", request.sessionId}, {"modelId", request.modelId}};
}

void from_json(const nlohmann::json& json, SetModelRequest& request)
{
    readRequired(json, "sessionId", request.sessionId);
    readRequired(json, "modelId", request.modelId);
}

void to_json(nlohmann::json& json, const SetConfigOptionRequest& request)
{
    json = {{"sessionId", request.sessionId}, {"configId", request.configId}, {"value", request.value}};
}

void from_json(const nlohmann::json& json, SetConfigOptionRequest& request)
{
    readRequired(json, "sessionId", request.sessionId);
    readRequired(json, "configId", request.configId);
    readRequired(json, "value", request.value);
}

void to_json(nlohmann::json& json, const SetConfigOptionResponse& response)
{
    json = nlohmann::json::object();
    writeOptional(json, "configOptions", response.configOptions);
}

void from_json(const nlohmann::json& json, SetConfigOptionResponse& response)
{
    readOptional(json, "configOptions", response.configOptions);
}

void to_json(nlohmann::json& json, const CancelNotification& notification)
{
    json = {{"sessionId", notification.sessionId}};
}

void from_json(const nlohmann::json& json, CancelNotification& notification)
{
    readRequired(json, "sessionId", notification.sessionId);
}

} // namespace ACP
