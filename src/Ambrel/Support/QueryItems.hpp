#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::Support {

// The value of the first item named `name` in an encoded query, percent-decoded with "+"
// standing for itself; absent when there is none, it has no "=", or its value's escapes are bad.
// The query is split here rather than through Boost.URL 1.81's parameter views, whose iterators
// run past an empty query that a fragment follows.
std::optional<std::string> firstQueryValue(std::string_view encodedQuery, std::string_view name);

} // namespace Ambrel::Support
