#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"

#include <string>

namespace Ambrel::UI {

// A colour drawn at an opacity.
struct Fill {
    AdaptiveColor color;
    double opacity = 1;
    bool operator==(const Fill&) const = default;
};

// How a session's state shows as a badge: its text, the colour of the text (and of the running
// dot), the fill behind it, and whether the dot shows.
struct StatusLook {
    std::string text;
    AdaptiveColor ink;
    Fill fill;
    bool dot = false;
    bool operator==(const StatusLook&) const = default;
};

StatusLook statusLook(AmbrelProtocol::SessionStatus status);

} // namespace Ambrel::UI
