/*
 * Holds a 32-byte key in a fixed array inside the object, so each copy has bytes of its own and
 * wipes them itself when destroyed.
 */
#include "Platform/SecretKey.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <stdexcept>

namespace Platform {

SecretKey::SecretKey()
{
    bytes_.fill(0);
}

SecretKey::SecretKey(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != size)
        throw std::invalid_argument("A secret key is 32 bytes long.");
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

SecretKey::SecretKey(const SecretKey& other)
    : bytes_(other.bytes_)
{
}

SecretKey& SecretKey::operator=(const SecretKey& other)
{
    bytes_ = other.bytes_;
    return *this;
}

SecretKey::~SecretKey()
{
    // A plain fill could be dropped by the compiler as a store nobody reads; OPENSSL_cleanse is
    // not.
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

bool SecretKey::operator==(const SecretKey& other) const
{
    return CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), size) == 0;
}

} // namespace Platform
