// The application's MCP server as a session hands it to its agent.
#include "Ambrel/Sessions/AgentSession.hpp"

namespace Ambrel::Sessions {

using Foundation::JSONValue;

namespace {

constexpr const char* serverName = "ambrel";
constexpr const char* bridgeSwitch = "--ambrel-mcp";

} // namespace

std::optional<ACP::McpServerStdio> AgentSession::agentEnvironment() const
{
    const std::optional<std::filesystem::path> executable = services_.executablePath();
    if (!executable)
        return std::nullopt;
    const std::map<std::string, std::string> environment{
        {"AMBREL_SESSION_ID", id_},
        {"AMBREL_SESSION_TOKEN", sessionToken_},
        {"AMBREL_SOCKET", services_.mcpSocketPath.string()},
        {"AMBREL_VM_TOOLS_ONLY", isGateway() ? "1" : "0"},
    };
    return ACP::McpServerStdio::make(serverName, executable->string(), {bridgeSwitch}, environment);
}

std::vector<ACP::McpServerStdio> AgentSession::mcpServers() const
{
    // A gateway's Copilot gets the server on its command line instead; other gateway agents
    // are refused before they start.
    if (isGateway() && definition_.id != "claude")
        return {};
    auto entry = agentEnvironment();
    if (!entry)
        return {};
    return {std::move(*entry)};
}

std::optional<JSONValue> AgentSession::mcpConfiguration() const
{
    auto entry = agentEnvironment();
    if (!entry)
        return std::nullopt;
    JSONValue::Array args;
    for (const auto& argument : entry->args)
        args.emplace_back(argument);
    JSONValue::Object env;
    for (const auto& variable : entry->env)
        env.emplace(variable.name, variable.value);
    JSONValue server = JSONValue::object({
        {"type", "local"},
        {"command", entry->command},
        {"args", JSONValue(std::move(args))},
        {"tools", JSONValue::array({"*"})},
        {"env", JSONValue(std::move(env))},
    });
    return JSONValue::object({{"mcpServers", JSONValue::object({{serverName, std::move(server)}})}});
}

} // namespace Ambrel::Sessions
