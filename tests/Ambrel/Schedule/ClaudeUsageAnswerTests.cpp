/*
 * Checks two functions against tables of inputs: one builds a plan's display name from
 * subscription and tier, the other turns a Retry-After value into seconds counted from a given
 * moment.
 */
#include "Ambrel/Schedule/ClaudeUsageAnswer.hpp"

#include <gtest/gtest.h>

namespace ClaudeUsageAnswerTests {

using namespace Ambrel::Schedule;
using Foundation::Date;

TEST(ClaudePlanName, CapitalisesAndAddsTheTierMultiplier)
{
    struct Case {
        std::optional<std::string> subscription;
        std::optional<std::string> tier;
        std::optional<std::string> name;
    };
    // The multiplier is the first run of digits directly followed by a small x: in "a1b12x_3x" the
    // 1 is followed by b, so 12 wins over 3. Without a subscription there is no name, whatever the
    // tier says.
    const Case cases[] = {
        {"team", "plan_20x_a", "Team (20x)"},
        {"team", "standard", "Team"},
        {"max", "default_claude_max_5x", "Max (5x)"},
        {"pro", "a1b12x_3x", "Pro (12x)"},
        {"pro", "20X", "Pro"},
        {"\u00e9quipe", std::nullopt, "\u00c9quipe"},
        {"", "plan_20x", std::nullopt},
        {std::nullopt, "plan_20x", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.subscription.value_or("(none)") + " " + testCase.tier.value_or("(none)"));
        EXPECT_EQ(claudePlanName(testCase.subscription, testCase.tier), testCase.name);
    }
}

TEST(ClaudeRetryAfter, ReadsSecondsOrAnHTTPDate)
{
    const Date now = *Date::fromRFC3339("2029-06-01T15:00:00Z");
    struct Case {
        std::optional<std::string> value;
        std::optional<double> seconds;
    };
    // Blanks are allowed before a number but not before a date. A date already past gives 0 and
    // not a negative wait, while "-3", values that are not finite and "1e999", too large for a
    // double, give nothing.
    const Case cases[] = {
        {" 120 ", 120},
        {"\t1.5", 1.5},
        {"1e3", 1000},
        {"-3", std::nullopt},
        {"soon", std::nullopt},
        {"12 s", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
        {"Fri, 01 Jun 2029 15:01:00 GMT", 60},
        {"Fri, 01 Jun 2029 14:00:00 GMT", 0},
        {" Fri, 01 Jun 2029 15:01:00 GMT", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.value.value_or("(none)"));
        EXPECT_EQ(retryAfterSeconds(testCase.value, now), testCase.seconds);
    }
}

} // namespace ClaudeUsageAnswerTests
