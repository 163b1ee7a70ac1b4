/*
 * Copies the screen and input permissions, the role check and the managed display's values out of
 * the model state into one comparable view model.
 */
#include "Ambrel/UIModels/Settings/ScreenSettingsViewModel.hpp"

#include "Ambrel/UIModels/Shell/ModelState.hpp"

namespace Ambrel::UI {

ScreenSettingsViewModel ScreenSettingsViewModel::make(const ModelState& state)
{
    ScreenSettingsViewModel model;
    // Braces fill Permission in declaration order: title, detail, granted, missing. The missing
    // text is set even when the permission is granted.
    model.screen = {"Screen Recording", "Your phone needs this to view the Mac's screen and windows",
        state.screenPermission, "Needs an X11 display."};
    model.control = {"Accessibility", "Your phone needs this to control the mouse and keyboard",
        state.accessibilityPermission, "Needs the XTEST extension of this display."};
    model.showsUnattendedDesktop = state.mode.role() == AmbrelProtocol::MacRole::Proxy;
    model.managedRemoteDisplay = state.host.managedRemoteDisplay;
    model.remoteDisplayStatus = state.remoteDisplayStatus;
    return model;
}

} // namespace Ambrel::UI
