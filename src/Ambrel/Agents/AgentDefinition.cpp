/*
 * Builds the list of agents the application can start and works out the text of the command that
 * installs or signs in to one of them. Two constant tables are joined by id: the definitions that
 * makeBuiltIn fills and the commands that commandsOf searches. A custom agent whose id has no
 * command row gets no install command, and its login command is its own program. Nothing here runs
 * a command; callers receive text.
 */
#include "Ambrel/Agents/AgentDefinition.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace Ambrel::Agents {

namespace {

std::vector<AgentDefinition> makeBuiltIn()
{
    using Native = AgentDefinition::Native;
    using NpmAdapter = AgentDefinition::NpmAdapter;
    // Each row follows the field order of AgentDefinition: id, name, launch, probed program, login
    // hint, install hint. The hints are text to show, so one may be prose, as Copilot's is, while
    // the command to run stands in builtInCommands.
    return {
        {"claude", "Claude Code", NpmAdapter{"@agentclientprotocol/claude-agent-acp", "claude-agent-acp"}, "claude",
         "Run claude in Terminal, then /login to sign in", "npm install -g @anthropic-ai/claude-code"},
        {"codex", "Codex", NpmAdapter{"@zed-industries/codex-acp", "codex-acp"}, "codex",
         "Run codex login in Terminal to sign in", "npm install -g @openai/codex"},
        {"copilot", "GitHub Copilot", Native{"copilot", {"--acp"}}, "copilot",
         "Run copilot login in Terminal to sign in.", "Install GitHub Copilot CLI"},
        {"gemini", "Gemini CLI", Native{"gemini", {"--experimental-acp"}}, "gemini",
         "Run gemini in Terminal to sign in", "npm install -g @google/gemini-cli"},
        {"opencode", "OpenCode", Native{"opencode", {"acp"}}, "opencode", "Run opencode auth login in Terminal",
         "npm install -g opencode-ai"},
        {"cursor", "Cursor", Native{"cursor-agent", {"acp"}}, "cursor-agent",
         "Run cursor-agent login in Terminal to sign in", "curl https://cursor.com/install -fsS | bash"},
    };
}

struct AgentCommands {
    std::string_view id;
    // Empty for Cursor, whose installer is the one its install hint names.
    std::string_view install;
    std::string_view login;
    // What the agent's own prompt then asks for, when the command alone does not sign in.
    std::string_view loginStep = {};
};

// The ids must match those in makeBuiltIn. A row with an empty install depends on it most:
// installCommand then takes the hint of the definition with that id and dereferences the search
// result without testing it.
constexpr std::array<AgentCommands, 6> builtInCommands{{
    {"claude", "npm install -g @anthropic-ai/claude-code", "claude", "/login"},
    {"codex", "npm install -g @openai/codex", "codex login"},
    {"copilot", "npm install -g @github/copilot", "copilot login"},
    {"gemini", "npm install -g @google/gemini-cli", "gemini"},
    {"opencode", "npm install -g opencode-ai", "opencode auth login"},
    {"cursor", "", "cursor-agent login"},
}};

const AgentCommands* commandsOf(const std::string& id)
{
    const auto found = std::find_if(builtInCommands.begin(), builtInCommands.end(),
        [&](const AgentCommands& commands) { return commands.id == id; });
    // The pointer refers to static storage, so it stays valid after the return.
    return found == builtInCommands.end() ? nullptr : &*found;
}

} // namespace

const std::vector<AgentDefinition>& AgentDefinition::builtIn()
{
    static const std::vector<AgentDefinition> definitions = makeBuiltIn();
    return definitions;
}

AgentDefinition AgentDefinition::custom(const Host::CustomAgent& agent)
{
    return {agent.id, agent.name, Native{agent.command, agent.arguments}, agent.command, "", ""};
}

std::vector<AgentDefinition> AgentDefinition::all(const std::vector<Host::CustomAgent>& customAgents)
{
    // A copy, so appending custom agents leaves the shared built-in list unchanged.
    std::vector<AgentDefinition> list = builtIn();
    for (const auto& agent : customAgents)
        list.push_back(custom(agent));
    return list;
}

std::optional<std::string> installCommand(const AgentDefinition& definition)
{
    const AgentCommands* commands = commandsOf(definition.id);
    if (!commands)
        return std::nullopt;
    if (!commands->install.empty())
        return std::string(commands->install);
    // Keyed by the id, not by the definition given: a custom agent called "cursor" has no hint.
    const auto& rows = AgentDefinition::builtIn();
    return std::find_if(rows.begin(), rows.end(), [&](const AgentDefinition& row) { return row.id == definition.id; })
        ->installHint;
}

std::optional<std::string> loginCommand(const AgentDefinition& definition)
{
    if (const AgentCommands* commands = commandsOf(definition.id))
        return std::string(commands->login);
    // custom stores the agent's command as its program, so an agent started with "foo" also signs
    // in with "foo".
    return definition.cli;
}

std::optional<std::string> loginInstruction(const AgentDefinition& definition)
{
    const AgentCommands* commands = commandsOf(definition.id);
    if (!commands || commands->loginStep.empty())
        return loginCommand(definition);
    return std::string(commands->login) + ", then " + std::string(commands->loginStep);
}

std::string withUserPrefix(const std::string& command)
{
    constexpr std::string_view global = "npm install -g ";
    if (!command.starts_with(global))
        return command;
    // For example "npm install -g opencode-ai" becomes "npm install -g --prefix ~/.local
    // opencode-ai". The result still begins with the same global text, so a second pass would
    // insert the option again.
    return std::string(global) + "--prefix ~/.local " + command.substr(global.size());
}

} // namespace Ambrel::Agents
