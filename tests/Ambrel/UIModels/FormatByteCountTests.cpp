/*
 * Checks that byte counts are written in decimal units, with no decimals for KB, up to one for MB
 * and up to two from GB on.
 */
#include "Ambrel/UIModels/Kit/FormatByteCount.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using Ambrel::UI::formatByteCount;

TEST(FormatByteCount, DecimalUnitsWithTheirOwnPrecision)
{
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // The unit is settled after rounding: 999'500 is 999.5 KB, which would round to 1000, so it
    // becomes 1 MB. The lowest value is included because its magnitude doesn't fit in a signed
    // 64-bit integer.
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1'000, "1 KB"},
        {1'499, "1 KB"},
        {1'500, "2 KB"},
        {999'499, "999 KB"},
        // Rounding up to a thousand of one unit shows the next.
        {999'500, "1 MB"},
        {1'500'000, "1.5 MB"},
        {41'943'040, "41.9 MB"},
        {999'999'999, "1 GB"},
        {1'250'000'000, "1.25 GB"},
        {2'100'000'000, "2.1 GB"},
        {3'000'000'000'000, "3 TB"},
        {-1'500, "-2 KB"},
        {std::numeric_limits<std::int64_t>::max(), "9223.37 PB"},
        {std::numeric_limits<std::int64_t>::min(), "-9223.37 PB"},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(formatByteCount(testCase.bytes), testCase.text) << testCase.bytes;
}
