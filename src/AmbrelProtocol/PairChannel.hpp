#pragma once

#include "AmbrelProtocol/DeviceIdentity.hpp"
#include "AmbrelProtocol/EnvelopeKind.hpp"
#include "Foundation/Bytes.hpp"
#include "Platform/SHA256.hpp"
#include "Platform/SecretKey.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace AmbrelProtocol {

// The end-to-end encryption between this device and one paired device: one 256-bit key per
// direction, from an X25519 agreement and HKDF-SHA256. Immutable once built, so one channel may
// seal and open on any number of threads at once.
class PairChannel {
public:
    // Nonce (12 bytes) and tag (16 bytes) around the ciphertext.
    static constexpr std::size_t overhead = 28;
    static constexpr std::size_t nonceBytes = 12;

    // Throws CryptoError::invalidPublicKey when `peerAgreementKey` is not the Base64URL text of
    // a 32-byte X25519 public key, and Platform::CryptoLibraryError when the agreement fails.
    PairChannel(const DeviceIdentity& identity, std::string localDeviceId, std::string peerDeviceId,
        std::string_view peerAgreementKey);

    // A box for the peer, bound to the envelope identifier and kind and to both device
    // identifiers: a fresh random nonce, the ciphertext and the tag. Throws
    // Platform::CryptoLibraryError only when the cipher fails.
    Foundation::Bytes seal(std::span<const std::uint8_t> plaintext, std::string_view envelopeId, EnvelopeKind kind) const;

    // The plaintext of a box the peer sealed for this envelope identifier and kind. Throws
    // CryptoError::malformedCiphertext for a box shorter than 28 bytes and
    // CryptoError::authenticationFailed when it does not verify.
    Foundation::Bytes open(std::span<const std::uint8_t> box, std::string_view envelopeId, EnvelopeKind kind) const;

    // Seal and open where the bytes lie, sparing a buffer of the body's size. `box` holds
    // nonceBytes of room, then the plaintext, and becomes the box seal() makes; reserve the
    // overhead to spare a reallocation. openInPlace returns the plaintext, a slice of `box`,
    // and throws as open() does.
    void sealInPlace(Foundation::Bytes& box, std::string_view envelopeId, EnvelopeKind kind) const;
    std::span<const std::uint8_t> openInPlace(std::span<std::uint8_t> box, std::string_view envelopeId, EnvelopeKind kind) const;

    const std::string& localDeviceId() const { return localDeviceId_; }
    const std::string& peerDeviceId() const { return peerDeviceId_; }
    // The salt of both directions' keys: the same on both devices.
    static Platform::SHA256Digest salt(const std::string& localDeviceId, const std::string& peerDeviceId);

    const Platform::SecretKey& sendKey() const { return sendKey_; }
    const Platform::SecretKey& receiveKey() const { return receiveKey_; }

private:
    std::string localDeviceId_;
    std::string peerDeviceId_;
    Platform::SecretKey sendKey_;
    Platform::SecretKey receiveKey_;
};

} // namespace AmbrelProtocol
