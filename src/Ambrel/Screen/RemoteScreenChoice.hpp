#pragma once

#include "AmbrelProtocol/DisplayInfo.hpp"

#include <optional>
#include <string>

namespace Ambrel::Screen {

// One pick in the remote desktop chooser: a display or window of the Proxy's desktop.
struct RemoteScreenChoice {
    // New for every pick; the viewer is shown once per choice.
    std::string id;
    AmbrelProtocol::ScreenTarget target;
    // The desktop of the listing the pick was made from.
    std::optional<std::string> desktopID;
    // The display's name or the window's title.
    std::string title;
    bool operator==(const RemoteScreenChoice&) const = default;
};

} // namespace Ambrel::Screen
