#pragma once

#include "Foundation/Date.hpp"

#include <string>

namespace Ambrel::UI {

// The time from `since` to `now` in whole seconds (cut toward zero): "59s", "1m 0s", then
// "1h 1m" from an hour on. A start in the future, or a time that is not a number, reads "0s".
std::string elapsedText(Foundation::Date since, Foundation::Date now);

} // namespace Ambrel::UI
