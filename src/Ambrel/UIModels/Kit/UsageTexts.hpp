#pragma once

#include "Foundation/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace Ambrel::UI {

// A token count in short form: "950" below a thousand (negative counts too), "12.3k" below a
// million ("1000.0k" for 999,999), then "2M" for whole millions and "1.5M" otherwise.
std::string formatTokenCount(std::int64_t count);

// When a limit resets, seen from `now`: none without an instant, "Resets soon" once it is due,
// "Resets in 5 min" or "Resets in 2 h 5 min" within a day, else the weekday and time in the
// local time zone, "Resets Mon 14:30" (English names whatever the locale). None for an
// instant the calendar cannot place.
std::optional<std::string> resetText(std::optional<Foundation::Date> at, Foundation::Date now);

// A percentage rounded half away from zero, "23%"; "—" for a value that is not a number or
// infinite. Values beyond any screen's width are clamped first.
std::string percentText(double percent);

} // namespace Ambrel::UI
