/*
 * Makes X25519 and Ed25519 key pairs with OpenSSL and keeps them as raw 32-byte values, not as
 * library handles. Both key classes take the same routes: generate() goes through generatePair(),
 * fromRaw() through pairFromRaw(), and both end in rawForms(), which copies the two halves out of
 * a temporary EVP_PKEY. sharedSecret() goes the other way and rebuilds library keys from the
 * stored bytes for each agreement. A failed library call leaves through
 * CryptoLibraryError::throwFor(), so no half-filled key is returned.
 */
#include "Platform/Curve25519.hpp"

#include "Platform/CryptoLibraryError.hpp"
#include "Platform/OpenSSLPointers.hpp"

namespace Platform {

namespace {

struct RawKeyPair {
    SecretKey privateKey;
    Curve25519PublicKey publicKey{};
};

RawKeyPair rawForms(EVP_PKEY* key, const char* operation)
{
    RawKeyPair pair;
    // Each length goes in as the buffer's capacity and comes back as the number of bytes written,
    // so the comparison after the calls rejects a key of a shorter kind instead of returning a
    // partly filled pair.
    std::size_t privateLength = SecretKey::size;
    std::size_t publicLength = pair.publicKey.size();
    if (EVP_PKEY_get_raw_private_key(key, pair.privateKey.mutableBytes().data(), &privateLength) != 1
        || EVP_PKEY_get_raw_public_key(key, pair.publicKey.data(), &publicLength) != 1
        || privateLength != SecretKey::size || publicLength != pair.publicKey.size())
        CryptoLibraryError::throwFor(operation);
    return pair;
}

RawKeyPair generatePair(const char* algorithm)
{
    // The X25519 and Ed25519 names need no further argument, unlike RSA, which would take a bit
    // count here.
    const EVPKeyPtr key{EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm)};
    if (!key)
        CryptoLibraryError::throwFor(std::string(algorithm) + " key generation");
    return rawForms(key.get(), algorithm);
}

EVPKeyPtr privateKeyFromRaw(int type, std::span<const std::uint8_t> raw, const char* operation)
{
    EVPKeyPtr key{EVP_PKEY_new_raw_private_key(type, nullptr, raw.data(), raw.size())};
    if (!key)
        CryptoLibraryError::throwFor(operation);
    return key;
}

// Only the private half comes from the caller; OpenSSL computes the public half from it, so the
// two cannot disagree.
RawKeyPair pairFromRaw(int type, std::span<const std::uint8_t> raw, const char* operation)
{
    const EVPKeyPtr key = privateKeyFromRaw(type, raw, operation);
    return rawForms(key.get(), operation);
}

} // namespace

AgreementPublicKey AgreementPublicKey::fromRaw(std::span<const std::uint8_t> raw)
{
    const EVPKeyPtr key{EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size())};
    if (!key)
        CryptoLibraryError::throwFor("X25519 public key");
    // The bytes are read back from the key the library accepted, and the length check makes sure
    // they fill the whole array.
    Curve25519PublicKey bytes{};
    std::size_t length = bytes.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), bytes.data(), &length) != 1 || length != bytes.size())
        CryptoLibraryError::throwFor("X25519 public key");
    return AgreementPublicKey(bytes);
}

AgreementKey::AgreementKey(const SecretKey& raw, const Curve25519PublicKey& publicKey)
    : raw_(raw)
    , publicKey_(publicKey)
{
}

AgreementKey AgreementKey::generate()
{
    const RawKeyPair pair = generatePair("X25519");
    return AgreementKey(pair.privateKey, pair.publicKey);
}

AgreementKey AgreementKey::fromRaw(std::span<const std::uint8_t> raw)
{
    const RawKeyPair pair = pairFromRaw(EVP_PKEY_X25519, raw, "X25519 private key");
    return AgreementKey(pair.privateKey, pair.publicKey);
}

SecretKey AgreementKey::sharedSecret(const AgreementPublicKey& peer) const
{
    const EVPKeyPtr own = privateKeyFromRaw(EVP_PKEY_X25519, raw_.bytes(), "X25519 agreement");
    const EVPKeyPtr other{
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.raw().data(), peer.raw().size())};
    if (!other)
        CryptoLibraryError::throwFor("X25519 agreement");
    // The order matters: the context is bound to our private key, initialised for derivation and
    // given the peer before EVP_PKEY_derive() can run.
    const KeyContextPtr context{EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr)};
    if (!context || EVP_PKEY_derive_init(context.get()) != 1
        || EVP_PKEY_derive_set_peer(context.get(), other.get()) != 1)
        CryptoLibraryError::throwFor("X25519 agreement");
    SecretKey secret;
    std::size_t length = SecretKey::size;
    if (EVP_PKEY_derive(context.get(), secret.mutableBytes().data(), &length) != 1 || length != SecretKey::size)
        CryptoLibraryError::throwFor("X25519 agreement");
    return secret;
}

SigningKey::SigningKey(const SecretKey& raw, const Curve25519PublicKey& publicKey)
    : raw_(raw)
    , publicKey_(publicKey)
{
}

SigningKey SigningKey::generate()
{
    const RawKeyPair pair = generatePair("ED25519");
    return SigningKey(pair.privateKey, pair.publicKey);
}

SigningKey SigningKey::fromRaw(std::span<const std::uint8_t> raw)
{
    const RawKeyPair pair = pairFromRaw(EVP_PKEY_ED25519, raw, "Ed25519 private key");
    return SigningKey(pair.privateKey, pair.publicKey);
}

} // namespace Platform
