/*
 * Turns the Proxy's screen listing into rows to choose from, a picked row into a screen choice,
 * and a viewer session's state into the sheet's header and controls. `finishLoad` updates the kept
 * listing and error, and `make` then derives the chooser from them. The choice carries the desktop
 * id of the listing its row came from.
 */
#include "Ambrel/UIModels/Remote/RemoteDesktopViewModel.hpp"

#include "Foundation/UUIDText.hpp"

namespace Ambrel::UI {

void RemoteDesktopState::finishLoad(
    std::optional<AmbrelProtocol::ScreenListResult> answer, std::optional<std::string> failure)
{
    // An answer wins if both are given; with neither, the listing and the error stay unchanged.
    if (answer) {
        screens = std::move(answer);
        error.reset();
    } else if (failure) {
        error = std::move(failure);
    }
}

bool RemoteDesktopViewModel::sharedDesktop(const std::optional<AmbrelProtocol::HostInfo>& remoteHost)
{
    // A field the host leaves out counts as false: a bound workspace with no word on a VM is a
    // shared desktop, while an unknown host is not.
    return remoteHost && remoteHost->executionWorkspaceBound.value_or(false)
        && !remoteHost->executionVMBound.value_or(false);
}

RemoteDesktopViewModel RemoteDesktopViewModel::make(
    const std::optional<AmbrelProtocol::HostInfo>& remoteHost, const RemoteDesktopState& state)
{
    RemoteDesktopViewModel model;
    model.showsSharedDesktopCaption = sharedDesktop(remoteHost);
    // Set before the listing is tested, so a failed first load still shows its message, and a
    // later failure appears along with the old rows.
    model.error = state.error;
    if (!state.screens)
        return model;
    model.desktopID = state.screens->desktopID;
    for (const auto& display : state.screens->displays)
        model.rows.push_back(
            {AmbrelProtocol::ScreenTarget::display(display.id), "display", display.name, display.name});
    for (const auto& window : state.screens->windows)
        model.rows.push_back({AmbrelProtocol::ScreenTarget::window(window.id), "macwindow",
            window.appName + " · " + window.title, window.title});
    return model;
}

Screen::RemoteScreenChoice RemoteDesktopViewModel::choose(const Row& row) const
{
    // The fresh UUID makes two picks of the same row differ.
    return {Foundation::newUUIDText(), row.target, desktopID, row.title};
}

RemoteDesktopSheetViewModel RemoteDesktopSheetViewModel::make(const std::string& title, bool controlling,
    bool connecting, const std::optional<std::string>& error, const std::string& text)
{
    RemoteDesktopSheetViewModel model;
    model.title = title;
    model.status = controlling ? controllingStatus : viewOnlyStatus;
    model.showsConnecting = connecting;
    model.error = error;
    // Sending text needs both control and a non-empty field, while focusing the window needs
    // control alone.
    model.sendTextEnabled = controlling && !text.empty();
    model.focusWindowEnabled = controlling;
    return model;
}

} // namespace Ambrel::UI
