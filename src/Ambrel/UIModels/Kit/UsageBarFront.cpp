/*
 * Computes the filled width and colour tone of a usage bar from the used share.
 */
#include "Ambrel/UIModels/Kit/UsageBarFront.hpp"

#include <algorithm>
#include <cmath>

namespace Ambrel::UI {

namespace {

constexpr double dangerFrom = 0.95;
constexpr double warningFrom = 0.8;

AdaptiveColor frontTone(double fraction)
{
    if (fraction >= dangerFrom)
        return Palette::danger;
    if (fraction >= warningFrom)
        return Palette::orange;
    return Palette::accent;
}

} // namespace

UsageBarFront usageBarFront(double fraction, double width, double height)
{
    auto tone = frontTone(fraction);
    // NaN needs its own test because it fails every comparison; frontTone has then already fallen
    // through to the accent.
    if (std::isnan(fraction) || fraction <= 0)
        return {0, tone};
    if (fraction >= 1)
        return {width, tone};
    // With width 100 and height 8, a share of 0.03 gives 8 rather than 3; the outer min keeps a
    // bar higher than it is wide from overflowing.
    return {std::min(width, std::max(width * fraction, height)), tone};
}

} // namespace Ambrel::UI
