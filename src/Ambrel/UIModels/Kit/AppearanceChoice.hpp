#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::UI {

// The user's choice of appearance; System follows the desktop.
enum class AppearanceChoice { System, Light, Dark };

// "system", "light" or "dark"; any other text counts as System.
AppearanceChoice appearanceChoiceFromText(std::string_view text);
std::string appearanceChoiceText(AppearanceChoice choice);

// The appearance in effect: the user's choice, else the desktop portal's colour scheme (1 dark,
// 2 light; 0, absent or anything else gives no preference), else the lightness of the platform
// palette.
Appearance resolveAppearance(AppearanceChoice choice, std::optional<int> portalScheme, bool paletteIsDark);

} // namespace Ambrel::UI
