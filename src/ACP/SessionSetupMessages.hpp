#pragma once

#include "ACP/ConfigOption.hpp"
#include "ACP/McpServerStdio.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Foundation/JSONValue.hpp"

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

// Reading throws DecodeError when a required member is missing, null or mistyped, or an
// optional one is mistyped; one bad nested record fails the whole record.
void mapping(Foundation::FieldIO& io, NewSessionRequest& request);
void mapping(Foundation::FieldIO& io, LoadSessionRequest& request);
void mapping(Foundation::FieldIO& io, ForkSessionRequest& request);
void mapping(Foundation::FieldIO& io, SessionMode& mode);
void mapping(Foundation::FieldIO& io, SessionModeState& state);
void mapping(Foundation::FieldIO& io, ModelInfo& model);
void mapping(Foundation::FieldIO& io, SessionModelState& state);
void mapping(Foundation::FieldIO& io, NewSessionResponse& response);
void mapping(Foundation::FieldIO& io, LoadSessionResponse& response);
void mapping(Foundation::FieldIO& io, ForkSessionResponse& response);
void mapping(Foundation::FieldIO& io, SetModeRequest& request);
void mapping(Foundation::FieldIO& io, SetModelRequest& request);
void mapping(Foundation::FieldIO& io, SetConfigOptionRequest& request);
void mapping(Foundation::FieldIO& io, SetConfigOptionResponse& response);
void mapping(Foundation::FieldIO& io, CancelNotification& notification);

} // namespace ACP
