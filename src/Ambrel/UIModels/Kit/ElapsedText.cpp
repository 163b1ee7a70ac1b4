#include "Ambrel/UIModels/Kit/ElapsedText.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Ambrel::UI {

namespace {
// A century of seconds: beyond it the counter reads as if it stopped there.
constexpr double longestElapsed = 100 * 365.25 * 86400;
} // namespace

std::string elapsedText(Foundation::Date since, Foundation::Date now)
{
    double interval = now.secondsSince1970 - since.secondsSince1970;
    if (!(interval > 0))
        return "0s";
    auto seconds = static_cast<std::int64_t>(std::min(interval, longestElapsed));
    if (seconds < 60)
        return std::to_string(seconds) + "s";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
    return std::to_string(seconds / 3600) + "h " + std::to_string(seconds % 3600 / 60) + "m";
}

} // namespace Ambrel::UI
