#pragma once

#include "Ambrel/Agents/AgentDefinition.hpp"

#include <optional>
#include <string>

namespace Ambrel::Agents {

// The result of the last probe of one agent.
struct AgentStatus {
    // The cases in declaration order; Failed carries a message, and MissingCLI the install
    // command for this user when it is not the agent's own hint.
    enum class Kind { Unknown, Checking, Ready, NeedsAdapter, InstallingAdapter, MissingCLI, MissingNode, Failed };

    struct State {
        Kind kind = Kind::Unknown;
        // Shown to the user unchanged; empty unless `kind` is Failed or MissingCLI.
        std::string message;

        static State failed(std::string message) { return {Kind::Failed, std::move(message)}; }
        bool operator==(const State&) const = default;
    };

    State state;
    // The first non-empty line of the agent program's "--version" output.
    std::optional<std::string> version;

    bool operator==(const AgentStatus&) const = default;
};

// The short text shown next to an agent in a state; the definition supplies the install hint
// where the state gives no command.
std::string statusText(const AgentStatus::State& state, const AgentDefinition& definition);

} // namespace Ambrel::Agents
