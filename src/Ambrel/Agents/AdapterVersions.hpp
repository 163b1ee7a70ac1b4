#pragma once

#include "Platform/UserDefaults.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The versions of the agents' adapter packages that the application installs and runs. An
// adapter is downloaded code, so it is never taken at whatever version the registry serves
// today: each package has one pinned version, which npm installs with its integrity checks.
namespace Ambrel::Agents::AdapterVersions {

// The pinned version of each adapter package of the built-in agents.
const std::map<std::string, std::string, std::less<>>& builtIn();

// The user default that overrides entries of the built-in table: an object from package name
// to an exact version such as "1.2.3".
inline constexpr const char* settingKey = "AgentAdapterVersions";

// Whether a text is one exact version ("1.2.3", with an optional pre-release and build
// part), not a range, a tag or a location.
bool isExactVersion(std::string_view text);

// The version of a package: the user default's entry when it is an exact version, else the
// built-in table's. Absent for a package in neither. `defaults` may be null.
std::optional<std::string> version(std::string_view package, const Platform::UserDefaults* defaults);

// "package@version" for npm and npx; absent when the package has no version.
std::optional<std::string> pinnedPackage(std::string_view package, const Platform::UserDefaults* defaults);

} // namespace Ambrel::Agents::AdapterVersions
