#include "Ambrel/Agents/AgentDefinition.hpp"

namespace Ambrel::Agents {

namespace {

std::vector<AgentDefinition> makeBuiltIn()
{
    using Native = AgentDefinition::Native;
    using NpmAdapter = AgentDefinition::NpmAdapter;
    return {
        {"claude", "Claude Code", NpmAdapter{"@agentclientprotocol/claude-agent-acp", "claude-agent-acp"}, "claude",
         "Run claude in Terminal, then /login to sign in", "npm install -g @anthropic-ai/claude-code"},
        {"codex", "Codex", NpmAdapter{"@zed-industries/codex-acp", "codex-acp"}, "codex",
         "Run codex login in Terminal to sign in", "brew install codex or npm install -g @openai/codex"},
        {"copilot", "GitHub Copilot", Native{"copilot", {"--acp"}}, "copilot",
         "Run copilot login in Terminal to sign in.", "Install GitHub Copilot CLI"},
        {"gemini", "Gemini CLI", Native{"gemini", {"--experimental-acp"}}, "gemini",
         "Run gemini in Terminal to sign in", "npm install -g @google/gemini-cli"},
        {"opencode", "OpenCode", Native{"opencode", {"acp"}}, "opencode", "Run opencode auth login in Terminal",
         "brew install opencode"},
        {"cursor", "Cursor", Native{"cursor-agent", {"acp"}}, "cursor-agent",
         "Run cursor-agent login in Terminal to sign in", "curl https://cursor.com/install -fsS | bash"},
    };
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
    std::vector<AgentDefinition> list = builtIn();
    for (const auto& agent : customAgents)
        list.push_back(custom(agent));
    return list;
}

} // namespace Ambrel::Agents
