#pragma once

#include "AmbrelProtocol/PairChannel.hpp"
#include "Foundation/Bytes.hpp"
#include "Platform/SecretKey.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace AmbrelProtocol {

// Which side of a direct link a device is; both sides order the link nonces by it.
enum class LanRole { Listener, Dialer };

// The sealed records of one direct LAN link. Keys come from the pair channel's keys and both
// link nonces; every record carries a 64-bit counter that is its nonce and its replay guard.
// Not safe for simultaneous use: seal and open move the counters.
class LanSession {
public:
    // The counter (8 bytes) and the tag (16 bytes) around the ciphertext.
    static constexpr std::size_t overhead = 24;
    static constexpr std::size_t counterBytes = 8;

    // Throws CryptoError::malformedCiphertext when either nonce is not exactly 32 bytes.
    LanSession(const PairChannel& channel, LanRole role, std::span<const std::uint8_t> localNonce,
        std::span<const std::uint8_t> peerNonce);

    // A record of the next counter. The counter is spent even if the cipher fails
    // (Platform::CryptoLibraryError). Throws std::overflow_error once the counter space is used up.
    Foundation::Bytes seal(std::span<const std::uint8_t> plaintext);
    // Seals in place: `record` holds counterBytes of any value, then the plaintext; it becomes
    // the record that seal() would make. Reserve the tag's 16 bytes to spare a reallocation.
    void sealInPlace(Foundation::Bytes& record);

    // The plaintext of the peer's record; raises the floor above its counter. Throws
    // CryptoError::malformedCiphertext for a record shorter than 24 bytes and
    // CryptoError::authenticationFailed for a counter below the floor or a record that does not
    // verify, leaving the session unchanged.
    Foundation::Bytes open(std::span<const std::uint8_t> record);
    // Opens in place and returns the plaintext, a slice of `record`; throws as open() does.
    std::span<const std::uint8_t> openInPlace(std::span<std::uint8_t> record);

    // The first record this side sends. Throws std::logic_error when something was sealed before.
    Foundation::Bytes makeConfirmation();
    // Accepts only the peer's confirmation record with counter 0 as the first record opened;
    // throws CryptoError (malformedCiphertext or authenticationFailed) otherwise.
    void verifyConfirmation(std::span<const std::uint8_t> record);

    const std::string& localDeviceId() const { return localDeviceId_; }
    const std::string& peerDeviceId() const { return peerDeviceId_; }
    const Platform::SecretKey& sendKey() const { return sendKey_; }
    const Platform::SecretKey& receiveKey() const { return receiveKey_; }
    std::uint64_t sendCounter() const { return sendCounter_; }
    std::uint64_t receiveFloor() const { return receiveFloor_; }

private:
    // The record's counter when it may be opened; throws as open() does.
    std::uint64_t openableCounter(std::span<const std::uint8_t> record) const;
    void openAt(std::uint64_t counter, std::span<const std::uint8_t> record, std::span<std::uint8_t> plaintext);

    std::string localDeviceId_;
    std::string peerDeviceId_;
    Platform::SecretKey sendKey_;
    Platform::SecretKey receiveKey_;
    std::uint64_t sendCounter_ = 0;
    std::uint64_t receiveFloor_ = 0;
};

} // namespace AmbrelProtocol
