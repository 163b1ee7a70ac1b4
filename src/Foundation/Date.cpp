#include "Foundation/Date.hpp"

#include "Foundation/CodingError.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace Foundation {

namespace {

thread_local DateForm activeDateForm = DateForm::SecondsSince2001;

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

int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

Date Date::now()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Date{std::chrono::duration<double>(sinceEpoch).count()};
}

std::string Date::iso8601() const
{
    // Four-digit years only, so that the text reads back.
    constexpr double firstSecond = -62135596800.0; // 0001-01-01T00:00:00Z
    constexpr double endSecond = 253402300800.0; // 10000-01-01T00:00:00Z
    if (!(secondsSince1970 >= firstSecond && secondsSince1970 < endSecond))
        throw EncodeError("Unable to write a date outside the years 1 to 9999 as ISO 8601 text.");
    const auto seconds = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
        parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

std::optional<Date> Date::fromISO8601(std::string_view text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (text.size() < 20 || !readDigits(text, 0, 4, year) || text[4] != '-' || !readDigits(text, 5, 2, month)
        || text[7] != '-' || !readDigits(text, 8, 2, day) || text[10] != 'T' || !readDigits(text, 11, 2, hour)
        || text[13] != ':' || !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int offsetSeconds = 0;
    const std::string_view zone = text.substr(19);
    if (zone != "Z") {
        int zoneHours = 0, zoneMinutes = 0;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !readDigits(zone, 1, 2, zoneHours)
            || zone[3] != ':' || !readDigits(zone, 4, 2, zoneMinutes) || zoneHours > 23 || zoneMinutes > 59)
            return std::nullopt;
        offsetSeconds = (zoneHours * 3600 + zoneMinutes * 60) * (zone[0] == '-' ? -1 : 1);
    }
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    const std::time_t utc = timegm(&parts);
    return Date{static_cast<double>(utc) - offsetSeconds};
}

DateForm currentDateForm()
{
    return activeDateForm;
}

DateFormScope::DateFormScope(DateForm form)
    : previous_(activeDateForm)
{
    activeDateForm = form;
}

DateFormScope::~DateFormScope()
{
    activeDateForm = previous_;
}

} // namespace Foundation
