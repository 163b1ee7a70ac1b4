#pragma once

#include "Platform/Curve25519.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace AmbrelProtocol {

// A device's long-lived keys: an X25519 key that builds every pair channel and an Ed25519 key
// whose public half is published with the device.
struct DeviceIdentity {
    Platform::AgreementKey agreementKey;
    Platform::SigningKey signingKey;

    // Two fresh random private keys.
    static DeviceIdentity generate();
    // Restores an identity from the two 32-byte raw private keys. Throws
    // Platform::CryptoLibraryError when the library refuses either.
    static DeviceIdentity fromRaw(std::span<const std::uint8_t> agreementRaw, std::span<const std::uint8_t> signingRaw);

    // The Base64URL text of the 32-byte raw public keys (43 characters each).
    std::string publicAgreementKey() const;
    std::string publicSigningKey() const;
};

} // namespace AmbrelProtocol
