/*
 * Derives key bytes through OpenSSL's EVP_KDF interface: fetch the algorithm, make a context,
 * describe the inputs in a parameter array, then derive straight into the caller's buffer. A
 * failed step throws, and the smart pointers release what was made so far.
 */
#include "Platform/HKDF.hpp"

#include "Platform/CryptoLibraryError.hpp"
#include "Platform/OpenSSLPointers.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <vector>

namespace Platform {

namespace {

// The parameter borrows the bytes without copying, so they must stay alive until the derivation
// has run.
OSSL_PARAM octetParameter(const char* name, std::span<const std::uint8_t> bytes)
{
    // OpenSSL reads these parameters only; the cast satisfies its non-const signature.
    return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

void hkdfSHA256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
    std::span<const std::uint8_t> info, std::span<std::uint8_t> output)
{
    const KDFPtr kdf{EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr)};
    if (!kdf)
        CryptoLibraryError::throwFor("HKDF");
    const KDFContextPtr context{EVP_KDF_CTX_new(kdf.get())};
    if (!context)
        CryptoLibraryError::throwFor("HKDF");

    // A writable array, because the constructor takes a non-const char pointer; the length 0 below
    // makes it measure the string itself.
    char digest[] = "SHA256";
    std::vector<OSSL_PARAM> parameters;
    parameters.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0));
    parameters.push_back(octetParameter(OSSL_KDF_PARAM_KEY, inputKey));
    // The library treats an absent salt as the all-zero salt of RFC 5869.
    if (!salt.empty())
        parameters.push_back(octetParameter(OSSL_KDF_PARAM_SALT, salt));
    if (!info.empty())
        parameters.push_back(octetParameter(OSSL_KDF_PARAM_INFO, info));
    // OpenSSL finds the end of the array by this entry, so it must come last.
    parameters.push_back(OSSL_PARAM_construct_end());

    if (EVP_KDF_derive(context.get(), output.data(), output.size(), parameters.data()) != 1)
        CryptoLibraryError::throwFor("HKDF");
}

SecretKey hkdfSHA256Key(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
    std::span<const std::uint8_t> info)
{
    SecretKey key;
    // The size of the key's own buffer sets how many bytes are derived.
    hkdfSHA256(inputKey, salt, info, key.mutableBytes());
    return key;
}

} // namespace Platform
