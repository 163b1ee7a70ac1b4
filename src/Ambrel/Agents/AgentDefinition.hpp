#pragma once

#include "Ambrel/Host/CustomAgent.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Ambrel::Agents {

// One agent the application can start.
struct AgentDefinition {
    // A program that speaks the Agent Client Protocol itself when started with `args`.
    struct Native {
        std::string command;
        std::vector<std::string> args;
        bool operator==(const Native&) const = default;
    };
    // An agent reached through an adapter package installed with npm into the adapters
    // folder; `bin` names its executable in that installation's "node_modules/.bin/".
    struct NpmAdapter {
        std::string package;
        std::string bin;
        bool operator==(const NpmAdapter&) const = default;
    };
    using Launch = std::variant<Native, NpmAdapter>;

    // The key of the status map and of every per-agent setting.
    std::string id;
    // The display name, also used inside failure messages.
    std::string name;
    Launch launch;
    // The program whose presence and "--version" output a probe checks; absent when there
    // is nothing to check.
    std::optional<std::string> cli;
    std::string loginHint;
    // Shown after "Not installed · ".
    std::string installHint;

    bool operator==(const AgentDefinition&) const = default;

    // The six built-in agents, in their fixed order; built once.
    static const std::vector<AgentDefinition>& builtIn();
    // The native definition of a user's agent command: its command is also the probed
    // program, and it has no hints.
    static AgentDefinition custom(const Host::CustomAgent& agent);
    // The built-in agents, then one native definition per custom agent, in order; identifiers
    // are not de-duplicated.
    static std::vector<AgentDefinition> all(const std::vector<Host::CustomAgent>& customAgents);
};

// The command that installs a built-in agent's program; none for any other agent.
std::optional<std::string> installCommand(const AgentDefinition& definition);
// The command that signs in to the agent: a built-in agent's own, else the definition's program.
std::optional<std::string> loginCommand(const AgentDefinition& definition);
// The login command with what the agent then asks for, as a sentence tells it ("claude, then
// /login").
std::optional<std::string> loginInstruction(const AgentDefinition& definition);
// A global npm installation into the user's own "~/.local" in place of a global folder the user
// cannot write; any other command as it is.
std::string withUserPrefix(const std::string& command);

} // namespace Ambrel::Agents
