// The spinning mark, the working line, avatars, agent icons, and what assistive technology
// sees of the decorative pieces.
#include "Ambrel/UI/Kit/AgentIcon.hpp"
#include "Ambrel/UI/Kit/AmbrelMark.hpp"
#include "Ambrel/UI/Kit/AvatarView.hpp"
#include "Ambrel/UI/Kit/DesignBackdrop.hpp"
#include "Ambrel/UI/Kit/DesignIcon.hpp"
#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/SparkMark.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WorkingIndicator.hpp"
#include "Foundation/Date.hpp"
#include "WidgetTestSupport.hpp"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace Ambrel::UI;

namespace {

// Theme::get() is shared by the whole process, so a test that reduces motion would change the
// tests after it. The destructor also runs when a failed ASSERT leaves the test early. It sets the
// value to false; it does not put back an earlier one.
struct MotionAfterwards {
    ~MotionAfterwards() { Theme::get().setReduceMotion(false); }
};

// The smallest rectangle holding every pixel that differs from the background.
QRect drawnArea(const QImage& image)
{
    // Takes the top left pixel as the background, so a drawing that reaches (0, 0) would be
    // measured wrongly. The null rectangle grows by one pixel at a time, and an image of one
    // colour gives back an empty rectangle.
    QRect area;
    QColor background = image.pixelColor(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != background)
                area |= QRect(x, y, 1, 1);
    return area;
}

QImage onBackground(QWidget& widget)
{
    // The widget belongs to the caller, often on its stack, while the host lives only for this
    // call. Taking the parent away again before the return matters: a QWidget deletes its
    // remaining children when it is destroyed, and would delete the caller's object.
    QWidget host;
    host.setAutoFillBackground(true);
    widget.setParent(&host);
    host.resize(widget.size());
    auto image = UITest::grab(host);
    widget.setParent(nullptr);
    return image;
}

} // namespace

// Goes through the states in order: made, shown, hidden, then shown with motion reduced.
// Visibility and the theme both have to allow the spin.
TEST(SparkMark, TurnsOnlyWhileShownAndStandsStillWithReducedMotion)
{
    MotionAfterwards restore;
    QWidget window;
    window.setAutoFillBackground(true);
    auto* mark = new SparkMark(16, &window);
    window.resize(16, 16);
    EXPECT_EQ(mark->size(), QSize(16, 16));
    EXPECT_FALSE(mark->isSpinning()) << "made but never shown";
    window.show();
    EXPECT_TRUE(mark->isSpinning());
    QRect ring = drawnArea(UITest::grab(window));
    window.hide();
    EXPECT_FALSE(mark->isSpinning());

    // Set while the window is hidden, so the next show has to look at the theme before it starts
    // turning.
    Theme::get().setReduceMotion(true);
    window.show();
    EXPECT_FALSE(mark->isSpinning());
    auto still = UITest::grab(window);
    UITest::saveArtifact(still, "spark-mark-reduced");
    QRect ellipsis = drawnArea(still);
    EXPECT_EQ(mark->size(), QSize(16, 16)) << "the same square";
    // The still picture must lie inside the same 16 by 16 square and fill at least half its width.
    // QRect gives a whole number for the centre, so 7, 8 and 9 pass.
    EXPECT_TRUE(QRect(0, 0, 16, 16).contains(ellipsis));
    EXPECT_GE(ellipsis.width(), 8);
    EXPECT_NEAR(ellipsis.center().x(), 8, 1.5);
    EXPECT_NE(ring, ellipsis);

    // The window stays shown here, so the mark has to follow the theme's change by itself, with no
    // new show to start it.
    Theme::get().setReduceMotion(false);
    EXPECT_TRUE(mark->isSpinning()) << "turns again once motion is allowed";
}

TEST(WorkingIndicator, CountsFromTheClockAndReadsAsOneElement)
{
    // The indicator's clock function reads this variable by reference, so moving it moves the time
    // the indicator sees. It is also the starting time, hence "0s" at first.
    Foundation::Date clock{1'800'000'000};
    WorkingIndicator indicator("Thinking", clock, 13, [&clock] { return clock; });
    auto* elapsed = UITest::child<QLabel>(indicator, "elapsed");
    EXPECT_EQ(elapsed->text(), "0s");
    EXPECT_GE(elapsed->minimumWidth(), elapsed->fontMetrics().horizontalAdvance("00m 00s"))
        << "room for the usual counter, so the line does not shift";
    EXPECT_EQ(UITest::child<SparkMark>(indicator, "mark")->width(), 17);
    indicator.show();

    // No tick() is called here: the wait of up to 10 s lets the indicator refresh itself from its
    // own timing.
    clock.secondsSince1970 += 60;
    QTRY_COMPARE_WITH_TIMEOUT(elapsed->text(), QStringLiteral("1m 0s"), 10000);
    // The text and the counter are joined into one name, and there are no children, so a screen
    // reader does not meet the label and the mark separately.
    auto* interface = QAccessible::queryAccessibleInterface(&indicator);
    EXPECT_EQ(interface->role(), QAccessible::StaticText);
    EXPECT_EQ(interface->text(QAccessible::Name), "Thinking, 1m 0s");
    EXPECT_EQ(interface->childCount(), 0);

    // 60 + 3601 is 3661 s, or 1 h 1 min 1 s; from an hour on the seconds are left out. Calling
    // tick() directly saves waiting for the refresh.
    clock.secondsSince1970 += 3601;
    indicator.tick();
    EXPECT_EQ(elapsed->text(), "1h 1m");
    indicator.hide();
    // The clock goes back before the old starting time. setSince takes the new one, so the
    // difference is 0 again, and the label must follow at once although the indicator is hidden.
    clock.secondsSince1970 -= 7200;
    indicator.setSince(clock);
    EXPECT_EQ(elapsed->text(), "0s");
}

TEST(WorkingIndicator, ALongTextKeepsItsStartAndEnd)
{
    // The text is far wider than 260 pixels, so the label cuts it in the middle with an ellipsis
    // (U+2026). The accessible name keeps the full text, and the fixed clock makes the counter 5 -
    // 0 = "5s".
    const QString text = QStringLiteral("Reading the project's files before changing the build configuration of the tests");
    WorkingIndicator indicator(text, Foundation::Date{0}, 13, [] { return Foundation::Date{5}; });
    indicator.resize(260, indicator.sizeHint().height());
    indicator.show();
    auto* label = UITest::child<ElidedLabel>(indicator, "text");
    auto shown = label->shownText();
    EXPECT_TRUE(shown.startsWith("Reading")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("tests")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&indicator)->text(QAccessible::Name), text + ", 5s");
    UITest::saveArtifact(UITest::grab(indicator), "working-indicator");
}

TEST(AgentIcon, BuiltInIdsGetTheirTileOthersTheTerminal)
{
    AgentIcon claude("claude", 30);
    EXPECT_EQ(claude.size(), QSize(30, 30));
    // (3, 15) lies near the left edge at half height, on the tile's plain colour and clear of the
    // symbol. (0, 0) is cut off by the rounding and shows the white host.
    auto tile = onBackground(claude);
    EXPECT_EQ(UITest::pixel(tile, {3, 15}), std::make_tuple(196, 98, 64));
    EXPECT_EQ(UITest::pixel(tile, {0, 0}), std::make_tuple(255, 255, 255)) << "rounded corner";
    UITest::saveArtifact(tile, "agent-icon-claude");

    // Ids are compared with their case: "Claude" is not "claude" and falls back to the terminal
    // symbol just as an unknown id does.
    for (const char* id : {"Claude", "my-agent"}) {
        AgentIcon other(id, 30);
        auto image = onBackground(other);
        EXPECT_NE(UITest::pixel(image, {3, 15}), std::make_tuple(196, 98, 64)) << id;
        EXPECT_FALSE(drawnArea(image).isEmpty()) << id << " shows the terminal symbol";
    }

    // The icon keeps its 14 by 14 size even with a much larger font on the label.
    AgentLabel label("codex", "Codex");
    label.setFont(Theme::get().font(30));
    label.resize(label.sizeHint());
    EXPECT_EQ(UITest::child<AgentIcon>(label, "icon")->size(), QSize(14, 14));
    EXPECT_EQ(UITest::child<QLabel>(label, "name")->text(), "Codex");
}

TEST(AvatarView, GradientDiscWithTheEmoji)
{
    // The test counts on the fox being third in the list; reordering the avatars breaks the
    // colours expected below.
    const auto& fox = Avatars::all().at(2);
    AvatarView avatar(fox, 80);
    auto image = onBackground(avatar);
    UITest::saveArtifact(image, "avatar-fox");
    EXPECT_EQ(UITest::pixel(image, {1, 1}), std::make_tuple(255, 255, 255)) << "outside the disc";
    // This point is 6 pixels above the lower edge of the 80 pixel disc, so the gradient has not
    // quite reached its end colour. The 8 added to green and blue allows for that: green may be
    // 142 to 170, blue 96 to 124.
    auto [red, green, blue] = UITest::pixel(image, {40, 74});
    EXPECT_NEAR(red, 0xFF, 12);
    EXPECT_NEAR(green, 0x94 + 8, 14) << "near the bottom colour";
    EXPECT_NEAR(blue, 0x66 + 8, 14);
    // Looks at 30 by 35 pixels around the middle. The gradient's lower colour has red near 255 and
    // so does not count as dark.
    int emojiPixels = 0;
    for (int y = 25; y < 60; ++y)
        for (int x = 25; x < 55; ++x) {
            auto [r, g, b] = UITest::pixel(image, {x, y});
            emojiPixels += (r < 120 && g < 120) ? 1 : 0; // the fox's dark nose and eyes
        }
    EXPECT_GT(emojiPixels, 0) << "the colour emoji font draws";
}

TEST(Decorative, RowsExposeOnlyTheirCaptions)
{
    using Make = std::function<QWidget*()>;
    // Functions rather than widgets, so that a piece is made inside its own turn of the loop and
    // handed straight to that row's layout.
    const std::pair<const char*, Make> pieces[] = {
        {"mark", [] { return new AmbrelMark(32, AmbrelProtocol::MacRole::Client); }},
        {"tile", [] { return new AgentIcon("claude", 24); }},
        {"avatar", [] { return new AvatarView(Avatars::all().front(), 32); }},
        {"icon tile", [] { return new DesignIcon("sparkles", Palette::accent); }},
        {"ring", [] { return new SparkMark(16); }},
        {"backdrop", [] { return new DesignBackdrop; }},
    };
    for (const auto& [caption, make] : pieces) {
        // Asked while it has no parent yet, as a row made apart and then placed is.
        auto* row = new QWidget;
        // Qt keeps the interface it makes for an object. Asking this early means the later query
        // gets one that was made before the row had children, and it must still report those added
        // since.
        ASSERT_NE(QAccessible::queryAccessibleInterface(row), nullptr);
        QWidget window;
        // From here the window owns the row, and with it the label and the piece, so they go at
        // the end of the turn.
        row->setParent(&window);
        auto* line = new QHBoxLayout(row);
        line->addWidget(new QLabel(caption));
        line->addWidget(make());
        auto* interface = QAccessible::queryAccessibleInterface(row);
        // The row holds two widgets but reports one child, the caption. The index lookup has to
        // agree with that count, or assistive tools would lose their place.
        ASSERT_EQ(interface->childCount(), 1) << caption;
        EXPECT_EQ(interface->child(0)->text(QAccessible::Name), caption);
        EXPECT_EQ(interface->indexOfChild(interface->child(0)), 0);
    }
}
