#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"

namespace Ambrel::UI {

// The filled part of a usage bar: how wide it is and its tone.
struct UsageBarFront {
    double width = 0;
    AdaptiveColor tone;
    bool operator==(const UsageBarFront&) const = default;
};

// The front of a bar `width` wide and `height` high for a used share (1 is full): the share of
// the width, all of it from 1 up, none when the share is negative or not a number, and never
// narrower than `height` above 0 so that a little use still shows a round dot. Danger from
// 0.95, orange from 0.8, else the accent.
UsageBarFront usageBarFront(double fraction, double width, double height);

} // namespace Ambrel::UI
