#pragma once

#include "Platform/SecretKey.hpp"

#include <array>
#include <cstdint>
#include <span>

// Curve25519 keys over the crypto library: X25519 for key agreement, Ed25519 for signatures.
// Keys are values: copies are independent and private halves are wiped when they go.
namespace Platform {

using Curve25519PublicKey = std::array<std::uint8_t, 32>;

// An X25519 public key that the library accepts.
class AgreementPublicKey {
public:
    // Throws CryptoLibraryError when the library refuses the raw form (it is not 32 bytes).
    static AgreementPublicKey fromRaw(std::span<const std::uint8_t> raw);
    const Curve25519PublicKey& raw() const { return raw_; }

private:
    explicit AgreementPublicKey(const Curve25519PublicKey& raw)
        : raw_(raw)
    {
    }
    Curve25519PublicKey raw_;
};

// An X25519 private key with its public half.
class AgreementKey {
public:
    // A fresh key from the library's secure generator.
    static AgreementKey generate();
    // Throws CryptoLibraryError when the library refuses the raw form (it is not 32 bytes).
    static AgreementKey fromRaw(std::span<const std::uint8_t> raw);

    const SecretKey& raw() const { return raw_; }
    const Curve25519PublicKey& publicKey() const { return publicKey_; }

    // The 32-byte X25519 shared secret. Throws CryptoLibraryError when the agreement fails
    // (the library refuses a peer key of small order, whose secret would be all zeros).
    SecretKey sharedSecret(const AgreementPublicKey& peer) const;

private:
    AgreementKey(const SecretKey& raw, const Curve25519PublicKey& publicKey);
    SecretKey raw_;
    Curve25519PublicKey publicKey_;
};

// An Ed25519 private key (its 32-byte seed) with its public half.
class SigningKey {
public:
    static SigningKey generate();
    // Throws CryptoLibraryError when the library refuses the raw form (it is not 32 bytes).
    static SigningKey fromRaw(std::span<const std::uint8_t> raw);

    const SecretKey& raw() const { return raw_; }
    const Curve25519PublicKey& publicKey() const { return publicKey_; }

private:
    SigningKey(const SecretKey& raw, const Curve25519PublicKey& publicKey);
    SecretKey raw_;
    Curve25519PublicKey publicKey_;
};

} // namespace Platform
