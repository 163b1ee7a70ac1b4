/*
 * Formats a byte count by stepping up through the units until the rounded value is below 1,000 or
 * the units run out. Rounding comes before the choice of unit, so the test sees the number that
 * will be shown.
 */
#include "Ambrel/UIModels/Kit/FormatByteCount.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace Ambrel::UI {

namespace {

struct ByteUnit {
    std::string_view name;
    int decimals;
};

constexpr std::array<ByteUnit, 5> byteUnits{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}}};

// The value with at most `decimals` places, trailing zeros and a bare point removed.
std::string decimalText(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text(buffer);
    // Without a point the zeros belong to the number: "120" must not become "12".
    if (text.find('.') == std::string::npos)
        return text;
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

// Settles halves before printing: 1.25 to one place goes through 12.5 and 13 to 1.3.
double rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

} // namespace

std::string formatByteCount(std::int64_t bytes)
{
    if (bytes == 0)
        return "Zero KB";
    const std::string sign = bytes < 0 ? "-" : "";
    // Through double, so that the most negative count has a magnitude too.
    const double magnitude = std::fabs(static_cast<double>(bytes));
    if (magnitude < 1000)
        return sign + std::to_string(static_cast<std::int64_t>(magnitude)) + (magnitude == 1 ? " byte" : " bytes");
    double value = magnitude / 1000;
    for (std::size_t index = 0;; ++index) {
        const ByteUnit& unit = byteUnits[index];
        const double shown = rounded(value, unit.decimals);
        // The last unit takes whatever is left, which keeps the index in range: the largest count
        // reads "9223.37 PB".
        if (shown < 1000 || index + 1 == byteUnits.size())
            return sign + decimalText(shown, unit.decimals) + " " + std::string(unit.name);
        value /= 1000;
    }
}

} // namespace Ambrel::UI
