#pragma once

#include <compare>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace Foundation {

// How a date is written in JSON. The coder in use picks the form: between devices a number of
// milliseconds since 1970, in the application's own files ISO 8601 text with whole seconds,
// with the default coders seconds since 2001, and with the account and relay service RFC 3339
// text with milliseconds.
enum class DateForm { MillisecondsSince1970, ISO8601, SecondsSince2001, RFC3339 };

// A point in time, kept as seconds since 1970-01-01T00:00:00Z (fractions allowed).
struct Date {
    double secondsSince1970 = 0;

    static Date now();
    static Date fromMillisecondsSince1970(double milliseconds) { return Date{milliseconds / 1000.0}; }
    static Date fromSecondsSince2001(double seconds) { return Date{seconds + referenceOffset}; }
    // A file time of the system, such as a modification time.
    static Date fromTimespec(const timespec& time)
    {
        return Date{static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9};
    }
    // Reads "yyyy-MM-ddTHH:mm:ssZ" or a "+hh:mm" zone; fractional seconds are refused.
    static std::optional<Date> fromISO8601(std::string_view text);
    // Reads the same text with or without a fraction of the second ("." and any number of
    // digits) before the zone.
    static std::optional<Date> fromRFC3339(std::string_view text);
    // Reads the HTTP date form, "Sun, 06 Nov 1994 08:49:37 GMT", in English whatever the
    // locale; "UTC" may stand for "GMT". The weekday is not checked against the date.
    static std::optional<Date> fromHTTPDate(std::string_view text);

    double millisecondsSince1970() const { return secondsSince1970 * 1000.0; }
    double secondsSince2001() const { return secondsSince1970 - referenceOffset; }
    // Whether the date lies in the years 1 to 9999, the ones the text forms can write.
    bool isWritable() const;
    // UTC, whole seconds (the fraction is dropped), zone letter Z. Throws EncodeError for a
    // date that is not finite or lies outside the years 1 to 9999.
    std::string iso8601() const;
    // UTC, rounded to the millisecond, always three fraction digits, zone letter Z. Throws
    // EncodeError as iso8601() does.
    std::string rfc3339() const;

    auto operator<=>(const Date&) const = default;

    // Seconds from 1970-01-01 to 2001-01-01.
    static constexpr double referenceOffset = 978307200.0;
};

// 0001-01-01T00:00:00Z, the date that stands for "long ago" or "never".
inline constexpr Date distantPast{-62135596800.0};

} // namespace Foundation
