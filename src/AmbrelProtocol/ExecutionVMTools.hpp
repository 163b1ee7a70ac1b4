#pragma once

#include "Foundation/JSONValue.hpp"

#include <optional>
#include <string>
#include <vector>

// The tools that an execution environment (a virtual machine or a Proxy workspace) offers to
// agents, in the forms under which agents see them. Each list is built once, in a fixed order.
namespace AmbrelProtocol::ExecutionVMTools {

// The nine tool names: "vm_identity" ... "ios_automation".
const std::vector<std::string>& names();
// The names as the application's tool provider offers them: "ambrel-" and the name.
const std::vector<std::string>& providerNames();
// The names as Claude Code sees them through the MCP bridge: "mcp__ambrel__" and the name.
const std::vector<std::string>& claudeProviderNames();

// Whether a tool call's title names one of these tools in the form the agent sees: the
// Claude form for the agent "claude", the provider form for every other agent. Exact text.
bool permitsACP(const std::optional<std::string>& title, const std::string& agentID);

// Whether a "vm_exec" result reports a failed command: timed out, or an exit code that is
// not 0 once truncated toward zero. False for every other tool and for other shapes.
bool resultIsError(const std::string& tool, const Foundation::JSONValue& result);

} // namespace AmbrelProtocol::ExecutionVMTools
