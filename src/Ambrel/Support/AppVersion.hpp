#pragma once

#include <optional>
#include <string>

namespace Ambrel::Support {

// The short version, a space and the build number in parentheses, as "1.4.2 (87)".
std::string appVersionString();

// The rule behind appVersionString: "1.0" and "1" stand in for missing values.
std::string versionString(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build);

} // namespace Ambrel::Support
