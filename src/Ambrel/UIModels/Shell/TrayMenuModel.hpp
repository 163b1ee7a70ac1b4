#pragma once

#include "Ambrel/UIModels/Shell/ModelState.hpp"

#include <string>
#include <vector>

namespace Ambrel::UI {

// What an entry of the tray's menu does.
enum class TrayCommand { OpenMain, PairNewDevice, Settings, Quit };

struct TrayMenuItem {
    std::string label;
    TrayCommand command = TrayCommand::OpenMain;
    bool operator==(const TrayMenuItem&) const = default;
};

// The tray icon's menu: a line that only informs (the role's title and the connection, as
// "Ambrel Client · Offline"), then the commands, the last of which is quitting.
struct TrayMenuModel {
    std::string status;
    std::vector<TrayMenuItem> items;

    static TrayMenuModel make(const ModelState& state);
    bool operator==(const TrayMenuModel&) const = default;
};

} // namespace Ambrel::UI
