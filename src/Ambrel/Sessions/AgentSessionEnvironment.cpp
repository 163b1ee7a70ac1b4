// The application's MCP server as a session hands it to its agent.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Store/AmbrelMCP.hpp"
#include "Ambrel/Support/Loggers.hpp"

namespace Ambrel::Sessions {

using Foundation::JSONValue;

namespace {

// These names are the contract with the process started as the bridge: the executable is run with
// the switch as its only argument and reads the rest from its environment.
constexpr const char* serverName = "ambrel";
constexpr const char* bridgeSwitch = "--ambrel-mcp";
// Used both to set the token in agentEnvironment and to filter it out in mcpConfiguration, so both
// places must keep sharing this constant.
constexpr const char* tokenVariable = "AMBREL_SESSION_TOKEN";
constexpr const char* tokenFileVariable = "AMBREL_SESSION_TOKEN_FILE";

} // namespace

// Describes how an agent starts the server: this application's own executable with the bridge
// switch. Absent when the executable's path is unknown, which every caller treats as having no
// server to offer.
std::optional<ACP::McpServerStdio> AgentSession::agentEnvironment() const
{
    const std::optional<std::filesystem::path> executable = services_.executablePath();
    if (!executable)
        return std::nullopt;
    const std::map<std::string, std::string> environment{
        {"AMBREL_SESSION_ID", id_},
        {tokenVariable, sessionToken_},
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

// Rewrites the entry of agentEnvironment as JSON, with one change: the token's value is left out
// and the path of the file holding it goes in under its own variable, so the token itself does not
// appear in the configuration.
std::optional<JSONValue> AgentSession::mcpConfiguration(const std::filesystem::path& tokenFile) const
{
    auto entry = agentEnvironment();
    if (!entry)
        return std::nullopt;
    JSONValue::Array args;
    for (const auto& argument : entry->args)
        args.emplace_back(argument);
    JSONValue::Object env;
    for (const auto& variable : entry->env) {
        if (variable.name != tokenVariable)
            env.emplace(variable.name, variable.value);
    }
    env.emplace(tokenFileVariable, tokenFile.string());
    JSONValue server = JSONValue::object({
        {"type", "local"},
        {"command", entry->command},
        {"args", JSONValue(std::move(args))},
        {"tools", JSONValue::array({"*"})},
        {"env", JSONValue(std::move(env))},
    });
    return JSONValue::object({{"mcpServers", JSONValue::object({{serverName, std::move(server)}})}});
}

// An earlier token file is deleted first, even when the call then returns nothing. The entry is
// checked before writing, so no file is created without an executable to use it.
std::optional<JSONValue> AgentSession::launchConfiguration()
{
    discardBridgeTokenFile();
    if (!isGateway() || definition_.id != "copilot" || !agentEnvironment())
        return std::nullopt;
    bridgeTokenFile_ = Store::AmbrelMCP::writeTokenFile(services_.mcpSocketPath.parent_path(), sessionToken_);
    return mcpConfiguration(*bridgeTokenFile_);
}

void AgentSession::discardBridgeTokenFile()
{
    if (!bridgeTokenFile_)
        return;
    std::error_code error;
    // remove returns false without an error when the file is already gone, so only a real failure
    // is logged. The path is forgotten either way and the deletion is not tried again.
    if (!std::filesystem::remove(*bridgeTokenFile_, error) && error)
        Support::appLogger().error("Session " + id_ + " could not delete its MCP token file: " + error.message());
    bridgeTokenFile_.reset();
}

} // namespace Ambrel::Sessions
