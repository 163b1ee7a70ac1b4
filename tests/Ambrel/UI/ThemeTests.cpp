/*
 * Checks that colours, fonts and symbols come out as the shared theme says and follow a change of
 * appearance. The tests set a choice on the one theme object, then read the result back from
 * grabbed pixels, Qt's palette or a label's pixmap. Since that object outlives a test, those that
 * switch to dark hold a guard that puts light back. The expected light values rely on the test
 * starting in the light appearance.
 */
#include "Ambrel/UI/Kit/ColorSwatch.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "WidgetTestSupport.hpp"

#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Ambrel::UI;

namespace {
// Back to the light appearance the other tests expect, however a test ends.
struct LightAfterwards {
    // A destructor also runs when a failed ASSERT returns early, so the dark choice can't leak
    // into the next test.
    ~LightAfterwards() { Theme::get().setChoice(AppearanceChoice::Light); }
};
} // namespace

TEST(Theme, OneAdaptiveColourFollowsTheAppearanceInEveryWindow)
{
    LightAfterwards restore;
    ColorSwatch selection(Palette::selection, "selection");
    ColorSwatch background(Palette::background, "background");
    selection.resize(40, 40);
    background.resize(40, 40);
    const QPoint middle(20, 20);
    EXPECT_EQ(UITest::pixel(UITest::grab(selection), middle), std::make_tuple(231, 231, 228));
    EXPECT_EQ(UITest::pixel(UITest::grab(background), middle), std::make_tuple(255, 255, 255));

    // The spy is connected while the appearance is still light, so the switch to dark is the one
    // change it should count.
    QSignalSpy changes(&Theme::get(), &Theme::appearanceChanged);
    Theme::get().setChoice(AppearanceChoice::Dark);
    // An ASSERT, because the next line reads the first recorded signal and would be out of range
    // without one.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<Appearance>(), Appearance::Dark);
    auto dark = UITest::grab(background);
    UITest::saveArtifact(dark, "theme-background-dark");
    EXPECT_EQ(UITest::pixel(dark, middle), std::make_tuple(22, 22, 22));
    EXPECT_EQ(UITest::pixel(UITest::grab(selection), middle), std::make_tuple(48, 48, 48));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(22, 22, 22)) << "Fusion's palette follows";

    Theme::get().setChoice(AppearanceChoice::Dark);
    EXPECT_EQ(changes.count(), 1) << "no change, no signal";
}

TEST(Theme, FontsCountOnePointAsOnePixel)
{
    auto& theme = Theme::get();
    EXPECT_NEAR(QFontInfo(theme.font(13)).pixelSize(), 13, 0.5);
    EXPECT_EQ(theme.font(13, QFont::DemiBold).weight(), QFont::DemiBold);
    EXPECT_TRUE(QFontInfo(theme.mono()).fixedPitch());
    // QFontInfo gives whole pixels, so 11.5 can come back as 11 or 12; both are 0.5 away and
    // within 0.6.
    EXPECT_NEAR(QFontInfo(theme.monoSmall()).pixelSize(), 11.5, 0.6);
}

TEST(Theme, SymbolsAreTintedMasksAndUnknownNamesShowThePlaceholder)
{
    auto& theme = Theme::get();
    for (const char* name : {"plus", "sparkles", "no.such.symbol"}) {
        QImage image = theme.symbol(name, QColor(217, 59, 59), 16).toImage();
        ASSERT_FALSE(image.isNull()) << name;
        int tinted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                QColor color = image.pixelColor(x, y);
                // Partly transparent edge pixels are skipped: their colour may be rounded when
                // alpha is multiplied in, so an exact match holds just for opaque ones.
                if (color.alpha() == 255) {
                    EXPECT_EQ(color, QColor(217, 59, 59)) << name;
                    ++tinted;
                }
            }
        // Without this count, a fully transparent image would pass the loop with nothing compared.
        EXPECT_GT(tinted, 0) << name << " draws something";
    }
}

TEST(SymbolIcon, TheLastSymbolSetIsDrawnAgainOnEachChangeOfAppearance)
{
    LightAfterwards restore;
    // The most opaque pixel's colour: the tint of the mask.
    auto tint = [](const QLabel& label) {
        const QImage image = label.pixmap().toImage();
        // Starts at alpha 0 and is replaced on a strictly higher alpha, so the first of equally
        // opaque pixels wins and an empty image yields black.
        QColor strongest(0, 0, 0, 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > strongest.alpha())
                    strongest = image.pixelColor(x, y);
        return std::make_tuple(strongest.red(), strongest.green(), strongest.blue());
    };
    QLabel label;
    setSymbolPixmap(label, "folder", Palette::danger, 16);
    // A view that renders again sets its symbol again: the last one wins, and only it follows.
    setSymbolPixmap(label, "plus", Palette::ink, 16);
    const auto light = tint(label);
    Theme::get().setChoice(AppearanceChoice::Dark);
    // The label isn't touched after the switch, so a new tint can come only from its own redraw.
    const auto dark = tint(label);
    const QColor ink = Theme::get().color(Palette::ink);
    EXPECT_EQ(dark, std::make_tuple(ink.red(), ink.green(), ink.blue()));
    EXPECT_NE(light, dark);
    // Two calls on one label must leave a single child object, not one for each symbol set.
    EXPECT_EQ(label.findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}
