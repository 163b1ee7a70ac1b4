/*
 * Checks the texts for token counts, limit resets and percentages, mostly at the values where the
 * wording changes. The reset texts depend on the local time zone, so those tests fix it with a
 * scoped TimeZone object and pass in a fixed now.
 */
#include "Ambrel/UIModels/Kit/UsageTexts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

using namespace Ambrel::UI;
using Foundation::Date;

namespace {

// Sets TZ for one test and puts the old value back.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        // Copied before setenv runs, because the pointer from getenv may not survive a change to
        // the environment.
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", zone, 1);
    }
    // An unset TZ is removed again, not left empty, because the two can mean different zones. TZ
    // belongs to the whole process, so a leftover value would reach later tests.
    ~TimeZone()
    {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
    }

private:
    std::optional<std::string> old_;
};

} // namespace

TEST(FormatTokenCount, PlainThousandsAndMillions)
{
    struct Case {
        std::int64_t count;
        const char* text;
    };
    // The unit is chosen before rounding, so 999'999 stays in thousands as 1000.0k. Exact millions
    // drop the decimal, while 1'049'999 rounds to 1.0M and keeps it. Negative counts are written
    // out in full.
    for (auto [count, text] : {Case{-5, "-5"}, Case{0, "0"}, Case{999, "999"}, Case{1'000, "1.0k"},
             Case{12'345, "12.3k"}, Case{999'999, "1000.0k"}, Case{1'000'000, "1M"}, Case{1'500'000, "1.5M"},
             Case{3'000'000, "3M"}, Case{1'049'999, "1.0M"}, Case{-2'000'000, "-2000000"}})
        EXPECT_EQ(formatTokenCount(count), text) << count;
}

TEST(ResetText, CountsDownWithinADayThenNamesTheWeekday)
{
    TimeZone berlin("Europe/Berlin");
    // Wednesday 2026-03-25 09:00 in Berlin (UTC+1); the clocks go forward on Sunday the 29th.
    const Date now{1774425600};
    struct Case {
        double ahead;
        std::optional<std::string> text;
    };
    // Parts of a unit are cut: 2 h 5 min 59 s shows 5 min. At exactly 24 hours the countdown gives
    // way to the weekday and local time. NaN is treated like a time already past, while infinity
    // gives no text at all.
    const Case cases[] = {
        {30, "Resets in 0 min"},
        {59.9, "Resets in 0 min"},
        {300, "Resets in 5 min"},
        {3'599, "Resets in 59 min"},
        {3'600, "Resets in 1 h 0 min"},
        {2 * 3600 + 5 * 60 + 59, "Resets in 2 h 5 min"},
        {86'399.5, "Resets in 23 h 59 min"},
        {0, "Resets soon"},
        {-120, "Resets soon"},
        {86'400, "Resets Thu 09:00"},
        {2 * 86'400, "Resets Fri 09:00"},
        // Five days of 24 hours later the local clock shows an hour more: summer time began.
        {5 * 86'400, "Resets Mon 10:00"},
        {std::numeric_limits<double>::quiet_NaN(), "Resets soon"},
        {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const auto& [ahead, text] : cases)
        EXPECT_EQ(resetText(Date{now.secondsSince1970 + ahead}, now), text) << ahead;
    // An unknown reset time gives no text, unlike one that has passed.
    EXPECT_EQ(resetText(std::nullopt, now), std::nullopt);
}

TEST(ResetText, FollowsTheZoneInEffectAtEachCall)
{
    const Date now{1774425600};
    const Date twoDaysAhead{now.secondsSince1970 + 2 * 86'400};
    {
        // The block ends this object's life before the UTC one below starts, so each saves and
        // restores the right value. The same moment reads 17:00 in Tokyo and 08:00 in UTC, nine
        // hours apart.
        TimeZone tokyo("Asia/Tokyo");
        EXPECT_EQ(resetText(twoDaysAhead, now), "Resets Fri 17:00");
    }
    TimeZone utc("UTC");
    EXPECT_EQ(resetText(twoDaysAhead, now), "Resets Fri 08:00");
}

TEST(PercentText, RoundsHalvesAwayFromZeroAndNeverFails)
{
    struct Case {
        double percent;
        const char* text;
    };
    // Halves move away from zero on both sides: 22.5 gives 23, -2.5 gives -3. A result of zero has
    // no minus sign, as -0.4 shows. Values above 100 are kept, huge ones stop at 10 to the 15th,
    // and NaN or infinity becomes a dash.
    for (auto [percent, text] : {Case{0, "0%"}, Case{0.49, "0%"}, Case{0.5, "1%"}, Case{22.5, "23%"},
             Case{-0.4, "0%"}, Case{-2.5, "-3%"}, Case{120, "120%"}, Case{1e300, "1000000000000000%"},
             Case{std::nan(""), "\u2014"}, Case{std::numeric_limits<double>::infinity(), "\u2014"}})
        EXPECT_EQ(percentText(percent), text) << percent;
}
