#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// The X authority file format: big-endian records of a family, an address, a display number,
// a protocol name and its data.

// An authority file that grants the MIT-MAGIC-COOKIE-1 `cookie` on any host and display.
std::string wildcardCookieAuthority(std::string_view cookie);

// The data of the first MIT-MAGIC-COOKIE-1 record of an authority file; absent when the
// text holds none or is cut short.
std::optional<std::string> mitMagicCookie(std::string_view authority);

} // namespace Platform
