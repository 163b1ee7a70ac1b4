#pragma once

#include "Ambrel/UIModels/Chat/SessionSettingsViewModel.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

// The settings offered for an agent before a session of it exists, each with the remembered
// value where an option still has it and normalised, from the first source that applies:
// through a Proxy, the Proxy's settings for the agent (model, effort and "fast" only); this
// computer's own host record when it lists the agent; the agent's stored catalogue; else the
// first listed session of the agent with settings, which becomes the agent's catalogue.
std::vector<AmbrelProtocol::SessionSetting> pendingAgentSettings(
    const ModelState& state, const std::string& agentId, Platform::UserDefaults& defaults);

// The memory key of choices for the agent here: the agent id, or the Proxy's scope and the
// agent id on a Client working through a Proxy.
std::string pendingSettingsMemoryKey(const ModelState& state, const std::string& agentId);

// Whether the agent can be asked for its settings: through a Proxy, when the Proxy lists it
// among its session agents; else when the registry reports it ready.
bool pendingAgentReady(const ModelState& state, const std::string& agentId);

// "agent.<Proxy pairing id or local>.<true|false>": a change of agent, of Proxy pairing or of
// readiness is a reason to load again.
std::string pendingSettingsLoadKey(const ModelState& state, const std::string& agentId);

// What one side of the new-session settings row shows for an agent's pending settings.
struct PendingSettingsViewModel {
    // While no model setting is known: the progress text during a load, else "Load models"
    // with the agent's last load error or the standing hint as tooltip.
    struct Loading {
        bool running = false;
        std::string tooltip;
        // The last load's error, shown under the composer too, where the user looks.
        std::optional<std::string> error;
        bool operator==(const Loading&) const = default;
    };
    using Row = std::variant<FastToggleModel, SettingMenuButtonModel>;

    static constexpr const char* loadHint = "Load model options from the selected provider before chatting.";
    static constexpr const char* permissionsNote = "Permissions are managed by Proxy";

    // Leading side through a Proxy: "Auto" when a project of the Proxy grants full access,
    // "Ask to edit" otherwise.
    std::optional<std::string> permissionsLabel;
    std::optional<Loading> loading;
    std::optional<ModelMenuItem> modelMenu;
    // In list order: the "fast" toggle and, without a model setting, the effort on the
    // trailing side; the mode on the leading side.
    std::vector<Row> rows;

    static PendingSettingsViewModel make(const ModelState& state, const std::string& agentId, SettingsSide side,
        const std::vector<AmbrelProtocol::SessionSetting>& settings);

    bool operator==(const PendingSettingsViewModel&) const = default;
};

} // namespace Ambrel::UI
