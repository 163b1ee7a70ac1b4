#pragma once

// Owning pointers for OpenSSL objects. Include it only from .cpp files: it pulls in <openssl/evp.h>.

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

namespace Platform {

// Calls an OpenSSL free function when the owning pointer goes.
template <auto freeFunction>
struct FreeWith {
    template <typename T>
    void operator()(T* object) const noexcept { freeFunction(object); }
};

using EVPKeyPtr = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, FreeWith<EVP_PKEY_CTX_free>>;
using CipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, FreeWith<EVP_CIPHER_CTX_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, FreeWith<EVP_CIPHER_free>>;
using KDFPtr = std::unique_ptr<EVP_KDF, FreeWith<EVP_KDF_free>>;
using KDFContextPtr = std::unique_ptr<EVP_KDF_CTX, FreeWith<EVP_KDF_CTX_free>>;

} // namespace Platform
