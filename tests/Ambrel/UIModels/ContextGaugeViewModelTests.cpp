// The context ring: its arc, its colour past 85 %, and the counts in its tooltip.
#include "Ambrel/UIModels/Chat/ContextGaugeViewModel.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using Tone = ContextGaugeViewModel::Tone;

TEST(ContextGaugeViewModel, FillsTheRingAndTurnsRedPastEightyFivePercent)
{
    struct Case {
        std::int64_t used;
        std::int64_t size;
        double arc;
        Tone tone;
        long percent;
    };
    // The red tone begins strictly above 85 %: 170 of 200 is 0.85 and stays muted, 171 is 0.855
    // and does not. The arc is held between 0.02 and 1.0, and a size of zero yields the 0.02 floor
    // whatever was used. Percent is worked out apart from that floor and rounds halves up: 85.5
    // becomes 86, 0.5 becomes 1, but 1 of 201 falls just short and gives 0.
    const Case cases[] = {
        {170, 200, 0.85, Tone::Muted, 85},
        {171, 200, 0.855, Tone::Danger, 86},
        {250, 200, 1.0, Tone::Danger, 100},
        {0, 0, 0.02, Tone::Muted, 0},
        {50, 0, 0.02, Tone::Muted, 0},
        {0, 200, 0.02, Tone::Muted, 0},
        {1, 200, 0.02, Tone::Muted, 1},
        {1, 201, 0.02, Tone::Muted, 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(std::to_string(testCase.used) + " of " + std::to_string(testCase.size));
        const auto gauge = ContextGaugeViewModel::make({testCase.used, testCase.size, {}});
        EXPECT_DOUBLE_EQ(gauge.arc, testCase.arc);
        EXPECT_EQ(gauge.tone, testCase.tone);
        EXPECT_EQ(gauge.percent, testCase.percent);
    }
}

TEST(ContextGaugeViewModel, TooltipUsesShortTokenCounts)
{
    // Thousands keep their decimal even when it is zero, while millions drop it. The percent is
    // 0.75 rounded to 1.
    EXPECT_EQ(ContextGaugeViewModel::make({1500, 200000, {}}).tooltip, "Context 1.5k / 200.0k (1%)");
    EXPECT_EQ(ContextGaugeViewModel::make({999, 2000000, {}}).tooltip, "Context 999 / 2M (0%)");
    EXPECT_EQ(ContextGaugeViewModel::make({2500000, 0, {}}).tooltip, "Context 2.5M / 0 (0%)");
}
