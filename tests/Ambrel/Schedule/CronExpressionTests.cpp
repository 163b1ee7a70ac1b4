/*
 * Checks how cron text is parsed into sets of values, which sentence each faulty text is refused
 * with, and which minute an expression fires at next. Sets are compared as bit masks, and times
 * are checked both in UTC and in a zone with clock changes. Local time comes from the TZ variable,
 * so each test that depends on it sets the zone first. The last test compares a grid of
 * expressions and start times with a separate Python implementation.
 */
#include "Ambrel/Schedule/CronExpression.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace CronExpressionTests {

using Ambrel::Schedule::CronExpression;
using AmbrelProtocol::RPCErrorInfo;
using Foundation::Date;

namespace {

// Bit n stands for value n. The shifted 1 has to be 64 bits wide, because minutes go up to 59.
std::uint64_t maskOf(std::initializer_list<int> values)
{
    std::uint64_t mask = 0;
    for (const int value : values)
        mask |= std::uint64_t{1} << value;
    return mask;
}

// Returns "parsed" when nothing is thrown. No expected message has that text, so wrongly accepted
// input fails with a readable difference.
std::string parseError(const std::string& text)
{
    try {
        CronExpression::parse(text);
    } catch (const RPCErrorInfo& error) {
        EXPECT_EQ(error.code, RPCErrorInfo::Code::Invalid);
        return error.message;
    }
    return "parsed";
}

Date at(const char* iso)
{
    return *Date::fromISO8601(iso);
}

} // namespace

TEST(CronExpression, ParsesFieldsIntoSets)
{
    struct Case {
        const char* text;
        std::uint64_t minutes;
    };
    // The parser is lenient in fixed ways, and these rows hold them in place. A lone start with a
    // step runs to the end of the field: 5/15 gives 5, 20, 35 and 50. Empty list items are
    // skipped, so ",,," is accepted and gives an empty set. A range with an unreadable end or a
    // third part keeps only its first value. The largest 64-bit step must end the walk after 5
    // without overflowing.
    for (const Case& row : {
             Case{"*/15 * * * *", maskOf({0, 15, 30, 45})},
             Case{"5/15 * * * *", maskOf({5, 20, 35, 50})},
             Case{"10-20/5 * * * *", maskOf({10, 15, 20})},
             Case{"1,,5, * * * *", maskOf({1, 5})},
             Case{"-5 * * * *", maskOf({5})},
             Case{"1-x * * * *", maskOf({1})},
             Case{"1-5-7 * * * *", maskOf({1})},
             Case{"5/ * * * *", maskOf({5})},
             Case{"//5 * * * *", maskOf({5})},
             Case{"+7 * * * *", maskOf({7})},
             Case{"5/9223372036854775807 * * * *", maskOf({5})},
             Case{",,, * * * *", 0},
         })
        EXPECT_EQ(CronExpression::parse(row.text).minutes, row.minutes) << row.text;

    const auto weekdays = CronExpression::parse("0 0 * * 5-7");
    // 7 is Sunday as well as 0, so the range 5-7 sets bits 5, 6 and 0.
    EXPECT_EQ(weekdays.weekdays, maskOf({5, 6, 0}));
    EXPECT_TRUE(weekdays.dayIsWildcard);
    EXPECT_FALSE(weekdays.weekdayIsWildcard);
    const auto allDays = CronExpression::parse("0 0 * * 0-7");
    EXPECT_EQ(allDays.weekdays, maskOf({0, 1, 2, 3, 4, 5, 6}));
    // The wildcard flag records how the field was written and not what it covers: 0-7 holds all
    // seven days but is still a restriction. The flag matters when day and weekday are combined.
    EXPECT_FALSE(allDays.weekdayIsWildcard);
    EXPECT_EQ(CronExpression::parse("0 0 * * 7").weekdays, maskOf({0}));

    // Any Unicode white space separates, repeated or at the ends.
    EXPECT_EQ(CronExpression::parse("\t0\n 9  * *\u00a01 \r\n"), CronExpression::parse("0 9 * * 1"));
}

TEST(CronExpression, RejectsFaultyTextWithASentence)
{
    const std::string fiveFields = "A cron expression needs 5 fields: minute hour day month weekday";
    struct Case {
        const char* text;
        std::string message;
    };
    // The sentence quotes the faulty item and not the whole field. A step is checked before the
    // value it belongs to, so "x/0" is reported as a bad step although x is no number either.
    // Ranges fail when reversed or when an end lies outside the field. Zero, negative and
    // overflowing steps are all refused.
    for (const Case& row : {
             Case{"* * * *", fiveFields},
             Case{"* * * * * *", fiveFields},
             Case{"", fiveFields},
             Case{" \t\n", fiveFields},
             Case{"60 * * * *", "Invalid value: 60"},
             Case{"0 0 0 * *", "Invalid value: 0"},
             Case{"MON * * * *", "Invalid value: MON"},
             Case{"/ * * * *", "Invalid value: /"},
             Case{"5-2 * * * *", "Invalid range: 5-2"},
             Case{"1-70 * * * *", "Invalid range: 1-70"},
             Case{"1--5 * * * *", "Invalid range: 1--5"},
             Case{"*/0 * * * *", "Invalid step: */0"},
             Case{"x/0 * * * *", "Invalid step: x/0"},
             Case{"1/x * * * *", "Invalid step: 1/x"},
             Case{"5//2 * * * *", "Invalid step: 5//2"},
             Case{"*/-5 * * * *", "Invalid step: */-5"},
             Case{"*/+-5 * * * *", "Invalid step: */+-5"},
             Case{"1/99999999999999999999 * * * *", "Invalid step: 1/99999999999999999999"},
             // The first faulty field ends the parse.
             Case{"0 24 0 * *", "Invalid value: 24"},
         })
        EXPECT_EQ(parseError(row.text), row.message) << row.text;
}

TEST(CronExpression, MatchesAndSearchesInUTC)
{
    TestSupport::ScopedEnvironment zone("TZ", "UTC");
    const auto everyMinute = CronExpression::parse("* * * * *");
    // The next fire is a whole minute strictly after the start. The second check begins 0.3 s
    // after a minute that matches and must still give the following one.
    EXPECT_EQ(everyMinute.nextFire(at("2025-06-02T10:00:30Z")), at("2025-06-02T10:01:00Z"));
    EXPECT_EQ(everyMinute.nextFire(Date{at("2025-06-02T10:00:00Z").secondsSince1970 + 0.3}),
        at("2025-06-02T10:01:00Z"));

    // 2025-09-15 is a Monday, 2025-07-01 a Tuesday, 2025-07-02 a Wednesday.
    const auto firstOrMonday = CronExpression::parse("0 9 1 * 1");
    // When both day and weekday are restricted, either is enough: 15 September is a Monday but not
    // the 1st, 1 July is the 1st but a Tuesday, and 2 July is neither. Seconds are ignored, so
    // 09:00:59 still belongs to 09:00.
    EXPECT_TRUE(firstOrMonday.matches(at("2025-09-15T09:00:59Z")));
    EXPECT_TRUE(firstOrMonday.matches(at("2025-07-01T09:00:00Z")));
    EXPECT_FALSE(firstOrMonday.matches(at("2025-07-02T09:00:00Z")));
    EXPECT_FALSE(firstOrMonday.matches(at("2025-09-15T09:01:00Z")));
    // With only one of the two restricted, the wildcard must not count as a match of its own, or
    // these would fire every day.
    EXPECT_FALSE(CronExpression::parse("0 9 * * 1").matches(at("2025-07-01T09:00:00Z")));
    EXPECT_FALSE(CronExpression::parse("0 9 1 * *").matches(at("2025-09-15T09:00:00Z")));
    EXPECT_FALSE(CronExpression::parse(",,, * * * *").matches(at("2025-09-15T09:00:00Z")));

    // There is no 31 February, so the search has to give up by itself and not run on.
    EXPECT_EQ(CronExpression::parse("0 0 31 2 *").nextFire(at("2025-01-01T00:00:00Z")), std::nullopt);
    // The next 29 February is over 366 days away from early 2025.
    EXPECT_EQ(CronExpression::parse("0 0 29 2 *").nextFire(at("2025-01-01T00:00:00Z")), std::nullopt);
    // From June 2027 the leap day is 273 days away and so within reach of the search.
    EXPECT_EQ(CronExpression::parse("0 0 29 2 *").nextFire(at("2027-06-01T00:00:00Z")), at("2028-02-29T00:00:00Z"));
}

TEST(CronExpression, FollowsTheLocalZoneAcrossClockChanges)
{
    TestSupport::ScopedEnvironment zone("TZ", "Europe/Berlin");
    // Berlin is at UTC+1 in winter and UTC+2 in summer, so the same 02:30 is 01:30Z or 00:30Z
    // depending on the date.
    const auto halfPastTwo = CronExpression::parse("30 2 * * *");
    // Clocks go forward at 02:00 on 2025-03-30: that night has no 02:30.
    EXPECT_EQ(halfPastTwo.nextFire(at("2025-03-30T00:00:00Z")), at("2025-03-31T00:30:00Z"));
    // Clocks go back at 03:00 on 2025-10-26: 02:30 comes twice, and both are candidates.
    EXPECT_EQ(halfPastTwo.nextFire(at("2025-10-26T00:30:00Z")), at("2025-10-26T01:30:00Z"));
    EXPECT_TRUE(halfPastTwo.matches(at("2025-10-26T00:30:00Z")));
}

// An independent implementation agrees on expressions whose meaning is common ground.
TEST(CronExpression, AgreesWithCroniterOnOrdinaryExpressions)
{
    TestSupport::ScopedEnvironment zone("TZ", "UTC");
    // Each of these fires within a year of any start below, so the search limit plays no part and
    // a missing result is an error.
    const std::vector<std::string> expressions = {"0 9 * * 1-5", "*/5 * * * *", "15 14 1 * *", "23 0-20/2 * * *",
        "5 4 * * 0", "0 0,12 1 */2 *", "0 9 1 * 1", "30 8 15 6 *", "0 0 1 1 *", "45 23 * * 6", "10,20,30 * * * *",
        "0 12 * 3-5 2", "59 23 31 12 *", "0 0 13 * 5", "7 7-9 * * 3,4"};
    const std::vector<Date> starts = {at("2025-01-01T00:00:00Z"), at("2025-02-28T23:59:30Z"),
        at("2025-06-15T12:34:56Z"), at("2025-12-31T23:59:00Z"), at("2028-02-28T10:00:00Z")};

    // All 75 pairs of expression and start go to Python in one batch, which costs a single process
    // start. Both lists are filled in the same order, and that order alone links a query to its
    // answer.
    nlohmann::json queries = nlohmann::json::array();
    std::vector<std::optional<Date>> ours;
    for (const auto& text : expressions) {
        const auto expression = CronExpression::parse(text);
        for (const auto& start : starts) {
            queries.push_back({{"cron", text}, {"after", start.secondsSince1970}});
            ours.push_back(expression.nextFire(start));
        }
    }
    Platform::ProcessRunRequest run;
    run.executable = "/usr/bin/python3";
    run.arguments = {TestSupport::fixturePath("cron_reference.py").string()};
    run.standardInput = queries.dump();
    const auto result = Platform::runProcessToCompletion(std::move(run));
    // Stops here if the script failed, because its output could not be parsed, and shows the
    // script's error text instead.
    ASSERT_TRUE(result.exit && result.exit->succeeded()) << result.standardError;
    const auto theirs = nlohmann::json::parse(result.standardOutput);
    // Has to hold before the loop, which indexes both lists by position.
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t index = 0; index < ours.size(); ++index) {
        ASSERT_TRUE(ours[index].has_value()) << queries[index].dump();
        // Exact comparison of doubles is fine here, as fire times are whole seconds and a double
        // holds those without rounding.
        EXPECT_EQ(ours[index]->secondsSince1970, theirs[index].get<double>()) << queries[index].dump();
    }
}

} // namespace CronExpressionTests
