#pragma once

// The two messages of the MCP socket: the bridge that an agent starts writes one ToolRequest
// line to the application's "mcp.sock" and reads one ToolResponse line back.

#include "Foundation/FieldMapping.hpp"
#include "Foundation/JSONValue.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::Store {

// One tool call forwarded by the bridge. Reading requires the first three keys.
struct ToolRequest {
    // The bridge's session identifier; empty when it has none.
    std::string sessionId;
    // The MCP tool name; empty when the call has none.
    std::string tool;
    // The call's arguments as received; may be any JSON, null included.
    Foundation::JSONValue arguments = Foundation::JSONValue::object({});
    // The secret that the application gave the bridge's session, proving the call comes from
    // that session's agent; the key is left out when the bridge has none.
    std::optional<std::string> token;
    bool operator==(const ToolRequest&) const = default;
};

void mapping(Foundation::FieldIO& io, ToolRequest& request);

// The answer to a tool call. A failed tool answers with its sentence as `text`, `isError`
// true and no `content`; failures never travel otherwise.
struct ToolResponse {
    std::string text;
    bool isError = false;
    // MCP content handed to the agent unchanged; the key is left out when absent.
    std::optional<Foundation::JSONValue> content;
    bool operator==(const ToolResponse&) const = default;
};

void mapping(Foundation::FieldIO& io, ToolResponse& response);

// A message as one line of the exchange, without its line end: compact JSON with "/" written
// as "\/", as the platform's default coder writes it. Never holds a line feed.
std::string toolMessageLine(const ToolRequest& request);
std::string toolMessageLine(const ToolResponse& response);

// Reads a message from the bytes received, up to the first line feed when there is one; bytes
// after it are ignored. Throws Foundation::DecodeError when they do not hold the message,
// including when a key is missing.
ToolRequest decodeToolRequest(std::string_view bytes);
ToolResponse decodeToolResponse(std::string_view bytes);

} // namespace Ambrel::Store
