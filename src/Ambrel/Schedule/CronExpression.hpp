#pragma once

#include "Foundation/Date.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Ambrel::Schedule {

// A five-field cron expression (minute hour day month weekday) read from numbers, "*", ",",
// "-" and "/". Each set is a bit mask: bit n set means value n is selected. Queries read the
// wall-clock fields in the current local time zone, looked up anew at every call.
struct CronExpression {
    std::uint64_t minutes = 0;  // 0 to 59
    std::uint64_t hours = 0;    // 0 to 23
    std::uint64_t days = 0;     // 1 to 31
    std::uint64_t months = 0;   // 1 to 12
    std::uint64_t weekdays = 0; // 0 (Sunday) to 6; a written 7 is stored as 0
    // The field was written exactly "*".
    bool dayIsWildcard = false;
    bool weekdayIsWildcard = false;

    // Throws AmbrelProtocol::RPCErrorInfo (invalid) with a sentence naming the faulty part.
    static CronExpression parse(std::string_view text);

    // Whether the minute that contains the instant is selected.
    bool matches(Foundation::Date instant) const;
    // The start of the first selected minute after the instant's minute, searched minute by
    // minute in absolute time for 366 days; absent when none is selected in that span.
    std::optional<Foundation::Date> nextFire(Foundation::Date after) const;

    bool operator==(const CronExpression&) const = default;
    std::size_t hash() const;
};

} // namespace Ambrel::Schedule

template <>
struct std::hash<Ambrel::Schedule::CronExpression> {
    std::size_t operator()(const Ambrel::Schedule::CronExpression& expression) const { return expression.hash(); }
};
