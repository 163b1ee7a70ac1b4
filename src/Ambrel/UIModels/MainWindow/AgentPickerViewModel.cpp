/*
 * Builds the agent menu from the agent definitions, the host's enabled set and the known statuses.
 * One pass over the definitions both resolves the chosen agent's name and collects the entries.
 */
#include "Ambrel/UIModels/MainWindow/AgentPickerViewModel.hpp"

#include "Ambrel/Agents/AgentDefinition.hpp"

namespace Ambrel::UI {

namespace {

Agents::AgentStatus statusOf(const ModelState& state, const std::string& id)
{
    const auto found = state.agents.statuses.find(id);
    // An agent with no recorded status gets a default-constructed one.
    return found == state.agents.statuses.end() ? Agents::AgentStatus{} : found->second;
}

} // namespace

AgentPickerViewModel AgentPickerViewModel::make(const ModelState& state, const std::string& agentId)
{
    AgentPickerViewModel model;
    model.agentId = agentId;
    model.name = agentId;
    bool named = false;
    for (const auto& definition : Agents::AgentDefinition::all(state.host.customAgents)) {
        // Done before the enabled check, so a chosen agent that is disabled still shows its name
        // though it has no entry. The first definition with the id wins.
        if (definition.id == agentId && !named) {
            model.name = definition.name;
            named = true;
        }
        if (!state.host.isAgentEnabled(definition.id))
            continue;
        const auto status = statusOf(state, definition.id);
        const bool ready = status.state.kind == Agents::AgentStatus::Kind::Ready;
        model.entries.push_back({definition.id,
            ready ? definition.name : definition.name + " \u2014 " + Agents::statusText(status.state, definition),
            ready});
    }
    return model;
}

} // namespace Ambrel::UI
