#pragma once

#include "Ambrel/Agents/AgentCatalogServices.hpp"
#include "Ambrel/Agents/AgentDefinition.hpp"
#include "Foundation/JSONValue.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::Agents {

// How to start one agent process: no shell is involved.
struct LaunchSpecification {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    // The child's whole environment.
    std::map<std::string, std::string> environment;
    bool operator==(const LaunchSpecification&) const = default;
};

// Builds the launch of an agent from its definition in the login-shell environment, with
// AMBREL_HOST set to "1". An installed adapter is preferred over running its pinned package
// through npx. `isolatedTools` marks a session whose agent may use only the tools of its
// virtual machine or workspace; Copilot is then started with `vmToolConfiguration` as its
// only MCP configuration after its own MCP listing was read. Throws RPCErrorInfo
// (unavailable) with the sentence for the user, or EncodeError for a configuration that
// cannot be written. Reads no registry state.
asio::awaitable<LaunchSpecification> launchSpec(AgentDefinition definition, bool isolatedTools,
                                                std::optional<Foundation::JSONValue> vmToolConfiguration,
                                                AgentCatalogServices services);

// The names of the MCP servers in the output of Copilot's "mcp list --json" other than
// "ambrel", sorted; absent when the output is not JSON or has no "mcpServers" object.
std::optional<std::vector<std::string>> copilotServersToDisable(std::string_view listing);

} // namespace Ambrel::Agents
