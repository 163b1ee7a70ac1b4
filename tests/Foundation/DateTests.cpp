/*
 * Checks how a Date, held as a double of seconds since 1970, turns into ISO 8601 and RFC 3339 text
 * and is read back from them and from HTTP dates. Readers return an empty optional for text
 * outside their form, while writers throw EncodeError for a date that the form can't hold. The
 * last two tests go through JSON coding, where the DateForm given with a call picks the form for
 * writing and reading alike.
 */
#include "Foundation/Date.hpp"

#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace DateTests {

using namespace Foundation;

TEST(DateISO8601, WritesWholeSecondsInUTCWithZ)
{
    struct Case {
        double secondsSince1970;
        const char* text;
    };
    // The fraction is floored, not cut towards zero: 1700000000.999 stays in second 20, while -0.5
    // falls back to 23:59:59 of the day before 1970.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1700000000.999, "2023-11-14T22:13:20Z"},
        {-0.5, "1969-12-31T23:59:59Z"},
        {Date::referenceOffset, "2001-01-01T00:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        EXPECT_EQ(Date{testCase.secondsSince1970}.iso8601(), testCase.text);
    }
}

TEST(DateISO8601, RefusesToWriteADateThatWouldNotReadBack)
{
    // The two finite values lie one second outside the years 0001 to 9999: the first second of
    // year 10000 and the last one before year 1.
    for (const double seconds : {253402300800.0, -62135596801.0, std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(seconds);
        EXPECT_THROW(Date{seconds}.iso8601(), EncodeError);
    }
}

TEST(DateISO8601, ReadsWholeSecondsWithAZoneAndNothingElse)
{
    struct Case {
        const char* text;
        std::optional<double> secondsSince1970;
    };
    // The offset is subtracted to reach UTC, so 23:13:20+01:00 and 21:43:20-00:30 are both
    // 22:13:20Z. This reader refuses any fraction, even .000, and checks the calendar: 29 February
    // exists in 2000 but not in 2023.
    const Case cases[] = {
        {"2023-11-14T22:13:20Z", 1700000000},
        {"2023-11-14T23:13:20+01:00", 1700000000},
        {"2023-11-14T21:43:20-00:30", 1700000000},
        {"2000-02-29T00:00:00Z", 951782400},
        {"2023-11-14T22:13:20.5Z", std::nullopt},
        {"2023-11-14T22:13:20.000Z", std::nullopt},
        {"2023-11-14T22:13:20", std::nullopt},
        {"2023-11-14 22:13:20Z", std::nullopt},
        {"2023-11-14T22:13:20Zjunk", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2023-13-01T00:00:00Z", std::nullopt},
        {"2023-11-14T24:00:00Z", std::nullopt},
        {"2023-11-14T22:13:20+0100", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        const auto date = Date::fromISO8601(testCase.text);
        ASSERT_EQ(date.has_value(), testCase.secondsSince1970.has_value());
        if (date) {
            EXPECT_EQ(date->secondsSince1970, *testCase.secondsSince1970);
        }
    }
}

TEST(DateRFC3339, ReadsWithOrWithoutAFractionAndWithOffsets)
{
    struct Case {
        const char* text;
        std::optional<double> secondsSince1970;
    };
    // A fraction is optional here, but a point must be followed by digits. With an offset of
    // -01:30, 06:45:30.5 becomes 08:15:30.5 UTC.
    const Case cases[] = {
        {"2025-01-31T08:15:30.250Z", 1738311330.25},
        {"2025-01-31T08:15:30Z", 1738311330},
        {"2025-01-31T10:15:30+02:00", 1738311330},
        {"2025-01-31T06:45:30.5-01:30", 1738311330.5},
        {"2025-01-31T08:15:30.123456789123Z", 1738311330.123456789},
        {"2025-01-31 08:15:30Z", std::nullopt},
        {"2025-01-31", std::nullopt},
        {"2025-01-31T08:15:30.Z", std::nullopt},
        {"2025-01-31T08:15:30,250Z", std::nullopt},
        {"2025-01-31T08:15:30.250", std::nullopt},
        {"2025-01-31T08:15:30.250z", std::nullopt},
        {"2025-01-31T08:15:30.250+0200", std::nullopt},
        {"2025-02-29T08:15:30.250Z", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        const auto date = Date::fromRFC3339(testCase.text);
        ASSERT_EQ(date.has_value(), testCase.secondsSince1970.has_value());
        if (date) {
            // Near 1.7e9 a double moves in steps of about 2.4e-7, so the last digits of the
            // twelve-digit fraction can't be told apart. The comparison allows a few such steps.
            EXPECT_DOUBLE_EQ(date->secondsSince1970, *testCase.secondsSince1970);
        }
    }
}

TEST(DateHTTPDate, ReadsTheEnglishFixedFormInUTC)
{
    struct Case {
        const char* text;
        std::optional<double> secondsSince1970;
    };
    // The weekday isn't compared with the date: the same 31 January reads under both Fri and Mon.
    // GMT and UTC are taken in capitals only, and the day needs two digits.
    const Case cases[] = {
        {"Fri, 31 Jan 2025 08:15:30 GMT", 1738311330},
        {"Mon, 31 Jan 2025 08:15:30 UTC", 1738311330},
        {"Sat, 29 Feb 2020 00:00:00 GMT", 1582934400},
        {"Fri, 31 Jan 2025 08:15:30 PST", std::nullopt},
        {"Fri, 31 Jan 2025 08:15:30 gmt", std::nullopt},
        {"Fri, 29 Feb 2025 08:15:30 GMT", std::nullopt},
        {"Fri, 31 Jan 2025 24:00:00 GMT", std::nullopt},
        {"Fri, 1 Jan 2025 08:15:30 GMT", std::nullopt},
        {"Fri, 31 Jnr 2025 08:15:30 GMT", std::nullopt},
        {" Fri, 31 Jan 2025 08:15:30 GMT", std::nullopt},
        {"Friday, 31-Jan-25 08:15:30 GMT", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        const auto date = Date::fromHTTPDate(testCase.text);
        ASSERT_EQ(date.has_value(), testCase.secondsSince1970.has_value());
        if (date) {
            EXPECT_EQ(date->secondsSince1970, *testCase.secondsSince1970);
        }
    }
}

TEST(DateRFC3339, WritesUTCWithThreeFractionDigits)
{
    struct Case {
        double secondsSince1970;
        const char* text;
    };
    // Milliseconds are rounded, and the carry runs through the whole date: 08:15:59.9996 becomes
    // 08:16:00.000.
    const Case cases[] = {
        {1738311330, "2025-01-31T08:15:30.000Z"},
        {1738311330.25, "2025-01-31T08:15:30.250Z"},
        {1738311330.001, "2025-01-31T08:15:30.001Z"},
        {1738311359.9996, "2025-01-31T08:16:00.000Z"},
        {-0.5, "1969-12-31T23:59:59.500Z"},
        {253402300799.999, "9999-12-31T23:59:59.999Z"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        EXPECT_EQ(Date{testCase.secondsSince1970}.rfc3339(), testCase.text);
    }
    EXPECT_EQ(Date::fromRFC3339("2025-01-31T08:15:30Z")->rfc3339(), "2025-01-31T08:15:30.000Z");
    // The range counts after rounding: 253402300799.9996 would round up into year 10000, and
    // -62135596800.0006 to a millisecond before year 1.
    for (const double seconds : {253402300799.9996, -62135596800.0006, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(seconds);
        EXPECT_THROW(Date{seconds}.rfc3339(), EncodeError);
    }
}

TEST(DateCoding, EachCoderWritesAndReadsOnlyItsOwnForm)
{
    // A quarter second is exact in binary, so the forms that keep fractions must give back an
    // equal Date.
    const Date date{1700000000.25};
    struct Case {
        DateForm form;
        const char* written;
        const char* otherForm;
        Date readBack;
    };
    // The 2001 form subtracts 978307200 seconds, which gives 721692800.25. ISO 8601 drops the
    // quarter, hence its own readBack value.
    const Case cases[] = {
        {DateForm::MillisecondsSince1970, "1700000000250.0", R"("2023-11-14T22:13:20Z")", date},
        {DateForm::SecondsSince2001, "721692800.25", R"("2023-11-14T22:13:20Z")", date},
        {DateForm::ISO8601, R"("2023-11-14T22:13:20Z")", "1700000000250", Date{1700000000}},
        {DateForm::RFC3339, R"("2023-11-14T22:13:20.250Z")", "1700000000250", date},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.written);
        const nlohmann::json written = encodeDocument(date, testCase.form);
        // Comparing parsed JSON instead of text keeps number formatting out of the check.
        EXPECT_EQ(written, nlohmann::json::parse(testCase.written));
        EXPECT_EQ(decodeJSON<Date>(written.dump(), testCase.form), testCase.readBack);
        EXPECT_THROW(decodeJSON<Date>(testCase.otherForm, testCase.form), DecodeError);
    }
    // The two text forms aren't interchangeable: the ISO 8601 form refuses the fraction that RFC
    // 3339 writes.
    EXPECT_THROW(decodeJSON<Date>(R"("2023-11-14T22:13:20.250Z")", DateForm::ISO8601), DecodeError);
    EXPECT_THROW(encodeDocument(Date{std::numeric_limits<double>::infinity()}, DateForm::ISO8601), EncodeError);
    try {
        decodeJSON<Date>(R"("2023-11-14 22:13:20Z")", DateForm::RFC3339);
        ADD_FAILURE() << "a space for the T read";
    } catch (const DecodeError& error) {
        EXPECT_EQ(error.message(), "Bad date 2023-11-14 22:13:20Z");
    }
}


TEST(DateCoding, TheFormComesWithEachCall)
{
    // The ISO 8601 form given here must not carry over to the next call, which names no form and
    // so reads 1 as a second after the start of 2001.
    EXPECT_THROW(decodeJSON<Date>("1", DateForm::ISO8601), DecodeError);
    EXPECT_EQ(decodeJSON<Date>("1"), Date::fromSecondsSince2001(1));
}

} // namespace DateTests
