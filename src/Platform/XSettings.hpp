#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Platform {

// The integer setting `name` in the raw value of an XSETTINGS manager's _XSETTINGS_SETTINGS
// property, which desktops publish for their toolkits; absent when the value does not hold it
// or is malformed.
std::optional<std::int32_t> xsettingsInteger(std::string_view settings, std::string_view name);

} // namespace Platform
