/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, either in one call or over pieces fed
 * to a context that each object owns alone. A library call that reports failure ends in an
 * exception, so no partial digest is returned.
 */
#include "Platform/SHA256.hpp"

#include "Platform/CryptoLibraryError.hpp"

#include <openssl/evp.h>

#include <new>
#include <utility>

namespace Platform {

SHA256Digest sha256(std::span<const std::uint8_t> bytes)
{
    SHA256Digest digest{};
    // The null argument skips the length output, since the digest size is fixed at 32 bytes.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr) != 1)
        CryptoLibraryError::throwFor("SHA-256");
    return digest;
}

void SHA256::FreeContext::operator()(EVP_MD_CTX* context) const noexcept
{
    EVP_MD_CTX_free(context);
}

SHA256::SHA256()
    : context_(EVP_MD_CTX_new())
{
    if (!context_)
        throw std::bad_alloc();
    // context_ is already constructed here, so a throw still frees the context.
    if (EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        CryptoLibraryError::throwFor("SHA-256");
}

SHA256::SHA256(const SHA256& other)
    : context_(EVP_MD_CTX_new())
{
    if (!context_)
        throw std::bad_alloc();
    if (EVP_MD_CTX_copy_ex(context_.get(), other.context_.get()) != 1)
        CryptoLibraryError::throwFor("SHA-256");
}

SHA256& SHA256::operator=(const SHA256& other)
{
    if (this != &other) {
        // Copying first means a failed copy throws before this object's state changes; the old
        // context is freed with copy.
        SHA256 copy(other);
        std::swap(context_, copy.context_);
    }
    return *this;
}

void SHA256::update(std::span<const std::uint8_t> bytes)
{
    if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1)
        CryptoLibraryError::throwFor("SHA-256");
}

SHA256Digest SHA256::finish()
{
    SHA256Digest digest{};
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), nullptr) != 1)
        CryptoLibraryError::throwFor("SHA-256");
    return digest;
}

} // namespace Platform
