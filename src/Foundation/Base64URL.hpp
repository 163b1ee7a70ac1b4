#pragma once

#include "Foundation/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Foundation {

// Base64 with "-" and "_" in place of "+" and "/", written without padding: binary data in a
// form that URLs and file names take as it is.
struct Base64URL {
    // Never fails; 32 bytes give 43 characters and the empty byte string the empty text.
    static std::string encode(std::span<const std::uint8_t> bytes) { return base64URLEncode(bytes.data(), bytes.size()); }
    // Accepts the text with or without its padding and in either alphabet; absent for any
    // other character (whitespace included), wrong padding or a length of 4k+1.
    static std::optional<Bytes> decode(std::string_view text) { return base64URLDecode(text); }
};

} // namespace Foundation
