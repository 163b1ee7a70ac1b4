#pragma once

#include "Platform/UserDefaults.hpp"

namespace Ambrel::Support {

// The process-wide user defaults: "defaults.json" in the data root's namesake folder under
// the user's settings folder ($XDG_CONFIG_HOME, by default ~/.config), as
// "~/.config/AmbrelClient/defaults.json". The folder is created (mode 0700) on first use.
Platform::UserDefaults& userDefaults();

} // namespace Ambrel::Support
