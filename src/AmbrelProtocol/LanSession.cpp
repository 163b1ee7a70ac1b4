/*
 * Seals and opens the records of one LAN link, each laid out as counter, ciphertext and tag. The
 * constructor derives one key per direction from the pair channel's keys and both link nonces.
 * Both ways of sealing end in sealInPlace(), which spends the next send counter; both ways of
 * opening check the counter against the floor, verify the tag and only then raise the floor. The
 * confirmation has to be the first record in each direction, and opening it shows that the two
 * sides derived matching keys.
 */
#include "AmbrelProtocol/LanSession.hpp"

#include "AmbrelProtocol/CryptoError.hpp"
#include "AmbrelProtocol/PeerCryptoConstants.hpp"
#include "Platform/ChaChaPoly.hpp"
#include "Platform/HKDF.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <vector>

namespace AmbrelProtocol {

using Foundation::Bytes;
using Foundation::textBytes;

namespace {

using Platform::ChaChaPoly::nonceSize;
using Platform::ChaChaPoly::tagSize;

constexpr std::size_t linkNonceSize = 32;
constexpr std::size_t counterSize = 8;
// The floor cannot move past the last counter, so neither side uses it.
constexpr std::uint64_t lastCounter = std::numeric_limits<std::uint64_t>::max();

// The ids go in as sender, then receiver, so "a->b" and "b->a" give the two directions different
// keys. The receiving side has to pass the same order as the sender, not its own id first.
Platform::SecretKey linkKey(const Platform::SecretKey& pairKey, std::span<const std::uint8_t> salt,
    const std::string& senderId, const std::string& receiverId)
{
    const std::string info = std::string(PeerCryptoConstants::lanKeyLabel) + senderId + "->" + receiverId;
    return Platform::hkdfSHA256Key(pairKey.bytes(), salt, textBytes(info));
}

std::string associatedData(const std::string& senderId, const std::string& receiverId)
{
    return std::string(PeerCryptoConstants::lanAssociatedDataTag) + senderId + "|" + receiverId;
}

// Most significant byte first: 258 becomes six zero bytes, then 1 and 2.
void writeCounter(std::uint64_t counter, std::span<std::uint8_t, counterSize> bytes)
{
    for (std::size_t index = 0; index < counterSize; ++index)
        bytes[index] = static_cast<std::uint8_t>(counter >> (8 * (counterSize - 1 - index)));
}

std::uint64_t readCounter(std::span<const std::uint8_t, counterSize> bytes)
{
    std::uint64_t counter = 0;
    for (std::uint8_t byte : bytes)
        counter = (counter << 8) | byte;
    return counter;
}

// Four zero bytes, then the counter big-endian.
std::array<std::uint8_t, nonceSize> recordNonce(std::uint64_t counter)
{
    std::array<std::uint8_t, nonceSize> nonce{};
    writeCounter(counter, std::span<std::uint8_t, nonceSize>(nonce).last<counterSize>());
    return nonce;
}

} // namespace

LanSession::LanSession(const PairChannel& channel, LanRole role, std::span<const std::uint8_t> localNonce,
    std::span<const std::uint8_t> peerNonce)
    : localDeviceId_(channel.localDeviceId())
    , peerDeviceId_(channel.peerDeviceId())
{
    if (localNonce.size() != linkNonceSize || peerNonce.size() != linkNonceSize)
        throw CryptoError::malformedCiphertext();
    // Both sides need the same salt, so the listener's nonce goes first whichever side this is.
    // Putting the local nonce first would give each side other keys.
    const auto listenerNonce = role == LanRole::Listener ? localNonce : peerNonce;
    const auto dialerNonce = role == LanRole::Listener ? peerNonce : localNonce;
    std::vector<std::uint8_t> salt(listenerNonce.begin(), listenerNonce.end());
    salt.insert(salt.end(), dialerNonce.begin(), dialerNonce.end());

    sendKey_ = linkKey(channel.sendKey(), salt, localDeviceId_, peerDeviceId_);
    // The ids are swapped against the line above, so this matches the label under which the peer
    // derives its send key.
    receiveKey_ = linkKey(channel.receiveKey(), salt, peerDeviceId_, localDeviceId_);
}

Bytes LanSession::seal(std::span<const std::uint8_t> plaintext)
{
    Bytes record;
    // Includes the tag, so the resize in sealInPlace() does not reallocate.
    record.reserve(plaintext.size() + overhead);
    record.resize(counterSize);
    record.insert(record.end(), plaintext.begin(), plaintext.end());
    sealInPlace(record);
    return record;
}

void LanSession::sealInPlace(Bytes& record)
{
    if (record.size() < counterSize)
        throw std::invalid_argument("A LAN record starts with room for its counter.");
    if (sendCounter_ == lastCounter)
        throw std::overflow_error("The LAN session has sealed its last record.");
    // Advanced before the cipher runs, so a failed seal cannot lead to the same nonce being used
    // twice under one key.
    const std::uint64_t counter = sendCounter_++;

    record.resize(record.size() + tagSize);
    // Taken after the resize, which may move the buffer and would leave an earlier span dangling.
    const std::span<std::uint8_t> whole(record);
    writeCounter(counter, whole.first<counterSize>());
    // For a plaintext of 5 bytes the record is now 29 bytes: counter 0 to 7, text 8 to 12, tag 13
    // to 28.
    const auto text = whole.subspan(counterSize, whole.size() - overhead);
    Platform::ChaChaPoly::seal(sendKey_, recordNonce(counter), textBytes(associatedData(localDeviceId_, peerDeviceId_)),
        text, text, whole.last<tagSize>());
}

Bytes LanSession::open(std::span<const std::uint8_t> record)
{
    // Also ensures that the record holds at least the overhead; otherwise the subtraction below
    // would wrap.
    const std::uint64_t counter = openableCounter(record);
    Bytes plaintext(record.size() - overhead);
    openAt(counter, record, plaintext);
    return plaintext;
}

std::span<const std::uint8_t> LanSession::openInPlace(std::span<std::uint8_t> record)
{
    const std::uint64_t counter = openableCounter(record);
    const auto text = record.subspan(counterSize, record.size() - overhead);
    openAt(counter, record, text);
    return text;
}

std::uint64_t LanSession::openableCounter(std::span<const std::uint8_t> record) const
{
    if (record.size() < overhead)
        throw CryptoError::malformedCiphertext();
    const std::uint64_t counter = readCounter(record.first<counterSize>());
    // Gaps are allowed, going back is not: with a floor of 3, counter 7 may be opened, and after
    // it 3 to 6 are refused.
    if (counter < receiveFloor_ || counter == lastCounter)
        throw CryptoError::authenticationFailed();
    return counter;
}

void LanSession::openAt(std::uint64_t counter, std::span<const std::uint8_t> record, std::span<std::uint8_t> plaintext)
{
    const bool verified = Platform::ChaChaPoly::open(receiveKey_, recordNonce(counter),
        textBytes(associatedData(peerDeviceId_, localDeviceId_)), record.subspan(counterSize, plaintext.size()),
        record.last<tagSize>(), plaintext);
    if (!verified)
        throw CryptoError::authenticationFailed();
    // Moved only after verification, so a forged counter cannot shut out the peer's genuine
    // records. The sum cannot overflow, as openableCounter() refuses the last counter.
    receiveFloor_ = counter + 1;
}

Bytes LanSession::makeConfirmation()
{
    if (sendCounter_ != 0)
        throw std::logic_error("The LAN confirmation must be the first record sealed.");
    return seal(textBytes(PeerCryptoConstants::lanConfirmationText));
}

void LanSession::verifyConfirmation(std::span<const std::uint8_t> record)
{
    if (receiveFloor_ != 0)
        throw CryptoError::authenticationFailed();
    const Bytes plaintext = open(record);
    const auto expected = textBytes(PeerCryptoConstants::lanConfirmationText);
    // open() accepts gaps, so a confirmation with counter 5 would verify and leave the floor at 6;
    // a floor of 1 proves that the counter was 0. By now the floor has moved, so a refused
    // confirmation cannot be followed by another attempt on this session.
    if (!std::equal(plaintext.begin(), plaintext.end(), expected.begin(), expected.end()) || receiveFloor_ != 1)
        throw CryptoError::authenticationFailed();
}

} // namespace AmbrelProtocol
