/*
 * Walks the agent catalogue once, builds a row for each definition and sorts it into the added or
 * the available list by whether the host has its id enabled.
 */
#include "Ambrel/UIModels/Settings/AgentsSettingsViewModel.hpp"

#include <map>
#include <string>

namespace Ambrel::UI {

AgentsSettingsViewModel AgentsSettingsViewModel::make(const ModelState& state)
{
    AgentsSettingsViewModel model;
    std::map<std::string, int> seen;
    for (const auto& definition : Agents::AgentDefinition::all(state.host.customAgents)) {
        const auto found = state.agents.statuses.find(definition.id);
        // An agent without a recorded status gets a default-constructed one.
        const auto status = found == state.agents.statuses.end() ? Agents::AgentStatus{} : found->second;
        auto row = AgentRowViewModel::make(definition, status);
        // The count before this row decides: the third "x" reads 2 and becomes "x#3".
        if (const int earlier = seen[definition.id]++; earlier > 0)
            row.key += "#" + std::to_string(earlier + 1);
        auto& list = state.host.isAgentEnabled(definition.id) ? model.added : model.available;
        list.push_back(std::move(row));
    }
    return model;
}

} // namespace Ambrel::UI
