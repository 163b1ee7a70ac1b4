#pragma once

#include "Platform/SecretKey.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

// ChaCha20-Poly1305 (RFC 8439) over the crypto library. The caller supplies every buffer, so a
// seal or open of a large body costs no copy beyond the cipher's own pass.
namespace Platform::ChaChaPoly {

constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;

using Nonce = std::span<const std::uint8_t, nonceSize>;

// Encrypts `plaintext` into `ciphertext` (the same length; the two may be the same buffer) and
// writes the authentication tag over `associatedData` and the ciphertext. Throws
// CryptoLibraryError when the cipher fails, and std::invalid_argument when the lengths differ.
void seal(const SecretKey& key, Nonce nonce, std::span<const std::uint8_t> associatedData,
    std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext,
    std::span<std::uint8_t, tagSize> tag);

// Decrypts `ciphertext` into `plaintext` (the same length; the two may be the same buffer) and
// verifies `tag`. Returns false, with `plaintext` wiped, when the tag does not verify. Throws
// CryptoLibraryError when the cipher fails, and std::invalid_argument when the lengths differ.
[[nodiscard]] bool open(const SecretKey& key, Nonce nonce, std::span<const std::uint8_t> associatedData,
    std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, tagSize> tag,
    std::span<std::uint8_t> plaintext);

} // namespace Platform::ChaChaPoly
