#pragma once

#include "Platform/SecretKey.hpp"

#include <cstdint>
#include <span>

namespace Platform {

// HKDF with SHA-256 (extract, then expand) into `output`, which may be 1 to 8160 bytes long.
// An empty salt stands for 32 zero bytes. Throws CryptoLibraryError when the library fails.
void hkdfSHA256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
    std::span<const std::uint8_t> info, std::span<std::uint8_t> output);

// The same, giving one 32-byte key.
SecretKey hkdfSHA256Key(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
    std::span<const std::uint8_t> info);

} // namespace Platform
