#pragma once

#include <string>

namespace Ambrel::UI {

struct ModelState;

// The Screen & Control page: whether this computer's screen can be captured and its input
// driven for a paired device, and on a Proxy the switch of the managed display.
struct ScreenSettingsViewModel {
    struct Permission {
        std::string title;
        std::string detail;
        bool granted = false;
        // Why it is missing, shown in place of "Granted".
        std::string missing;
        bool operator==(const Permission&) const = default;
    };

    Permission screen;
    Permission control;
    // The "Unattended Desktop" section, on a Proxy only.
    bool showsUnattendedDesktop = false;
    bool managedRemoteDisplay = false;
    std::string remoteDisplayStatus;
    bool operator==(const ScreenSettingsViewModel&) const = default;

    static ScreenSettingsViewModel make(const ModelState& state);
};

} // namespace Ambrel::UI
