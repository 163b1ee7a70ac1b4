#pragma once

#include "Ambrel/Host/ExecutionMode.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

// The pages of the settings window, in their order.
enum class SettingsPage { Mode, Account, Devices, Project, Agents, Screen, Usage, Proxy, Prompts, Advanced, Updates };

// The user default that remembers the page the settings window shows.
inline constexpr std::string_view settingsSelectedPageKey = "SettingsSelectedPage";

// "mode", "account", ... as stored.
std::string rawValue(SettingsPage page);
// Exactly one of the raw values, case and all; nothing for any other text.
std::optional<SettingsPage> settingsPageFromRawValue(std::string_view text);
// "Mode", "Account", "Devices & Permissions", ...
std::string title(SettingsPage page);
// The symbol of the page's row.
std::string icon(SettingsPage page);

// The pages listed for this computer's role and execution mode, in order.
std::vector<SettingsPage> visiblePages(const Host::ExecutionMode& mode);

// The page that a stored text shows: the page it names, else Account.
SettingsPage effectivePage(const std::optional<std::string>& stored);

// The settings window's page in the user defaults. Reading never rewrites the stored text;
// only a press of a row and a page that is not listed do.
class SettingsPageSelection {
public:
    explicit SettingsPageSelection(Platform::UserDefaults& defaults);

    std::optional<std::string> stored() const;
    SettingsPage effective() const { return effectivePage(stored()); }
    // Writes the page's raw value, even when it is already stored.
    void select(SettingsPage page);
    // Moves to Account when the effective page is not among `visible`; returns the page shown.
    SettingsPage keepOnVisible(const std::vector<SettingsPage>& visible);

private:
    Platform::UserDefaults& defaults_;
};

} // namespace Ambrel::UI
