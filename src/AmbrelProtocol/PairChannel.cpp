/*
 * Derives two direction keys from one key agreement and uses them to seal and open boxes laid out
 * as nonce, ciphertext and tag. The constructor does the agreement once; afterwards the four box
 * methods only read the keys and identifiers. Sealing uses sendKey_ with the local device named
 * first, opening uses receiveKey_ with the peer named first, so what one side seals matches what
 * the other side opens. The in-place pair produces and accepts the same boxes as seal() and open()
 * without a second buffer.
 */
#include "AmbrelProtocol/PairChannel.hpp"

#include "AmbrelProtocol/CryptoError.hpp"
#include "AmbrelProtocol/PeerCryptoConstants.hpp"
#include "Foundation/Base64URL.hpp"
#include "Foundation/SecureRandom.hpp"
#include "Platform/ChaChaPoly.hpp"
#include "Platform/CryptoLibraryError.hpp"
#include "Platform/HKDF.hpp"
#include "Platform/SHA256.hpp"

#include <algorithm>
#include <stdexcept>

namespace AmbrelProtocol {

using Foundation::Base64URL;
using Foundation::Bytes;
using Foundation::textBytes;

namespace {

using Platform::ChaChaPoly::nonceSize;
using Platform::ChaChaPoly::tagSize;

// Text that is not Base64URL and bytes the library refuses as a key end in the same error, so
// callers have one case to handle for a bad peer key.
Platform::AgreementPublicKey peerPublicKey(std::string_view text)
{
    const auto raw = Base64URL::decode(text);
    if (!raw)
        throw CryptoError::invalidPublicKey();
    try {
        return Platform::AgreementPublicKey::fromRaw(*raw);
    } catch (const Platform::CryptoLibraryError&) {
        // The library's refusal of a peer's key is the peer's fault, reported as such.
        throw CryptoError::invalidPublicKey();
    }
}

// Both devices sort the two identifiers, so both compute the same salt.
Platform::SHA256Digest pairingSalt(const std::string& localDeviceId, const std::string& peerDeviceId)
{
    // The references point at the two parameters, which outlive them. For "b1" and "a1", in either
    // order, the material is "ambrel-salt-1a1|b1".
    const auto& [first, second] = std::minmax(localDeviceId, peerDeviceId);
    const std::string material = std::string(PeerCryptoConstants::pairingSaltLabel) + first + "|" + second;
    return Platform::sha256(textBytes(material));
}

// The order of the identifiers is what separates the two keys: "A->B" here equals "A->B" on the
// other device, where it names the receiving direction.
Platform::SecretKey directionKey(const Platform::SecretKey& secret, const Platform::SHA256Digest& salt,
    const std::string& senderId, const std::string& receiverId)
{
    const std::string info = std::string(PeerCryptoConstants::directionLabel) + senderId + "->" + receiverId;
    return Platform::hkdfSHA256Key(secret.bytes(), salt, textBytes(info));
}

// Authenticated but not sent in the box: the receiver must rebuild the same text, or opening
// fails. Envelope "e1" of kind "alert" from A to B gives "ambenv|e1|alert|A|B". Changing the order
// or the separators breaks opening of boxes sealed the old way.
std::string associatedData(
    std::string_view envelopeId, EnvelopeKind kind, const std::string& senderId, const std::string& receiverId)
{
    std::string data(PeerCryptoConstants::associatedDataTag);
    data.append(envelopeId).append("|").append(toWire(kind));
    data.append("|").append(senderId).append("|").append(receiverId);
    return data;
}

} // namespace

PairChannel::PairChannel(const DeviceIdentity& identity, std::string localDeviceId, std::string peerDeviceId,
    std::string_view peerAgreementKey)
    : localDeviceId_(std::move(localDeviceId))
    , peerDeviceId_(std::move(peerDeviceId))
{
    const Platform::SecretKey secret = identity.agreementKey.sharedSecret(peerPublicKey(peerAgreementKey));
    const Platform::SHA256Digest salt = PairChannel::salt(localDeviceId_, peerDeviceId_);
    // Swapping the identifiers makes this device's send key the peer's receive key, as the peer
    // runs the same two lines with its own view of local and peer.
    sendKey_ = directionKey(secret, salt, localDeviceId_, peerDeviceId_);
    receiveKey_ = directionKey(secret, salt, peerDeviceId_, localDeviceId_);
}

Platform::SHA256Digest PairChannel::salt(const std::string& localDeviceId, const std::string& peerDeviceId)
{
    return pairingSalt(localDeviceId, peerDeviceId);
}

Bytes PairChannel::seal(std::span<const std::uint8_t> plaintext, std::string_view envelopeId, EnvelopeKind kind) const
{
    Bytes box(plaintext.size() + overhead);
    // The key stays the same for the life of the channel, so each box needs its own nonce; reusing
    // one under the same key would break ChaCha20-Poly1305.
    const auto nonce = Foundation::secureRandomBytes(nonceSize);
    std::copy(nonce.begin(), nonce.end(), box.begin());
    const std::span<std::uint8_t> whole(box);
    Platform::ChaChaPoly::seal(sendKey_, whole.first<nonceSize>(),
        textBytes(associatedData(envelopeId, kind, localDeviceId_, peerDeviceId_)), plaintext,
        whole.subspan(nonceSize, plaintext.size()), whole.last<tagSize>());
    return box;
}

void PairChannel::sealInPlace(Bytes& box, std::string_view envelopeId, EnvelopeKind kind) const
{
    // Callers leave room by nonceBytes while the code below works with the cipher's nonceSize; the
    // two must agree.
    static_assert(nonceBytes == nonceSize);
    if (box.size() < nonceSize)
        throw std::invalid_argument("A box starts with room for its nonce.");
    const auto nonce = Foundation::secureRandomBytes(nonceSize);
    std::copy(nonce.begin(), nonce.end(), box.begin());
    // Growing the box may move its storage, so the spans are taken only after this. With 5 bytes
    // of plaintext, 17 bytes grow to 33 and the text is 33 - 28 = 5 bytes from offset 12.
    box.resize(box.size() + tagSize);
    const std::span<std::uint8_t> whole(box);
    const auto text = whole.subspan(nonceSize, whole.size() - overhead);
    Platform::ChaChaPoly::seal(sendKey_, whole.first<nonceSize>(),
        textBytes(associatedData(envelopeId, kind, localDeviceId_, peerDeviceId_)), text, text, whole.last<tagSize>());
}

std::span<const std::uint8_t> PairChannel::openInPlace(
    std::span<std::uint8_t> box, std::string_view envelopeId, EnvelopeKind kind) const
{
    // Also keeps the subtraction below from wrapping around. A box of exactly 28 bytes passes and
    // holds an empty plaintext.
    if (box.size() < overhead)
        throw CryptoError::malformedCiphertext();
    const auto text = box.subspan(nonceSize, box.size() - overhead);
    const bool verified = Platform::ChaChaPoly::open(receiveKey_, box.first<nonceSize>(),
        textBytes(associatedData(envelopeId, kind, peerDeviceId_, localDeviceId_)), text, box.last<tagSize>(), text);
    if (!verified)
        throw CryptoError::authenticationFailed();
    // The slice points into the caller's box and is valid only while that storage is neither freed
    // nor moved.
    return text;
}

Bytes PairChannel::open(std::span<const std::uint8_t> box, std::string_view envelopeId, EnvelopeKind kind) const
{
    if (box.size() < overhead)
        throw CryptoError::malformedCiphertext();
    const std::size_t length = box.size() - overhead;
    Bytes plaintext(length);
    const bool verified = Platform::ChaChaPoly::open(receiveKey_, box.first<nonceSize>(),
        textBytes(associatedData(envelopeId, kind, peerDeviceId_, localDeviceId_)), box.subspan(nonceSize, length),
        box.last<tagSize>(), plaintext);
    if (!verified)
        throw CryptoError::authenticationFailed();
    return plaintext;
}

} // namespace AmbrelProtocol
