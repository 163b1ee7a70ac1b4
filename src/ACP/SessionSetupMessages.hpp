#pragma once

#include "ACP/ConfigOption.hpp"
#include "ACP/McpServerStdio.hpp"
#include "Foundation/JSONValue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ACP {

// The params of "session/new".
struct NewSessionRequest {
    std::string cwd;
    std::vector<McpServerStdio> mcpServers;
    std::optional<std::vector<std::string>> additionalDirectories;
    std::optional<Foundation::JSONValue> meta; // "_meta", carried unchanged.
    bool operator==(const NewSessionRequest&) const = default;
};

// The params of "session/load" and "session/resume".
struct LoadSessionRequest {
    std::string sessionId;
    std::string cwd;
    std::vector<McpServerStdio> mcpServers;
    std::optional<std::vector<std::string>> additionalDirectories;
    std::optional<Foundation::JSONValue> meta;
    bool operator==(const LoadSessionRequest&) const = default;
};

// The params of "session/fork"; only ever written.
struct ForkSessionRequest {
    std::string sessionId;
    std::string cwd;
    std::vector<McpServerStdio> mcpServers;
    std::optional<Foundation::JSONValue> meta;
    bool operator==(const ForkSessionRequest&) const = default;
};

struct SessionMode {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    bool operator==(const SessionMode&) const = default;
};

// The current mode id is taken as sent, even when no available mode has it.
struct SessionModeState {
    std::string currentModeId;
    std::vector<SessionMode> availableModes;
    bool operator==(const SessionModeState&) const = default;
};

struct ModelInfo {
    std::string modelId;
    std::string name;
    std::optional<std::string> description;
    bool operator==(const ModelInfo&) const = default;
};

struct SessionModelState {
    std::string currentModelId;
    std::vector<ModelInfo> availableModels;
    bool operator==(const SessionModelState&) const = default;
};

// The result of "session/new".
struct NewSessionResponse {
    std::string sessionId;
    std::optional<SessionModeState> modes;
    std::optional<SessionModelState> models;
    std::optional<std::vector<ConfigOption>> configOptions;
    bool operator==(const NewSessionResponse&) const = default;
};

// The result of "session/load" and "session/resume".
struct LoadSessionResponse {
    std::optional<SessionModeState> modes;
    std::optional<SessionModelState> models;
    std::optional<std::vector<ConfigOption>> configOptions;
    bool operator==(const LoadSessionResponse&) const = default;
};

// The result of "session/fork": the new session's id. Only ever read.
struct ForkSessionResponse {
    std::string sessionId;
    bool operator==(const ForkSessionResponse&) const = default;
};

struct SetModeRequest {
    std::string sessionId;
    std::string modeId;
    bool operator==(const SetModeRequest&) const = default;
};

struct SetModelRequest {
    std::string sessionId;
    std::string modelId;
    bool operator==(const SetModelRequest&) const = default;
};

struct SetConfigOptionRequest {
    std::string sessionId;
    std::string configId;
    std::string value;
    bool operator==(const SetConfigOptionRequest&) const = default;
};

struct SetConfigOptionResponse {
    std::optional<std::vector<ConfigOption>> configOptions;
    bool operator==(const SetConfigOptionResponse&) const = default;
};

// The params of the "session/cancel" notification.
struct CancelNotification {
    std::string sessionId;
    bool operator==(const CancelNotification&) const = default;
};

// Readers throw DecodeError when a required member is missing, null or mistyped, or an
// optional one is mistyped; one bad nested record fails the whole record.
void to_json(nlohmann::json& json, const NewSessionRequest& request);
void from_json(const nlohmann::json& json, NewSessionRequest& request);
void to_json(nlohmann::json& json, const LoadSessionRequest& request);
void from_json(const nlohmann::json& json, LoadSessionRequest& request);
void to_json(nlohmann::json& json, const ForkSessionRequest& request);
void to_json(nlohmann::json& json, const SessionMode& mode);
void from_json(const nlohmann::json& json, SessionMode& mode);
void to_json(nlohmann::json& json, const SessionModeState& state);
void from_json(const nlohmann::json& json, SessionModeState& state);
void to_json(nlohmann::json& json, const ModelInfo& model);
void from_json(const nlohmann::json& json, ModelInfo& model);
void to_json(nlohmann::json& json, const SessionModelState& state);
void from_json(const nlohmann::json& json, SessionModelState& state);
void to_json(nlohmann::json& json, const NewSessionResponse& response);
void from_json(const nlohmann::json& json, NewSessionResponse& response);
void to_json(nlohmann::json& json, const LoadSessionResponse& response);
void from_json(const nlohmann::json& json, LoadSessionResponse& response);
void from_json(const nlohmann::json& json, ForkSessionResponse& response);
void to_json(nlohmann::json& json, const SetModeRequest& request);
void from_json(const nlohmann::json& json, SetModeRequest& request);
void to_json(nlohmann::json& json, const SetModelRequest& request);
void from_json(const nlohmann::json& json, SetModelRequest& request);
void to_json(nlohmann::json& json, const SetConfigOptionRequest& request);
void from_json(const nlohmann::json& json, SetConfigOptionRequest& request);
void to_json(nlohmann::json& json, const SetConfigOptionResponse& response);
void from_json(const nlohmann::json& json, SetConfigOptionResponse& response);
void to_json(nlohmann::json& json, const CancelNotification& notification);
void from_json(const nlohmann::json& json, CancelNotification& notification);

} // namespace ACP
