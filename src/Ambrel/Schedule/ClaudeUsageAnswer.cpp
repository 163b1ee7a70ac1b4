/*
 * Turns loose text into typed values for the Claude usage client: a sign-in's subscription and
 * tier into a plan name, a Retry-After header into seconds, and a JSON body into a list of limits.
 * The functions share no state and can be called in any order. Input that does not read becomes an
 * empty optional instead of an error, so one malformed limit drops out while its neighbours stay.
 */
#include "Ambrel/Schedule/ClaudeUsageAnswer.hpp"

#include "Ambrel/Schedule/UsageLogs.hpp"
#include "Foundation/JSONValue.hpp"
#include "Foundation/UnicodeText.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Ambrel::Schedule {

namespace {

using AmbrelProtocol::UsageLimit;
using Foundation::JSONValue;

// The first run of digits followed by "x" ("20x" in "plan_20x_a").
std::optional<std::string_view> tierMultiplier(std::string_view tier)
{
    for (std::size_t start = 0; start < tier.size();) {
        // Without a digit at start the search ends at start itself; a run that reaches the end of
        // the text is capped to its size.
        const auto end = std::min(tier.find_first_not_of("0123456789", start), tier.size());
        if (end > start && end < tier.size() && tier[end] == 'x')
            return tier.substr(start, end - start + 1);
        // Skips a whole rejected run at once. In "v2_5x" the run "2" stops at "_", so the scan
        // goes on from there and finds "5x".
        start = end == start ? start + 1 : end;
    }
    return std::nullopt;
}

std::optional<double> secondsNumber(std::string_view text)
{
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole text must be consumed, so "12s" fails. from_chars also reads "inf" and "nan",
    // which the finite check turns away.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    return seconds;
}

// "five_hour" and "seven_day" first, when present with any value; the rest in code point order,
// which is the byte order of UTF-8 and so the order of the object's map.
std::vector<std::string> limitOrder(const JSONValue::Object& members)
{
    std::vector<std::string> names;
    for (const char* leading : {"five_hour", "seven_day"})
        if (members.contains(leading))
            names.emplace_back(leading);
    for (const auto& [name, value] : members)
        if (name != "five_hour" && name != "seven_day")
            names.push_back(name);
    return names;
}

// A time that reads but lies before the year 1 could not be written to a device or a file.
std::optional<Foundation::Date> claudeResetTime(const JSONValue& limit)
{
    const auto member = limit["resets_at"];
    const auto text = member ? member->stringValue() : std::nullopt;
    const auto date = text ? UsageLogs::parseLogTimestamp(*text) : std::nullopt;
    // An unusable reset time empties only this field; usageLimit still reports the percentage.
    if (!date || !date->isWritable())
        return std::nullopt;
    return date;
}

std::optional<UsageLimit> usageLimit(const std::string& name, const JSONValue& value)
{
    const auto utilization = value["utilization"];
    const auto percent = utilization ? utilization->doubleValue() : std::nullopt;
    if (!percent || !std::isfinite(*percent))
        return std::nullopt;
    // The label is derived from the raw member name, which stays the limit's identifier. A
    // utilization of 104.2 becomes 100.
    return UsageLimit{name, AmbrelProtocol::claudeUsageLimitLabel(name), std::clamp(*percent, 0.0, 100.0),
        claudeResetTime(value), std::nullopt};
}

} // namespace

std::optional<std::string> claudePlanName(const std::optional<std::string>& subscription,
    const std::optional<std::string>& tier)
{
    if (!subscription || subscription->empty())
        return std::nullopt;
    const std::string first = Foundation::UnicodeText::prefixCharacters(*subscription, 1);
    // The rest is cut at the byte length of the original first character, since upper-casing may
    // change how many bytes it takes.
    std::string name = Foundation::UnicodeText::uppercased(first) + subscription->substr(first.size());
    if (const auto multiplier = tier ? tierMultiplier(*tier) : std::nullopt)
        name += " (" + std::string(*multiplier) + ")";
    return name;
}

std::optional<double> retryAfterSeconds(const std::optional<std::string>& value, Foundation::Date now)
{
    if (!value)
        return std::nullopt;
    // The number is tried first; text that fails as a number gets its second chance as a date.
    if (const auto seconds = secondsNumber(Foundation::UnicodeText::trimmed(*value, Foundation::UnicodeText::Spaces::Horizontal)))
        return seconds;
    const auto date = Foundation::Date::fromHTTPDate(*value);
    if (!date)
        return std::nullopt;
    // A date 30 seconds ahead of now gives 30, one 30 seconds behind gives 0 and not a negative
    // wait.
    return std::max(date->secondsSince1970 - now.secondsSince1970, 0.0);
}

std::optional<std::vector<UsageLimit>> claudeUsageLimits(std::string_view body)
{
    const auto document = UsageLogs::parsedLine(body);
    const auto members = document ? document->objectValue() : std::nullopt;
    if (!members)
        return std::nullopt;
    std::vector<UsageLimit> limits;
    // The names come from this same map, so at() finds each of them.
    for (const auto& name : limitOrder(*members))
        if (auto limit = usageLimit(name, members->at(name)))
            limits.push_back(std::move(*limit));
    // May be empty for a valid object without usable limits; the client tells that apart from a
    // body that is not an object.
    return limits;
}

} // namespace Ambrel::Schedule
