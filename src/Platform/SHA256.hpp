#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace Platform {

using SHA256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of the bytes. Throws CryptoLibraryError when the library fails.
SHA256Digest sha256(std::span<const std::uint8_t> bytes);

// A SHA-256 digest of bytes that arrive in pieces, such as a file read in chunks. Throws
// CryptoLibraryError when the library fails.
class SHA256 {
public:
    SHA256();
    // A digest that goes on from the bytes this one was given so far, apart from it.
    SHA256(const SHA256& other);
    SHA256& operator=(const SHA256& other);
    SHA256(SHA256&&) noexcept = default;
    SHA256& operator=(SHA256&&) noexcept = default;
    ~SHA256() = default;

    void update(std::span<const std::uint8_t> bytes);
    // The digest of everything given so far; the object takes no more bytes afterwards.
    SHA256Digest finish();

private:
    struct FreeContext {
        void operator()(EVP_MD_CTX* context) const noexcept;
    };
    std::unique_ptr<EVP_MD_CTX, FreeContext> context_;
};

} // namespace Platform
