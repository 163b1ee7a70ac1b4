/*
 * Maps each kind of agent state to the text shown for it. Most kinds give a fixed sentence, a
 * failure gives the message it carries, and a missing program gives a prefixed install command.
 */
#include "Ambrel/Agents/AgentStatus.hpp"

namespace Ambrel::Agents {

std::string statusText(const AgentStatus::State& state, const AgentDefinition& definition)
{
    switch (state.kind) {
    case AgentStatus::Kind::Unknown:
    case AgentStatus::Kind::Checking:
        return "Checking";
    case AgentStatus::Kind::Ready:
        return "Available";
    case AgentStatus::Kind::NeedsAdapter:
        return "Needs the ACP adapter";
    case AgentStatus::Kind::InstallingAdapter:
        return "Installing adapter\u2026";
    case AgentStatus::Kind::MissingCLI:
        return "Not installed \u00B7 " + (state.message.empty() ? definition.installHint : state.message);
    case AgentStatus::Kind::MissingNode:
        return "Node.js is required. Select an installed version with nvm, then click Check Again.";
    case AgentStatus::Kind::Failed:
        return state.message;
    }
    // Reached only for a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind is left out.
    return state.message;
}

} // namespace Ambrel::Agents
