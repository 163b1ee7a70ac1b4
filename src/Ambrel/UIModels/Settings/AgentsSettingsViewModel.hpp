#pragma once

#include "Ambrel/UIModels/Settings/AgentRowViewModel.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"

#include <vector>

namespace Ambrel::UI {

// The Coding Agent page: the catalogue split into the agents the user added and the others,
// each list in catalogue order whatever order they were added in.
struct AgentsSettingsViewModel {
    std::vector<AgentRowViewModel> added;
    std::vector<AgentRowViewModel> available;
    bool operator==(const AgentsSettingsViewModel&) const = default;

    // From the host's custom agents and enabled agents and the registry's statuses.
    static AgentsSettingsViewModel make(const ModelState& state);
};

} // namespace Ambrel::UI
