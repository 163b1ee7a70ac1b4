#pragma once

#include "Foundation/Date.hpp"
#include "Foundation/JSONValue.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the usage readers share to read the agents' own log files.
namespace Ambrel::Schedule::UsageLogs {

// The most any reader takes of one log file, from its end.
inline constexpr std::size_t tailBytes = 524288;

// The non-empty lines of the file's last `maxBytes` bytes, in file order, invalid UTF-8
// replaced by U+FFFD. When the file is longer, the first line is dropped, as it may be the cut
// end of a longer one. A file that cannot be read has no lines.
std::vector<std::string> tailLines(const std::filesystem::path& file, std::size_t maxBytes);

// The entries of a folder, hidden ones included, in the order the file system gives; none
// when it cannot be listed or is no folder.
std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder);

// One JSON line of a log; nothing when it does not read.
std::optional<Foundation::JSONValue> parsedLine(std::string_view line);

// The date of a log line's timestamp: RFC 3339 text with whole seconds and a zone, after
// every "." followed by digits is removed. Nothing when the rest does not read.
std::optional<Foundation::Date> parseLogTimestamp(std::string_view text);

// The date of a log entry's "timestamp" text by the rule above; the current time when it has
// none that reads.
Foundation::Date entryDate(const Foundation::JSONValue& entry);

// Whether an agent's session id may be looked for in file names: not empty and without "/",
// NUL or "..", so that it can neither reach another folder nor match every name.
bool isSafeSessionId(std::string_view sessionId);

// The date that many seconds after 1970 began, when it lies in the years that the dates'
// text forms can write; a reset time far beyond them is no time at all.
std::optional<Foundation::Date> writableDate(double secondsSince1970);

} // namespace Ambrel::Schedule::UsageLogs
