#include "Ambrel/UIModels/Kit/UsageTexts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace Ambrel::UI {

namespace {

constexpr std::int64_t thousand = 1'000;
constexpr std::int64_t million = 1'000'000;
constexpr double secondsPerDay = 86'400;
// Far beyond any real figure, and still exact in a 64-bit integer.
constexpr double largestPercent = 1e15;

std::string formatted(const char* format, double value)
{
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), format, value);
    return buffer.data();
}

// The calendar's own weekday names, in English whatever the locale says.
constexpr std::array<const char*, 7> weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::optional<std::string> weekdayAndTime(Foundation::Date at)
{
    double seconds = std::floor(at.secondsSince1970);
    // time_t holds it, and localtime_r can place it in a year it can write.
    if (!(std::fabs(seconds) < 1e15))
        return std::nullopt;
    auto time = static_cast<std::time_t>(seconds);
    // The zone may have changed since the last call (the user moved, or a test set TZ).
    tzset();
    std::tm local{};
    if (!localtime_r(&time, &local))
        return std::nullopt;
    std::array<char, 8> clock{};
    std::snprintf(clock.data(), clock.size(), "%02d:%02d", local.tm_hour, local.tm_min);
    return "Resets " + std::string(weekdays.at(static_cast<std::size_t>(local.tm_wday) % weekdays.size())) + " " +
           clock.data();
}

} // namespace

std::string formatTokenCount(std::int64_t count)
{
    if (count < thousand)
        return std::to_string(count);
    if (count < million)
        return formatted("%.1fk", static_cast<double>(count) / thousand);
    double millions = static_cast<double>(count) / million;
    return formatted(count % million == 0 ? "%.0fM" : "%.1fM", millions);
}

std::optional<std::string> resetText(std::optional<Foundation::Date> at, Foundation::Date now)
{
    if (!at)
        return std::nullopt;
    double ahead = at->secondsSince1970 - now.secondsSince1970;
    if (!(ahead > 0))
        return "Resets soon";
    if (ahead >= secondsPerDay)
        return weekdayAndTime(*at);
    auto seconds = static_cast<std::int64_t>(ahead);
    auto minutes = std::to_string(seconds % 3600 / 60);
    if (seconds < 3600)
        return "Resets in " + minutes + " min";
    return "Resets in " + std::to_string(seconds / 3600) + " h " + minutes + " min";
}

std::string percentText(double percent)
{
    if (!std::isfinite(percent))
        return "\u2014";
    auto rounded = std::round(std::clamp(percent, -largestPercent, largestPercent));
    return std::to_string(static_cast<std::int64_t>(rounded)) + "%";
}

} // namespace Ambrel::UI
