#pragma once

#include "Foundation/JSONValue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ACP {

// Names one implementation, the client or an agent.
struct ImplementationInfo {
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> version;
    bool operator==(const ImplementationInfo&) const = default;
};

struct ClientCapabilities {
    struct FS {
        bool readTextFile = false;
        bool writeTextFile = false;
        bool operator==(const FS&) const = default;
    };
    FS fs;
    bool terminal = false;
    bool operator==(const ClientCapabilities&) const = default;
};

// The params of "initialize".
struct InitializeRequest {
    std::int64_t protocolVersion = 0;
    ClientCapabilities clientCapabilities;
    ImplementationInfo clientInfo;
    bool operator==(const InitializeRequest&) const = default;
};

// Which kinds of prompt content the agent accepts; each flag may be absent.
struct PromptCapabilities {
    std::optional<bool> image;
    std::optional<bool> audio;
    std::optional<bool> embeddedContext;
    bool operator==(const PromptCapabilities&) const = default;
};

struct AgentCapabilities {
    std::optional<bool> loadSession;
    std::optional<PromptCapabilities> promptCapabilities;
    // Held whole and written back as it came; only the presence of its keys is tested.
    std::optional<Foundation::JSONValue> sessionCapabilities;
    bool operator==(const AgentCapabilities&) const = default;

    bool supportsList() const { return hasSessionCapability("list"); }
    bool supportsResume() const { return hasSessionCapability("resume"); }
    // Whether sessionCapabilities is an object holding `key`, whatever its value (null and
    // false included).
    bool hasSessionCapability(std::string_view key) const;
};

struct AuthMethod {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    bool operator==(const AuthMethod&) const = default;
};

// The result of "initialize". Any integer protocol version is accepted.
struct InitializeResponse {
    std::int64_t protocolVersion = 0;
    std::optional<AgentCapabilities> agentCapabilities;
    std::optional<ImplementationInfo> agentInfo;
    std::optional<std::vector<AuthMethod>> authMethods;
    bool operator==(const InitializeResponse&) const = default;
};

// Readers throw DecodeError for a missing or mistyped required member or a mistyped optional
// one; missing and null optional members read as absent, unknown keys are ignored.
void to_json(nlohmann::json& json, const ImplementationInfo& info);
void from_json(const nlohmann::json& json, ImplementationInfo& info);
void to_json(nlohmann::json& json, const ClientCapabilities::FS& fs);
void from_json(const nlohmann::json& json, ClientCapabilities::FS& fs);
void to_json(nlohmann::json& json, const ClientCapabilities& capabilities);
void from_json(const nlohmann::json& json, ClientCapabilities& capabilities);
void to_json(nlohmann::json& json, const InitializeRequest& request);
void from_json(const nlohmann::json& json, InitializeRequest& request);
void to_json(nlohmann::json& json, const PromptCapabilities& capabilities);
void from_json(const nlohmann::json& json, PromptCapabilities& capabilities);
void to_json(nlohmann::json& json, const AgentCapabilities& capabilities);
void from_json(const nlohmann::json& json, AgentCapabilities& capabilities);
void to_json(nlohmann::json& json, const AuthMethod& method);
void from_json(const nlohmann::json& json, AuthMethod& method);
void to_json(nlohmann::json& json, const InitializeResponse& response);
void from_json(const nlohmann::json& json, InitializeResponse& response);

} // namespace ACP
