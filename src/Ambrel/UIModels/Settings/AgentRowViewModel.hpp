#pragma once

#include <optional>
#include <string>

namespace Ambrel::Agents {
struct AgentDefinition;
struct AgentStatus;
} // namespace Ambrel::Agents

namespace Ambrel::UI {

// One agent of the Coding Agent page: its name, how its last probe went, and the commands that
// install it and sign in to it.
struct AgentRowViewModel {
    // What the row offers beside its texts while the agent is in a state.
    enum class Accessory { None, Spinner, InstallAdapter };

    // The id, with "#2" and on for later agents of the same id, which share its status.
    std::string key;
    std::string id;
    std::string name;
    // The green mark of a ready agent; any other state wears the orange one.
    bool ready = false;
    // The probed version when there is one, else the state's text.
    std::string detail;
    // How to sign in, shown only once the agent is ready.
    std::optional<std::string> loginHint;
    Accessory accessory = Accessory::None;
    std::optional<std::string> installCommand;
    std::optional<std::string> loginCommand;
    bool operator==(const AgentRowViewModel&) const = default;

    static AgentRowViewModel make(const Agents::AgentDefinition& definition, const Agents::AgentStatus& status);
};

} // namespace Ambrel::UI
