#pragma once

#include "ACP/ConfigOption.hpp"
#include "ACP/ContentBlock.hpp"
#include "ACP/ToolCallFields.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Foundation/JSONValue.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ACP {

// One step of the agent's plan; priority and status are taken as any text.
struct PlanEntry {
    std::string content;
    std::optional<std::string> priority;
    std::string status;
    bool operator==(const PlanEntry&) const = default;
};

struct AvailableCommand {
    std::string name;
    std::optional<std::string> description;
    std::optional<Foundation::JSONValue> input;
    bool operator==(const AvailableCommand&) const = default;
};

void mapping(Foundation::FieldIO& io, PlanEntry& entry);
void mapping(Foundation::FieldIO& io, AvailableCommand& command);

// One "session/update" of an agent, read tolerantly: unknown kinds are kept whole.
struct SessionUpdate {
    struct UserMessageChunk {
        ContentBlock content;
    };
    struct AgentMessageChunk {
        ContentBlock content;
        std::optional<std::string> messageId;
    };
    struct AgentThoughtChunk {
        ContentBlock content;
    };
    struct ToolCall {
        ToolCallFields fields;
    };
    // Only the members the agent sent; merging with the earlier state is the receiver's job.
    struct ToolCallUpdate {
        ToolCallFields fields;
    };
    struct Plan {
        std::vector<PlanEntry> entries;
    };
    struct AvailableCommands {
        std::vector<AvailableCommand> commands;
    };
    struct CurrentMode {
        std::string modeId;
    };
    struct SessionInfo {
        std::optional<std::string> title;
    };
    // The whole update object, not interpreted here.
    struct Usage {
        Foundation::JSONValue value;
    };
    struct ConfigOptions {
        std::vector<ConfigOption> options;
    };
    struct Unknown {
        std::string kind;
        Foundation::JSONValue value;
    };

    using Value = std::variant<UserMessageChunk, AgentMessageChunk, AgentThoughtChunk, ToolCall, ToolCallUpdate, Plan,
        AvailableCommands, CurrentMode, SessionInfo, Usage, ConfigOptions, Unknown>;
    Value value;

    // Reads the "update" value of a notification. The kind is its "sessionUpdate" text ("" when
    // there is none). Throws DecodeError only when a chunk's "content" is missing or does not
    // read, a tool call does not read, or a present "entries" or "availableCommands" does not
    // read; a configuration-option list that does not read gives an empty list.
    static SessionUpdate read(const Foundation::JSONValue& update);
};

// The params of a "session/update" notification as handed to the owner.
struct SessionNotification {
    std::string sessionId;
    SessionUpdate update;
};

} // namespace ACP
