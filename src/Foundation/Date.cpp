/*
 * Converts between a count of seconds since 1970 and three kinds of date text. The readers test
 * the text at fixed offsets, pass the calendar fields through one range check and conversion to
 * UTC seconds, and return nothing on any mismatch. The two writers first make sure the year fits
 * in four digits, throwing EncodeError otherwise, then format a floored second in UTC. No step
 * depends on the locale or the local time zone.
 */
#include "Foundation/Date.hpp"

#include "Foundation/CodingError.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace Foundation {

namespace {


// The bound is tested per character, so a text that ends early gives false. On failure `value`
// holds the digits read so far, so callers use it only after true. Callers ask for at most nine
// digits, which fit an int.
bool readDigits(std::string_view text, std::size_t offset, std::size_t count, int& value)
{
    value = 0;
    for (std::size_t index = offset; index < offset + count; ++index) {
        if (index >= text.size() || text[index] < '0' || text[index] > '9')
            return false;
        value = value * 10 + (text[index] - '0');
    }
    return true;
}

// `month` must already be 1 to 12, as it indexes the table. February 1900 gives 28 because 100
// divides the year, February 2000 gives 29 because 400 does.
int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The date of UTC calendar fields; nothing for a day, hour, minute or second out of range.
std::optional<Date> utcDate(int year, int month, int day, int hour, int minute, int second)
{
    // The month test comes first because daysInMonth indexes by it. Fields come from digit runs
    // and are never negative, so hours, minutes and seconds need only an upper bound. A leap
    // second, written as 60, is refused. Without these tests timegm would normalize 31 April into
    // 1 May.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm keeps no shared state, so parsing needs no lock.
    return Date{static_cast<double>(timegm(&parts))};
}

// When refused, a fraction stays at the front of the zone text and fails the zone test, so
// "08:49:37.5Z" is rejected as a whole.
enum class Fraction { Refused, Allowed };

// Removes the fraction of a second that `text` starts with ("." and at least one digit) and
// returns it; 0 when `text` starts otherwise.
double takeFraction(std::string_view& text)
{
    std::size_t end = 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    if (text.empty() || text[0] != '.' || end == 1)
        return 0;
    // Digits past the ninth are below what a Date keeps.
    const std::size_t kept = std::min<std::size_t>(end - 1, 9);
    // The digits are scaled up to nine places: ".25Z" keeps 2 digits, reads 25, gains seven zeros
    // to become 250000000 and returns 0.25, leaving "Z".
    int nanoseconds = 0;
    readDigits(text, 1, kept, nanoseconds);
    for (std::size_t digit = kept; digit < 9; ++digit)
        nanoseconds *= 10;
    // Removes the digits past the ninth too, so that the zone follows directly.
    text.remove_prefix(end);
    return nanoseconds / 1e9;
}

// "yyyy-MM-ddTHH:mm:ss", a fraction where allowed, then "Z" or "+hh:mm"/"-hh:mm".
std::optional<Date> parseDateTime(std::string_view text, Fraction fraction)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Twenty characters are the 19 of date and time plus at least one of zone. This test must stay
    // first, since the separators are then indexed without further checks.
    if (text.size() < 20 || !readDigits(text, 0, 4, year) || text[4] != '-' || !readDigits(text, 5, 2, month)
        || text[7] != '-' || !readDigits(text, 8, 2, day) || text[10] != 'T' || !readDigits(text, 11, 2, hour)
        || text[13] != ':' || !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second))
        return std::nullopt;
    const auto civil = utcDate(year, month, day, hour, minute, second);
    if (!civil)
        return std::nullopt;
    std::string_view zone = text.substr(19);
    const double secondFraction = fraction == Fraction::Allowed ? takeFraction(zone) : 0;
    int offsetSeconds = 0;
    if (zone != "Z") {
        int zoneHours = 0, zoneMinutes = 0;
        // The size is tested before the characters are indexed. An empty zone, left when the text
        // ends after its fraction, is refused here.
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !readDigits(zone, 1, 2, zoneHours)
            || zone[3] != ':' || !readDigits(zone, 4, 2, zoneMinutes) || zoneHours > 23 || zoneMinutes > 59)
            return std::nullopt;
        // Positive for zones ahead of UTC, and therefore subtracted below: 01:00:00+02:00 gives
        // 7200 and becomes 23:00:00Z of the day before.
        offsetSeconds = (zoneHours * 3600 + zoneMinutes * 60) * (zone[0] == '-' ? -1 : 1);
    }
    return Date{civil->secondsSince1970 - offsetSeconds + secondFraction};
}

// "Sun, 06 Nov 1994 08:49:37 GMT": the English day and month abbreviations, "GMT" or "UTC".
std::optional<Date> parseHTTPDate(std::string_view text)
{
    static constexpr std::string_view dayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::string_view monthNames[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // The form has one fixed length, so the exact size test makes each offset below valid. A
    // one-digit day must be written with a leading zero.
    if (text.size() != 29 || std::ranges::find(dayNames, text.substr(0, 3)) == std::end(dayNames)
        || text.substr(3, 2) != ", " || !readDigits(text, 5, 2, day) || text[7] != ' ' || text[11] != ' '
        || !readDigits(text, 12, 4, year) || text[16] != ' ' || !readDigits(text, 17, 2, hour) || text[19] != ':'
        || !readDigits(text, 20, 2, minute) || text[22] != ':' || !readDigits(text, 23, 2, second) || text[25] != ' ')
        return std::nullopt;
    const auto month = std::ranges::find(monthNames, text.substr(8, 3));
    const std::string_view zone = text.substr(26);
    if (month == std::end(monthNames) || (zone != "GMT" && zone != "UTC"))
        return std::nullopt;
    // The position in the table counts from 0: "Nov" is found at 10 and becomes month 11.
    return utcDate(year, static_cast<int>(month - std::begin(monthNames)) + 1, day, hour, minute, second);
}

void requireWritable(double secondsSince1970, const char* formName)
{
    if (!Date{secondsSince1970}.isWritable())
        throw EncodeError(
            std::string("Unable to write a date outside the years 1 to 9999 as ") + formName + " text.");
}

// The UTC date and time of a whole number of seconds, followed by `zone`.
std::string dateTimeText(double wholeSeconds, const char* zone)
{
    // Callers pass a floored value that has passed requireWritable, so the cast loses nothing and
    // the year has at most four digits.
    const auto seconds = static_cast<std::time_t>(wholeSeconds);
    std::tm parts{};
    // gmtime_r fills the local `parts`, where gmtime would use a buffer shared between threads.
    gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", parts.tm_year + 1900, parts.tm_mon + 1,
        parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, zone);
    return text;
}

} // namespace

Date Date::now()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Date{std::chrono::duration<double>(sinceEpoch).count()};
}

// Four-digit years only, so that the text reads back.
bool Date::isWritable() const
{
    constexpr double firstSecond = -62135596800.0; // 0001-01-01T00:00:00Z
    constexpr double endSecond = 253402300800.0; // 10000-01-01T00:00:00Z
    // NaN fails both comparisons and infinities fail one, so dates that are not finite need no
    // separate test.
    return secondsSince1970 >= firstSecond && secondsSince1970 < endSecond;
}

std::string Date::iso8601() const
{
    requireWritable(secondsSince1970, "ISO 8601");
    // Floor, not truncation, keeps dates before 1970 in the right second: -0.5 becomes -1 and is
    // written as 1969-12-31T23:59:59Z.
    return dateTimeText(std::floor(secondsSince1970), "Z");
}

std::string Date::rfc3339() const
{
    // Whole milliseconds first, so that 59.9996 s carries into the next minute.
    const double milliseconds = std::round(secondsSince1970 * 1000.0);
    // The rounded value is checked, not the original: 0.4 ms before the year 10000 rounds up into
    // it and is refused.
    requireWritable(milliseconds / 1000.0, "RFC 3339");
    const double wholeSeconds = std::floor(milliseconds / 1000.0);
    char zone[16];
    // The difference lies between 0 and 999 before 1970 too: -0.25 s is -250 ms, its floor is -1
    // s, and -250 + 1000 writes ".750Z".
    std::snprintf(zone, sizeof zone, ".%03dZ", static_cast<int>(milliseconds - wholeSeconds * 1000.0));
    return dateTimeText(wholeSeconds, zone);
}

std::optional<Date> Date::fromISO8601(std::string_view text)
{
    return parseDateTime(text, Fraction::Refused);
}

std::optional<Date> Date::fromRFC3339(std::string_view text)
{
    return parseDateTime(text, Fraction::Allowed);
}

std::optional<Date> Date::fromHTTPDate(std::string_view text)
{
    return parseHTTPDate(text);
}

} // namespace Foundation
