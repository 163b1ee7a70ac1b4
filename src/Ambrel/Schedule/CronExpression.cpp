/*
 * Parses five-field cron text into one bit mask per field and tests local times against the masks.
 * Bit n of a mask stands for the value n, so lists, ranges and steps all reduce to setting bits.
 * Both matches and nextFire round to a minute and leave the decision to cronSelects; nextFire
 * simply tries minute after minute. Invalid text throws from parse, while a search without a
 * result returns nothing.
 */
#include "Ambrel/Schedule/CronExpression.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace Ambrel::Schedule {

namespace {

using AmbrelProtocol::RPCErrorInfo;

// 366 days of minutes.
constexpr int cronSearchMinutes = 527'040;

[[noreturn]] void failCron(std::string message)
{
    throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, std::move(message));
}

// An optional sign and ASCII digits fitting a signed 64-bit integer; nothing else.
std::optional<std::int64_t> cronInteger(std::string_view text)
{
    const bool plus = text.starts_with('+');
    if (plus)
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    // from_chars reads a "-" itself; only one sign may stand before the digits.
    if (text.empty() || text.starts_with('+') || (plus && text.starts_with('-')))
        return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Trailing characters and values beyond 64 bits are both refused, so "5a" is not read as 5.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// Cuts a piece at the first separator that follows at least one other character; empty pieces
// are dropped, so the result holds zero to two pieces.
std::vector<std::string_view> cutCronPiece(std::string_view part, char separator)
{
    std::size_t start = 0;
    while (start < part.size() && part[start] == separator)
        ++start;
    std::vector<std::string_view> pieces;
    const auto cut = part.find(separator, start);
    const auto first = part.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    if (!first.empty())
        pieces.push_back(first);
    // Only the first separator cuts; a second one stays in the last piece, where cronInteger
    // refuses it: "1/2/3" gives "1" and "2/3". A separator at the very end adds no piece.
    if (cut != std::string_view::npos && cut + 1 < part.size())
        pieces.push_back(part.substr(cut + 1));
    return pieces;
}

std::uint64_t parseCronPart(std::string_view part, std::int64_t lo, std::int64_t hi)
{
    const auto pieces = cutCronPiece(part, '/');
    std::int64_t step = 1;
    const bool explicitStep = pieces.size() == 2;
    if (explicitStep) {
        const auto value = cronInteger(pieces[1]);
        if (!value || *value < 1)
            failCron("Invalid step: " + std::string(part));
        step = *value;
    }
    if (pieces.empty())
        failCron("Invalid value: " + std::string(part));
    std::int64_t start = lo;
    std::int64_t end = hi;
    if (pieces[0] != "*") {
        std::vector<std::int64_t> bounds;
        for (const auto piece : cutCronPiece(pieces[0], '-'))
            if (const auto value = cronInteger(piece))
                bounds.push_back(*value);
        if (bounds.empty() || bounds[0] < lo || bounds[0] > hi)
            failCron("Invalid value: " + std::string(part));
        start = bounds[0];
        // A range brings its own end. A single value with a step runs to the field's maximum, so
        // the minutes "5/20" mean 5, 25 and 45; without a step it stands for itself alone.
        end = bounds.size() == 2 ? bounds[1] : explicitStep ? hi : start;
        if (end < start || end > hi)
            failCron("Invalid range: " + std::string(part));
    }
    std::uint64_t mask = 0;
    // Stops before the step would pass the end, so a huge step cannot overflow.
    for (std::int64_t value = start;; value += step) {
        mask |= std::uint64_t{1} << value;
        // For "5/20" the loop leaves at 45, because 20 is more than the 14 left up to 59.
        if (step > end - value)
            break;
    }
    return mask;
}

std::uint64_t parseCronField(std::string_view field, std::int64_t lo, std::int64_t hi)
{
    std::uint64_t mask = 0;
    // Overlapping pieces simply merge: "1-3,2" gives the same mask as "1-3".
    for (const auto part : Foundation::UnicodeText::split(field, ',', Foundation::UnicodeText::EmptyPieces::Drop))
        mask |= parseCronPart(part, lo, hi);
    return mask;
}

bool hasCronValue(std::uint64_t mask, int value)
{
    return value >= 0 && value < 64 && ((mask >> value) & 1U) != 0;
}

} // namespace

CronExpression CronExpression::parse(std::string_view text)
{
    const auto fields = Foundation::UnicodeText::splitAtWhiteSpace(text);
    if (fields.size() != 5)
        failCron("A cron expression needs 5 fields: minute hour day month weekday");
    CronExpression expression;
    expression.minutes = parseCronField(fields[0], 0, 59);
    expression.hours = parseCronField(fields[1], 0, 23);
    expression.days = parseCronField(fields[2], 1, 31);
    expression.months = parseCronField(fields[3], 1, 12);
    const auto weekdays = parseCronField(fields[4], 0, 7);
    // 7 is Sunday as well as 0.
    expression.weekdays = (weekdays & 0x7FU) | ((weekdays >> 7) & 1U);
    expression.dayIsWildcard = fields[2] == "*";
    expression.weekdayIsWildcard = fields[4] == "*";
    return expression;
}

namespace {

bool cronSelects(const CronExpression& expression, std::time_t time)
{
    std::tm fields{};
    if (::localtime_r(&time, &fields) == nullptr)
        return false;
    // tm_mon counts from 0, while the month mask starts at bit 1.
    if (!hasCronValue(expression.minutes, fields.tm_min) || !hasCronValue(expression.hours, fields.tm_hour)
        || !hasCronValue(expression.months, fields.tm_mon + 1))
        return false;
    const bool day = hasCronValue(expression.days, fields.tm_mday);
    const bool weekday = hasCronValue(expression.weekdays, fields.tm_wday);
    // A wildcard's mask holds every value, so requiring both leaves the other field to decide.
    // When both are restricted, either one is enough: "0 0 13 * 5" fires on each 13th and on each
    // Friday.
    if (expression.dayIsWildcard || expression.weekdayIsWildcard)
        return day && weekday;
    return day || weekday;
}

std::time_t cronMinuteStart(Foundation::Date instant)
{
    // Rounds down, also before 1970: 125 becomes 120 and -30 becomes -60, where a plain cast would
    // give 0.
    return static_cast<std::time_t>(std::floor(instant.secondsSince1970 / 60.0)) * 60;
}

} // namespace

bool CronExpression::matches(Foundation::Date instant) const
{
    // Picks up a changed TZ for this query.
    ::tzset();
    return cronSelects(*this, cronMinuteStart(instant));
}

std::optional<Foundation::Date> CronExpression::nextFire(Foundation::Date after) const
{
    ::tzset();
    // Starts at the following minute, so the result lies after the given instant even when that
    // instant matches: 120 and 125 both begin at 180.
    std::time_t candidate = cronMinuteStart(after) + 60;
    // Steps through absolute time and converts each minute to local time, so an hour skipped by a
    // clock change is never selected and a repeated one can be selected twice.
    for (int tested = 0; tested < cronSearchMinutes; ++tested, candidate += 60)
        if (cronSelects(*this, candidate))
            return Foundation::Date{static_cast<double>(candidate)};
    // Reached by dates that do not occur, such as "0 0 30 2 *"; the bounded loop keeps these from
    // searching forever.
    return std::nullopt;
}

std::size_t CronExpression::hash() const
{
    std::size_t seed = 0;
    // Each step depends on the seed so far, so the same masks in different fields generally give
    // different hashes.
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    for (const auto mask : {minutes, hours, days, months, weekdays})
        mix(std::hash<std::uint64_t>{}(mask));
    // Packs the two flags into separate bits, so the four combinations mix in as 0 to 3.
    mix(static_cast<std::size_t>(dayIsWildcard) << 1 | static_cast<std::size_t>(weekdayIsWildcard));
    return seed;
}

} // namespace Ambrel::Schedule
