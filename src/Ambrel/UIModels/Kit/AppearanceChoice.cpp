/*
 * Converts the appearance choice to and from text and resolves it to light or dark. An explicit
 * choice wins at once; only System goes on to the portal's value and then to the palette.
 */
#include "Ambrel/UIModels/Kit/AppearanceChoice.hpp"

namespace Ambrel::UI {

namespace {
constexpr int portalPrefersDark = 1;
constexpr int portalPrefersLight = 2;
} // namespace

AppearanceChoice appearanceChoiceFromText(std::string_view text)
{
    if (text == "light")
        return AppearanceChoice::Light;
    if (text == "dark")
        return AppearanceChoice::Dark;
    return AppearanceChoice::System;
}

std::string appearanceChoiceText(AppearanceChoice choice)
{
    switch (choice) {
    case AppearanceChoice::Light: return "light";
    case AppearanceChoice::Dark: return "dark";
    case AppearanceChoice::System: break;
    }
    return "system";
}

Appearance resolveAppearance(AppearanceChoice choice, std::optional<int> portalScheme, bool paletteIsDark)
{
    if (choice == AppearanceChoice::Light)
        return Appearance::Light;
    if (choice == AppearanceChoice::Dark)
        return Appearance::Dark;
    // An absent value equals neither constant, so it needs no test of its own and falls through to
    // the palette, as 0 does.
    if (portalScheme == portalPrefersDark)
        return Appearance::Dark;
    if (portalScheme == portalPrefersLight)
        return Appearance::Light;
    return paletteIsDark ? Appearance::Dark : Appearance::Light;
}

} // namespace Ambrel::UI
