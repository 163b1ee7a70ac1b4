#pragma once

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

} // namespace AmbrelProtocol::ExecutionVMTools
