#pragma once

#include <cstdint>

namespace Ambrel::UI {

enum class Appearance { Light, Dark };

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    constexpr bool operator==(const Rgb&) const = default;
};

// An opaque colour for each appearance, resolved each time it is drawn, so one value shows
// right in a light and a dark window at once and follows a change without being made anew.
struct AdaptiveColor {
    Rgb light;
    Rgb dark;
    constexpr Rgb resolve(Appearance appearance) const { return appearance == Appearance::Dark ? dark : light; }
    constexpr bool operator==(const AdaptiveColor&) const = default;
};

constexpr AdaptiveColor adaptive(Rgb light, Rgb dark) { return AdaptiveColor{light, dark}; }

// Both appearances' values in one number, for the places that carry a colour as a plain value
// (widget and text-format properties), so none holds a colour resolved for one appearance.
constexpr std::uint64_t packed(const AdaptiveColor& color)
{
    auto channels = [](Rgb rgb) { return std::uint64_t{rgb.r} << 16 | std::uint64_t{rgb.g} << 8 | rgb.b; };
    return channels(color.light) << 24 | channels(color.dark);
}

constexpr AdaptiveColor unpacked(std::uint64_t value)
{
    auto rgb = [](std::uint64_t bits) {
        return Rgb{static_cast<std::uint8_t>(bits >> 16 & 0xff), static_cast<std::uint8_t>(bits >> 8 & 0xff),
                   static_cast<std::uint8_t>(bits & 0xff)};
    };
    return AdaptiveColor{rgb(value >> 24), rgb(value & 0xffffff)};
}

// The application's colours.
namespace Palette {
inline constexpr AdaptiveColor background = adaptive({255, 255, 255}, {22, 22, 22});
inline constexpr AdaptiveColor surface = adaptive({247, 247, 245}, {34, 34, 34});
inline constexpr AdaptiveColor sidebar = adaptive({243, 243, 241}, {28, 28, 28});
inline constexpr AdaptiveColor selection = adaptive({231, 231, 228}, {48, 48, 48});
inline constexpr AdaptiveColor card = adaptive({245, 245, 242}, {37, 37, 37});
inline constexpr AdaptiveColor cardBorder = adaptive({221, 221, 215}, {64, 64, 60});
inline constexpr AdaptiveColor border = adaptive({227, 227, 222}, {54, 54, 51});
inline constexpr AdaptiveColor ink = adaptive({32, 32, 30}, {242, 242, 239});
inline constexpr AdaptiveColor secondary = adaptive({107, 107, 101}, {170, 170, 163});
inline constexpr AdaptiveColor accent = adaptive({36, 99, 235}, {131, 169, 255});
inline constexpr AdaptiveColor success = adaptive({31, 157, 85}, {60, 203, 127});
inline constexpr AdaptiveColor danger = adaptive({217, 59, 59}, {255, 107, 107});
inline constexpr AdaptiveColor warning = adaptive({122, 90, 0}, {242, 207, 107});
inline constexpr AdaptiveColor warningBackground = adaptive({255, 251, 239}, {42, 35, 18});
inline constexpr AdaptiveColor warningBorder = adaptive({240, 223, 168}, {92, 74, 22});
inline constexpr AdaptiveColor successBackground = adaptive({233, 248, 238}, {18, 41, 28});
inline constexpr AdaptiveColor dangerBackground = adaptive({253, 236, 236}, {50, 23, 23});
// Code spans in replies, the same in both appearances.
inline constexpr AdaptiveColor inlineCode = adaptive({219, 89, 84}, {219, 89, 84});
// The desktop's standard orange, the same in both appearances' sense of it.
inline constexpr AdaptiveColor orange = adaptive({255, 149, 0}, {255, 159, 10});
// The mark of a session waiting for the user, the same in both appearances.
inline constexpr AdaptiveColor amber = adaptive({242, 189, 51}, {242, 189, 51});

// Colours of single views, kept with the rest of the design.
inline constexpr AdaptiveColor modelMenuSecondaryInk = adaptive({136, 136, 132}, {165, 165, 161});
inline constexpr AdaptiveColor modelMenuPanel = adaptive({255, 255, 255}, {32, 33, 36});
inline constexpr AdaptiveColor sidebarBox = adaptive({233, 233, 229}, {40, 40, 40});
inline constexpr AdaptiveColor quickStartCode = adaptive({36, 93, 221}, {140, 174, 255});
inline constexpr AdaptiveColor quickStartSummarize = adaptive({35, 117, 77}, {125, 203, 165});
inline constexpr AdaptiveColor quickStartBrainstorm = adaptive({121, 80, 178}, {190, 160, 239});
inline constexpr AdaptiveColor quickStartAnalyze = adaptive({145, 96, 13}, {228, 187, 112});
inline constexpr AdaptiveColor quickStartIosTesting = adaptive({0, 126, 131}, {112, 212, 213});
} // namespace Palette

} // namespace Ambrel::UI
