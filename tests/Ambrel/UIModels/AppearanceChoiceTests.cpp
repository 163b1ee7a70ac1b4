/*
 * Checks three small pieces of the interface kit: how the appearance is resolved, how stored
 * preferences are read and written back, and how symbol names map to icons. The preference test
 * goes through a real file in a temporary folder, while the other two compare plain return values.
 */
#include "Ambrel/UIModels/Kit/AppearanceChoice.hpp"
#include "Ambrel/UIModels/Kit/SymbolSource.hpp"
#include "Ambrel/UIModels/Kit/UIPreferences.hpp"
#include "Platform/UserDefaults.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Ambrel::UI;

TEST(ResolveAppearance, TheChoiceThenThePortalThenThePalette)
{
    struct Case {
        AppearanceChoice choice;
        std::optional<int> portal;
        bool paletteIsDark;
        Appearance expected;
    };
    // An explicit choice beats both other inputs. Under System, portal value 1 gives Dark and 2
    // gives Light, whatever the palette; 0, 7 and a missing value fall through to the palette, so
    // 7 with a light palette gives Light.
    const Case cases[] = {
        {AppearanceChoice::Light, 1, true, Appearance::Light},
        {AppearanceChoice::Dark, 2, false, Appearance::Dark},
        {AppearanceChoice::System, 1, false, Appearance::Dark},
        {AppearanceChoice::System, 2, true, Appearance::Light},
        {AppearanceChoice::System, 0, true, Appearance::Dark},
        {AppearanceChoice::System, std::nullopt, true, Appearance::Dark},
        {AppearanceChoice::System, std::nullopt, false, Appearance::Light},
        {AppearanceChoice::System, 7, false, Appearance::Light},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveAppearance(c.choice, c.portal, c.paletteIsDark), c.expected)
            << static_cast<int>(c.choice) << " " << c.portal.value_or(-1) << " " << c.paletteIsDark;
}

TEST(UIPreferences, ReadsStoredChoicesAndTellsObserversOfChanges)
{
    TestSupport::TemporaryFolder folder;
    auto file = folder.path() / "defaults.json";
    TestSupport::writeFile(file, R"({"AmbrelAppearance": "sepia", "AmbrelReduceMotion": true})");
    Platform::UserDefaults defaults(file);
    UIPreferences preferences(defaults);
    EXPECT_EQ(preferences.appearance(), AppearanceChoice::System) << "an unknown choice counts as system";
    EXPECT_TRUE(preferences.reduceMotion());

    int changes = 0;
    preferences.observe([&] { ++changes; });
    preferences.setAppearance(AppearanceChoice::Dark);
    preferences.setReduceMotion(false);
    EXPECT_EQ(changes, 2);
    // The second UserDefaults reads from the file, so the changes have to be written out first.
    defaults.flush();
    Platform::UserDefaults reread(file);
    EXPECT_EQ(reread.string("AmbrelAppearance"), "dark");
    EXPECT_FALSE(reread.boolean("AmbrelReduceMotion"));
}

TEST(SymbolSource, ThemeIconsOwnDrawingsAndUnknownNames)
{
    // Just one of the two members is filled in: a theme icon name or the path of an own drawing.
    EXPECT_EQ(symbolSource("arrow.up"), (SymbolSource{"go-up-symbolic", ""}));
    EXPECT_EQ(symbolSource("sparkles"), (SymbolSource{"", ":/ambrel/symbols/sparkles.svg"}));
    EXPECT_EQ(symbolSource("no.such.symbol"), std::nullopt);
}
