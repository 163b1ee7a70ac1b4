#pragma once

#include "Foundation/JSONValue.hpp"

#include <string_view>

// Which agents may run in an execution environment, and the session metadata that makes
// Claude Code use the environment's tools in place of its own.
namespace AmbrelProtocol::RemoteAgentSupport {

// "copilot" runs in a virtual machine and in a Proxy workspace (`workspace` true); "claude"
// only in a workspace; no other agent anywhere. Identifiers compare exactly.
bool supports(std::string_view agentId, bool workspace);

// The "_meta" of a Claude Code session bound to an execution environment: built-in tools off,
// only the environment's tools allowed, no settings sources, strict MCP configuration.
// Built once on first use, from any thread.
const Foundation::JSONValue& claudeWorkspaceMeta();

} // namespace AmbrelProtocol::RemoteAgentSupport
