#pragma once

#include "Ambrel/UIModels/Shell/ModelState.hpp"

#include <string>
#include <vector>

namespace Ambrel::UI {

// The agent menu of the new-session composer: the agents the host enabled, in the catalogue's
// order, of which only the ready ones can be chosen; the others say why not.
struct AgentPickerViewModel {
    struct Entry {
        std::string id;
        // The name, followed by " — " and the status text unless the agent is ready.
        std::string title;
        bool enabled = false;
        bool operator==(const Entry&) const = default;
    };

    // The chosen agent, as the button shows it.
    std::string agentId;
    // Its name, or the identifier itself when no definition has it.
    std::string name;
    std::vector<Entry> entries;

    static constexpr const char* manageTitle = "Add or Manage Coding Agents\u2026";
    // The settings page "Add or Manage Coding Agents…" opens.
    static constexpr const char* settingsPage = "agents";

    bool operator==(const AgentPickerViewModel&) const = default;

    static AgentPickerViewModel make(const ModelState& state, const std::string& agentId);
};

} // namespace Ambrel::UI
