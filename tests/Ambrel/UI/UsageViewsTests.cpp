/*
 * Checks the widgets that show usage, from a single bar up to the view of plans with their limits.
 * The bar is judged by the pixels it paints; the row and the view are given models built from
 * sample figures, then searched by object name for their labels and bars. Rendering the same view
 * again with other figures shows which widgets are kept and which are removed. Times are fixed, so
 * the texts don't depend on the clock.
 */
#include "Ambrel/UI/Kit/ContextUsageRow.hpp"
#include "Ambrel/UI/Kit/PlanUsageView.hpp"
#include "Ambrel/UI/Kit/UsageBar.hpp"
#include "Ambrel/UIModels/Kit/PlanUsageViewModel.hpp"
#include "WidgetTestSupport.hpp"

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Ambrel::UI;

namespace {
using Colour = std::tuple<int, int, int>;
const Colour danger{217, 59, 59};
const Colour orange{255, 149, 0};
const Colour accent{36, 99, 235};
const Colour surface{247, 247, 245};
} // namespace

TEST(UsageBar, FrontWidthAndToneOnTheMiddleRow)
{
    struct Probe {
        int x;
        Colour colour;
    };
    struct Case {
        double fraction;
        std::vector<Probe> probes;
    };
    // At 200 pixels wide, the fraction times 200 is where the fill ends: 0.85 gives 170, so x 168
    // is filled and 172 is track. The probes stay a few pixels off that edge. NaN and negative
    // values must look empty, and 1.2 must look full.
    const Case cases[] = {
        {0.96, {{10, danger}, {190, danger}, {196, surface}}},
        {0.85, {{10, orange}, {168, orange}, {172, surface}}},
        {0.5, {{10, accent}, {98, accent}, {102, surface}}},
        {0, {{3, surface}, {100, surface}}},
        {std::numeric_limits<double>::quiet_NaN(), {{3, surface}, {100, surface}}},
        {-1, {{3, surface}}},
        {0.005, {{3, accent}, {9, surface}}}, // a dot as wide as the bar is high
        {1.2, {{3, danger}, {196, danger}}},
    };
    for (const auto& [fraction, probes] : cases) {
        UsageBar bar(7);
        bar.resize(200, 7);
        bar.setFraction(fraction);
        auto image = UITest::grab(bar);
        // Checks that one image pixel is one widget pixel, as the probe positions assume; y 3 is
        // the middle of seven rows.
        ASSERT_EQ(image.size(), QSize(200, 7));
        for (const auto& [x, colour] : probes)
            EXPECT_EQ(UITest::pixel(image, {x, 3}), colour) << "fraction " << fraction << " at x " << x;
    }
}

TEST(ContextUsageRow, ShowsTheCountsAndFillsTheBar)
{
    ContextUsageRow row;
    row.render(ContextUsageRowModel::make({45'200, 200'000, {}}));
    // 45,200 / 200,000 is 0.226: the text rounds it to 23%, while the bar keeps the exact
    // fraction.
    EXPECT_EQ(UITest::child<QLabel>(row, "counts")->text(), "45.2k / 200.0k (23%)");
    auto* bar = UITest::child<UsageBar>(row, "bar");
    EXPECT_NEAR(bar->fraction(), 0.226, 1e-9);
    EXPECT_EQ(bar->height(), 4);
    // A limit of zero must give 0% and an empty bar, not the result of a division by zero.
    row.render(ContextUsageRowModel::make({500, 0, {}}));
    EXPECT_EQ(UITest::child<QLabel>(row, "counts")->text(), "500 / 0 (0%)");
    EXPECT_EQ(bar->fraction(), 0);
}

namespace {

AmbrelProtocol::UsageReport sampleReport(double fiveHourPercent)
{
    using namespace AmbrelProtocol;
    const Foundation::Date now{1'800'000'000};
    UsageReport report;
    PlanUsage claude{"claude", "Claude Code", "Max", {}, now, std::nullopt};
    // Resets 300 seconds after the fixed time, which the view words as 5 min. This limit has a
    // reset and no detail, the next one the reverse, so each optional line is tested both present
    // and absent.
    claude.limits.push_back({"five_hour", "5-hour", fiveHourPercent, Foundation::Date{now.secondsSince1970 + 300}, std::nullopt});
    claude.limits.push_back({"seven_day", "Weekly", 12, std::nullopt, "Opus and Sonnet together"});
    report.plans.push_back(claude);
    // No plan name and no limits: the barest section, expected to show its header alone.
    report.plans.push_back({"codex", "Codex", std::nullopt, {}, now, std::nullopt});
    return report;
}

} // namespace

TEST(PlanUsageView, SectionsCardsAndOnlyThePresentLines)
{
    const Foundation::Date now{1'800'000'000};
    QWidget host;
    auto* view = new PlanUsageView(&host);
    view->render(PlanUsageViewModel::make(sampleReport(95.5), now));
    host.resize(420, 600);
    // A widget counts as visible only when its ancestors are shown too, so the visibility checks
    // below need the host on screen.
    host.show();

    auto* claude = UITest::child<QWidget>(host, "plan-claude");
    ASSERT_NE(claude, nullptr);
    EXPECT_EQ(UITest::child<QLabel>(*claude, "plan")->text(), "\u00B7 Max");
    auto* fiveHour = UITest::child<QWidget>(*claude, "limit-five_hour");
    ASSERT_NE(fiveHour, nullptr);
    // 95.5 is rounded up for the label.
    EXPECT_EQ(UITest::child<QLabel>(*fiveHour, "percent")->text(), "96%");
    EXPECT_EQ(UITest::child<QLabel>(*fiveHour, "reset")->text(), "Resets in 5 min");
    EXPECT_FALSE(UITest::child<QLabel>(*fiveHour, "detail")->isVisible());
    auto* weekly = UITest::child<QWidget>(*claude, "limit-seven_day");
    EXPECT_FALSE(UITest::child<QLabel>(*weekly, "reset")->isVisible());
    EXPECT_TRUE(UITest::child<QLabel>(*weekly, "detail")->isVisible());
    EXPECT_LT(fiveHour->y(), weekly->y()) << "cards keep the limits' order";

    auto* codex = UITest::child<QWidget>(host, "plan-codex");
    ASSERT_NE(codex, nullptr);
    EXPECT_FALSE(UITest::child<QLabel>(*codex, "plan")->isVisible());
    EXPECT_FALSE(UITest::child<QLabel>(*codex, "note")->isVisible());
    EXPECT_TRUE(codex->findChildren<UsageBar*>().isEmpty()) << "only the header row";
    UITest::saveArtifact(UITest::grab(host), "plan-usage-view");

    // A new figure changes the card in place; nothing else is made again.
    QPointer<QWidget> keptCard = fiveHour;
    // A QPointer turns null when its widget is deleted, so it tells a widget updated in place from
    // one replaced by a lookalike of the same name.
    QPointer<QWidget> keptSection = codex;
    view->render(PlanUsageViewModel::make(sampleReport(40), now));
    ASSERT_TRUE(keptCard && keptSection);
    EXPECT_EQ(UITest::child<QLabel>(*keptCard, "percent")->text(), "40%");
    EXPECT_NEAR(UITest::child<UsageBar>(*keptCard, "bar")->fraction(), 0.4, 1e-9);

    view->render(PlanUsageViewModel::make({}, now));
    // No events run between the render and this check, so the dropped section must be deleted
    // within the call, not later.
    EXPECT_FALSE(keptSection);
    EXPECT_EQ(host.findChild<QWidget*>("plan-claude"), nullptr);
}
