/*
 * Checks the quick start tag by its rendered pixels, size hints and accessible name. The colour
 * test grabs the tag as an image, takes the pixel furthest from the background as the label's
 * colour and compares it with the expected tint, first in light and then in dark. The appearance
 * is shared by the whole process, so a guard sets it back to light when that test ends.
 */
#include "Ambrel/UI/Kit/QuickStartTag.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "WidgetTestSupport.hpp"

#include <QAccessible>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>

using namespace Ambrel::UI;

namespace {

struct LightAfterTags {
    ~LightAfterTags() { Theme::get().setChoice(AppearanceChoice::Light); }
};

// Straight-line distance in RGB, from 0 to about 442 between black and white; alpha is ignored.
double distance(QColor a, QColor b)
{
    return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}

// The label's pixel that stands out most from the tag's wash, inside the outline.
QColor strongestLabelPixel(QuickStartTag& tag, const QString& artifact)
{
    QImage image = UITest::grab(tag);
    UITest::saveArtifact(image, artifact.toStdString());
    // Three pixels in at half height lies past the outline and before the label, so it samples the
    // bare background.
    const QColor wash = image.pixelColor(3, image.height() / 2);
    QColor strongest = wash;
    for (int y = 2; y < image.height() - 2; ++y) {
        for (int x = 2; x < image.width() - 2; ++x) {
            QColor candidate = image.pixelColor(x, y);
            // Smoothed glyph edges blend label and background, so the furthest pixel is the one
            // nearest the pure label colour. With no label drawn, the wash itself would come back.
            if (distance(candidate, wash) > distance(strongest, wash))
                strongest = candidate;
        }
    }
    return strongest;
}

} // namespace

TEST(QuickStartTag, LabelIsDrawnInTheTintOfEachAppearance)
{
    // Declared before the tag, so it is destroyed after it, even when a check fails.
    LightAfterTags restore;
    QuickStartTag tag(QuickStartPrompt::Code, false);
    EXPECT_EQ(tag.text(), "//Write code");
    auto expectNear = [](QColor actual, QColor expected) {
        // Three channels each off by 12 give 12 × √3, about 20.8, the largest distance the channel
        // checks allow.
        EXPECT_LE(distance(actual, expected), 12 * std::sqrt(3.0))
            << actual.name().toStdString() << " against " << expected.name().toStdString();
        EXPECT_NEAR(actual.red(), expected.red(), 12);
        EXPECT_NEAR(actual.green(), expected.green(), 12);
        EXPECT_NEAR(actual.blue(), expected.blue(), 12);
    };
    expectNear(strongestLabelPixel(tag, "quick-start-tag-light"), QColor(36, 93, 221));
    Theme::get().setChoice(AppearanceChoice::Dark);
    // The application's palette reaches widgets through posted events.
    QCoreApplication::processEvents();
    expectNear(strongestLabelPixel(tag, "quick-start-tag-dark"), QColor(140, 174, 255));
}

TEST(QuickStartTag, CompactIsSmallerAndBothReadAsTheLabel)
{
    QuickStartTag regular(QuickStartPrompt::IosTesting, false);
    QuickStartTag compact(QuickStartPrompt::IosTesting, true);
    EXPECT_LT(compact.sizeHint().width(), regular.sizeHint().width());
    EXPECT_LT(compact.sizeHint().height(), regular.sizeHint().height());
    // QFontInfo describes the font actually in use, not the one requested.
    EXPECT_TRUE(QFontInfo(compact.font()).fixedPitch());
    for (QuickStartTag* tag : {&regular, &compact}) {
        auto* accessible = QAccessible::queryAccessibleInterface(tag);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), "//Test iOS App");
    }
}
