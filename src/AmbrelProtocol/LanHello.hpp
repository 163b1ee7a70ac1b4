#pragma once

#include "Foundation/Bytes.hpp"
#include "Foundation/FieldMapping.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace AmbrelProtocol {

// The hello each side of a direct LAN link sends first: its device identifier and a fresh
// link nonce. JSON keys "v", "id" and "nonce", all required.
struct LanHello {
    std::int64_t v = 1;
    std::string id;
    std::string nonce; // Base64URL text of 32 bytes (43 characters).

    bool operator==(const LanHello&) const = default;

    // A version 1 hello carrying the nonce bytes as Base64URL text.
    static LanHello make(std::string id, std::span<const std::uint8_t> nonce);
    // 32 bytes from the secure random generator.
    static Foundation::Bytes freshNonce();
    // The nonce bytes, or absent when the text is not Base64URL (the caller rejects the hello).
    std::optional<Foundation::Bytes> nonceData() const;
};

void mapping(Foundation::FieldIO& io, LanHello& hello);

} // namespace AmbrelProtocol
