// The usage bar's front and the two usage view models.
#include "Ambrel/UIModels/Kit/ContextUsageRowModel.hpp"
#include "Ambrel/UIModels/Kit/PlanUsageViewModel.hpp"
#include "Ambrel/UIModels/Kit/UsageBarFront.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Ambrel::UI;

// Rows below zero or NaN get no width, and rows above one are held to the full 200. In between the
// width is fraction times 200: 0.5 gives 100, while 0.005 would give 1 and is raised to the height
// of 7.
TEST(UsageBarFront, WidthAndToneForEachShare)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double fraction;
        double width;
        AdaptiveColor tone;
    };
    // Both tone limits belong to the higher tone: 0.7999 is still accent and 0.8 is orange, 0.9499
    // is still orange and 0.95 is danger.
    const Case cases[] = {
        {0, 0, Palette::accent},
        {nan, 0, Palette::accent},
        {-0.2, 0, Palette::accent},
        {0.005, 7, Palette::accent},  // a dot as wide as the bar is high
        {0.5, 100, Palette::accent},
        {0.7999, 159.98, Palette::accent},
        {0.8, 160, Palette::orange},
        {0.85, 170, Palette::orange},
        {0.9499, 189.98, Palette::orange},
        {0.95, 190, Palette::danger},
        {0.96, 192, Palette::danger},
        {1, 200, Palette::danger},
        {1.2, 200, Palette::danger},
        {std::numeric_limits<double>::infinity(), 200, Palette::danger},
    };
    for (const auto& [fraction, width, tone] : cases) {
        auto front = usageBarFront(fraction, 200, 7);
        EXPECT_NEAR(front.width, width, 1e-9) << fraction;
        // The accent listed in the zero-width rows only fills the column; the tone there is not
        // checked.
        if (width > 0) {
            EXPECT_EQ(front.tone, tone) << fraction;
        }
    }
    // The share gives 0.05, the height would raise it to 7, and the bar's own width of 5 has the
    // last word.
    EXPECT_EQ(usageBarFront(0.01, 5, 7).width, 5) << "never wider than the bar";
}

TEST(ContextUsageRowModel, CountsAndShare)
{
    using AmbrelProtocol::ContextUsage;
    struct Case {
        ContextUsage context;
        const char* text;
        double fraction;
    };
    // 45,200 of 200,000 is 0.226, which the text rounds to 23% while the fraction stays exact. A
    // limit of 0 yields 0 instead of a division, and use beyond the limit stops at 1. The largest
    // 64-bit count checks that the text does not overflow.
    const Case cases[] = {
        {{45'200, 200'000, {}}, "45.2k / 200.0k (23%)", 0.226},
        {{500, 0, {}}, "500 / 0 (0%)", 0},
        {{300'000, 200'000, {}}, "300.0k / 200.0k (100%)", 1},
        {{std::numeric_limits<std::int64_t>::max(), 1, {}}, "9223372036854.8M / 1 (100%)", 1},
    };
    for (const auto& [context, text, fraction] : cases) {
        auto model = ContextUsageRowModel::make(context);
        EXPECT_EQ(model.countsText, text);
        EXPECT_NEAR(model.fraction, fraction, 1e-9) << text;
    }
}

TEST(PlanUsageViewModel, SectionsCardsAndOptionalLines)
{
    using namespace AmbrelProtocol;
    // A fixed time makes the relative texts repeatable: 120 seconds before it reads as 2 minutes
    // ago, 300 seconds after it as 5 minutes to go.
    const Foundation::Date now{1'800'000'000};
    UsageReport report;
    PlanUsage claude{"claude", "Claude Code", "Max", {}, {now.secondsSince1970 - 120}, std::nullopt};
    claude.limits.push_back({"five_hour", "5-hour", 95.5, Foundation::Date{now.secondsSince1970 + 300}, "Resets with the session"});
    claude.limits.push_back({"seven_day", "Weekly", std::nan(""), std::nullopt, std::nullopt});
    report.plans.push_back(claude);
    report.plans.push_back({"codex", "Codex", std::nullopt, {}, now, "Sign in to Codex to see its usage."});

    auto model = PlanUsageViewModel::make(report, now);
    ASSERT_EQ(model.sections.size(), 2u);
    const auto& first = model.sections[0];
    EXPECT_EQ(first.id, "claude");
    EXPECT_EQ(first.planText, "\u00B7 Max");
    EXPECT_EQ(first.updatedText, "2 min. ago");
    ASSERT_EQ(first.limits.size(), 2u);
    // The text rounds 95.5 up to 96%, but the fraction keeps 0.955.
    EXPECT_EQ(first.limits[0], (PlanUsageViewModel::Limit{"five_hour", "5-hour", "Resets in 5 min", "96%", 0.955,
                                   "Resets with the session"}));
    EXPECT_EQ(first.limits[1].percentText, "\u2014");
    // NaN is unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(first.limits[1].fraction));
    EXPECT_EQ(first.limits[1].resetText, std::nullopt);

    const auto& second = model.sections[1];
    EXPECT_EQ(second.planText, std::nullopt);
    EXPECT_TRUE(second.limits.empty());
    EXPECT_EQ(second.note, "Sign in to Codex to see its usage.");
    EXPECT_TRUE(PlanUsageViewModel::make({}, now).sections.empty());
}
