/*
 * Turns values into the short English labels shown in the interface: a moment relative to now, a
 * connection state and a session status. Relative times pass through countText, which picks one
 * unit from a table, while the other two functions map each case to a fixed phrase. Nothing is
 * stored between calls.
 */
#include "Ambrel/UIModels/Kit/ThemeTexts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace Ambrel::UI {

namespace {

constexpr double justNowSeconds = 30;

struct Unit {
    double seconds;
    std::string_view name;
};

// Short unit names, largest first; a count is the whole number of the largest unit that fits.
constexpr std::array<Unit, 7> units{{
    {365 * 86400.0, "yr."},
    {30 * 86400.0, "mo."},
    {7 * 86400.0, "wk."},
    {86400, "day"},
    {3600, "hr."},
    {60, "min."},
    {1, "sec."},
}};

std::string countText(double seconds)
{
    // The order of the table matters, since the first unit that fits wins. 90 seconds is below an
    // hour but reaches 60, so floor(1.5) gives "1 min."; 360 days is short of a year and gives "12
    // mo."
    for (const auto& unit : units) {
        if (seconds >= unit.seconds) {
            auto count = static_cast<long long>(std::floor(seconds / unit.seconds));
            std::string name(unit.name);
            // Only "day" is a full word and needs a plural; the abbreviations read the same for
            // any count.
            if (name == "day" && count != 1)
                name = "days";
            return std::to_string(count) + " " + name;
        }
    }
    return "0 sec.";
}

} // namespace

std::string relativeTimeText(Foundation::Date when, Foundation::Date now)
{
    double interval = when.secondsSince1970 - now.secondsSince1970;
    double magnitude = std::fabs(interval);
    // Written as a negated comparison so that a NaN interval, for which every comparison is false,
    // also reads "Just now".
    if (!(magnitude >= justNowSeconds))
        return "Just now";
    auto count = countText(magnitude);
    return interval < 0 ? count + " ago" : "in " + count;
}

std::string connectionStatusText(const AmbrelClient::ConnectionState& state)
{
    using State = AmbrelClient::ConnectionState;
    if (auto* waiting = std::get_if<State::Waiting>(&state.value)) {
        // Halves away from zero; a delay the back-off never gives reads as none.
        double seconds = std::isfinite(waiting->retryIn) ? std::round(std::clamp(waiting->retryIn, 0.0, 1e9)) : 0;
        return "Reconnecting (" + std::to_string(static_cast<long long>(seconds)) + "s)";
    }
    if (auto* stopped = std::get_if<State::Stopped>(&state.value))
        return stopped->reason == State::replaced ? "Signed in elsewhere" : "Stopped";
    if (std::holds_alternative<State::Connecting>(state.value))
        return "Connecting\u2026";
    if (std::holds_alternative<State::Connected>(state.value))
        return "Online";
    // Any alternative not tested above, so a newly added state would read "Offline" until it gets
    // its own branch.
    return "Offline";
}

std::string sessionBadgeText(AmbrelProtocol::SessionStatus status)
{
    using AmbrelProtocol::SessionStatus;
    switch (status) {
    case SessionStatus::Idle: return "Idle";
    case SessionStatus::Running: return "Running";
    case SessionStatus::Waiting: return "Waiting on you";
    case SessionStatus::Done: return "Done";
    case SessionStatus::Error: return "Error";
    case SessionStatus::Paused: return "Paused";
    }
    // Reached only by a value outside the cases above.
    return "Idle";
}

} // namespace Ambrel::UI
