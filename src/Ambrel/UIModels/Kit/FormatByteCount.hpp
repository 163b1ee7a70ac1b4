#pragma once

#include <cstdint>
#include <string>

namespace Ambrel::UI {

// A size in bytes as file managers count it, in decimal units (1 KB = 1,000 bytes): "Zero KB",
// "1 byte", "999 bytes", then "12 KB", "1.5 MB", "1.25 GB" and so on up to PB, rounded half
// away from zero to no, one and two decimals, trailing zeros dropped. A value that rounds to
// 1,000 of a unit takes the next one ("1 MB" for 999,999 bytes). Negative counts keep a sign.
std::string formatByteCount(std::int64_t bytes);

} // namespace Ambrel::UI
