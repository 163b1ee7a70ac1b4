#include "Platform/SHA256.hpp"

#include "Platform/CryptoLibraryError.hpp"

#include <openssl/evp.h>

namespace Platform {

SHA256Digest sha256(std::span<const std::uint8_t> bytes)
{
    SHA256Digest digest{};
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr) != 1)
        CryptoLibraryError::throwFor("SHA-256");
    return digest;
}

} // namespace Platform
