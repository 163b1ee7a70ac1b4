#include "Ambrel/UIModels/Shell/AdapterInstallText.hpp"

#include "Ambrel/UIModels/Shell/ModelState.hpp"

namespace Ambrel::UI {

std::optional<std::string> adapterInstallText(const AmbrelProtocol::SessionSummary& summary, const ModelState& state)
{
    // Through a Proxy the sessions run there, not with this computer's agents.
    if (summary.status != AmbrelProtocol::SessionStatus::Running || state.mode.clientUsesProxy())
        return std::nullopt;
    const auto found = state.agents.statuses.find(summary.agentId);
    if (found == state.agents.statuses.end() || found->second.state.kind != Agents::AgentStatus::Kind::InstallingAdapter)
        return std::nullopt;
    return "Installing the adapter for " + summary.agentName + "\u2026";
}

} // namespace Ambrel::UI
