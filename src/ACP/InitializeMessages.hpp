#pragma once

#include "Foundation/FieldMapping.hpp"
#include "Foundation/JSONValue.hpp"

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

// Reading throws DecodeError for a missing or mistyped required member or a mistyped optional
// one; missing and null optional members read as absent, unknown keys are ignored.
void mapping(Foundation::FieldIO& io, ImplementationInfo& info);
void mapping(Foundation::FieldIO& io, ClientCapabilities::FS& fs);
void mapping(Foundation::FieldIO& io, ClientCapabilities& capabilities);
void mapping(Foundation::FieldIO& io, InitializeRequest& request);
void mapping(Foundation::FieldIO& io, PromptCapabilities& capabilities);
void mapping(Foundation::FieldIO& io, AgentCapabilities& capabilities);
void mapping(Foundation::FieldIO& io, AuthMethod& method);
void mapping(Foundation::FieldIO& io, InitializeResponse& response);

} // namespace ACP
