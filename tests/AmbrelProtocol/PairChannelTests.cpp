/*
 * A box sealed by one device's channel must open on its peer's channel, and only with the same
 * envelope id, kind and direction. The main test follows a request through JSON, sealing, framing,
 * decoding and opening, then changes one of these at a time. The others cover restoring keys, box
 * size, altered bits, sealing inside a caller's buffer and peer keys that cannot be used.
 */
#include "AmbrelProtocol/PairChannel.hpp"

#include "AmbrelProtocol/CryptoError.hpp"
#include "AmbrelProtocol/EnvelopeFrame.hpp"
#include "AmbrelProtocol/PeerCryptoConstants.hpp"
#include "AmbrelProtocol/RPCRequest.hpp"
#include "ExpectCryptoError.hpp"
#include "Foundation/Base64URL.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/CryptoLibraryError.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace PairChannelTests {

using namespace AmbrelProtocol;
using namespace Foundation;

namespace {

// Members are initialised in declaration order, so the identities must stay above the channels
// that read their public keys. The names are mirrored: each side gives its own first and its
// peer's second.
struct PairedDevices {
    DeviceIdentity a = DeviceIdentity::generate();
    DeviceIdentity b = DeviceIdentity::generate();
    PairChannel aToB{a, "device-a", "device-b", b.publicAgreementKey()};
    PairChannel bToA{b, "device-b", "device-a", a.publicAgreementKey()};
};

} // namespace

TEST(DeviceIdentity, PublishesAndRestoresItsKeys)
{
    const DeviceIdentity identity = DeviceIdentity::generate();
    // 32 raw bytes are 256 bits, which take 43 base64url characters of 6 bits when no padding is
    // added.
    EXPECT_EQ(identity.publicAgreementKey().size(), 43u);
    EXPECT_EQ(identity.publicSigningKey().size(), 43u);
    EXPECT_NE(identity.publicAgreementKey(), identity.publicSigningKey());

    const DeviceIdentity restored
        = DeviceIdentity::fromRaw(identity.agreementKey.raw().bytes(), identity.signingKey.raw().bytes());
    EXPECT_EQ(restored.publicAgreementKey(), identity.publicAgreementKey());
    EXPECT_EQ(restored.publicSigningKey(), identity.publicSigningKey());
    // One argument is wrong in each call, a single byte away from 32, so each length check is
    // proved by itself.
    EXPECT_THROW(DeviceIdentity::fromRaw(Bytes(31, 1), identity.signingKey.raw().bytes()), Platform::CryptoLibraryError);
    EXPECT_THROW(DeviceIdentity::fromRaw(identity.agreementKey.raw().bytes(), Bytes(33, 1)), Platform::CryptoLibraryError);
}

TEST(PairChannel, BothSidesDeriveMirroredKeys)
{
    const PairedDevices devices;
    EXPECT_EQ(devices.aToB.sendKey(), devices.bToA.receiveKey());
    EXPECT_EQ(devices.aToB.receiveKey(), devices.bToA.sendKey());
    // The two directions must not share a key, or a device could open its own boxes as if its peer
    // had sent them.
    EXPECT_FALSE(devices.aToB.sendKey() == devices.aToB.receiveKey());

    // Swapping the identifiers keeps the salt, so the same two keys come out, exchanged.
    const PairChannel swapped{devices.a, "device-b", "device-a", devices.b.publicAgreementKey()};
    EXPECT_EQ(swapped.sendKey(), devices.aToB.receiveKey());
    EXPECT_EQ(swapped.receiveKey(), devices.aToB.sendKey());
}

TEST(PairChannel, ARequestSealedFramedAndOpenedArrivesEqual)
{
    const PairedDevices devices;
    const RPCRequest request{"request-1", RPCMethod::HostInfo,
        JSONValue::object({{"path", JSONValue("/tmp/a b")}, {"count", JSONValue(3)}})};
    const std::string json = Foundation::encodeDocument(request, Foundation::DateForm::SecondsSince2001).dump();

    EnvelopeHeader header;
    header.id = "envelope-7";
    header.to = "device-b";
    header.kind = EnvelopeKind::RPC;
    // The id and kind are bound into the seal as well as sent in the header, so both must be final
    // before sealing.
    const EnvelopeFrame frame{header, devices.aToB.seal(textBytes(json), header.id, header.kind)};
    EXPECT_EQ(frame.body.size(), json.size() + PairChannel::overhead);

    const EnvelopeFrame received = EnvelopeFrame::decode(frame.encoded());
    // The receiver takes id and kind from the decoded header, so this also shows that framing
    // hands both over unchanged.
    const Bytes opened = devices.bToA.open(received.body, received.header.id, received.header.kind);
    EXPECT_EQ(decodeJSON<RPCRequest>(opened.toString()), request);

    // The next three calls change one thing each: the kind, the id, then the side that opens.
    expectCryptoError([&] { (void)devices.bToA.open(received.body, header.id, EnvelopeKind::Event); },
        CryptoError::authenticationFailed());
    expectCryptoError([&] { (void)devices.bToA.open(received.body, "envelope-8", header.kind); },
        CryptoError::authenticationFailed());
    expectCryptoError([&] { (void)devices.aToB.open(received.body, header.id, header.kind); },
        CryptoError::authenticationFailed());
    // A failed open leaves the channel usable.
    EXPECT_EQ(devices.bToA.open(received.body, header.id, header.kind), opened);
}

TEST(PairChannel, SealsFreshBoxesOfFixedOverhead)
{
    const PairedDevices devices;
    const Bytes plaintext = Bytes::fromString("hello");
    const Bytes first = devices.aToB.seal(plaintext, "e", EnvelopeKind::Event);
    const Bytes second = devices.aToB.seal(plaintext, "e", EnvelopeKind::Event);
    // Same key, text, id and kind, yet different bytes: this takes a new nonce for every box.
    EXPECT_NE(first, second);
    EXPECT_EQ(devices.bToA.open(first, "e", EnvelopeKind::Event), plaintext);
    EXPECT_EQ(devices.bToA.open(second, "e", EnvelopeKind::Event), plaintext);

    const Bytes empty = devices.aToB.seal(Bytes{}, "e", EnvelopeKind::Stream);
    // With no text the box is just nonce and tag, 28 bytes. One byte less is reported as malformed
    // ciphertext, not as failed authentication.
    EXPECT_EQ(empty.size(), 28u);
    EXPECT_EQ(devices.bToA.open(empty, "e", EnvelopeKind::Stream), Bytes{});
    expectCryptoError([&] { (void)devices.bToA.open(Bytes(27, 0), "e", EnvelopeKind::Stream); },
        CryptoError::malformedCiphertext());
}

TEST(PairChannel, RefusesABoxWithAnyBitFlipped)
{
    const PairedDevices devices;
    const Bytes box = devices.aToB.seal(Bytes::fromString("abc"), "e", EnvelopeKind::Alert);
    // Three bytes of text make a box of 31 bytes, so 248 bits are tried across nonce, ciphertext
    // and tag. Bit 10, for example, is mask 4 in byte 1.
    for (std::size_t bit = 0; bit < box.size() * 8; ++bit) {
        SCOPED_TRACE(bit);
        Bytes altered = box;
        altered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        expectCryptoError([&] { (void)devices.bToA.open(altered, "e", EnvelopeKind::Alert); },
            CryptoError::authenticationFailed());
    }
}

TEST(PairChannel, InPlaceBoxesOpenLikeCopiedOnes)
{
    const PairedDevices devices;
    const Bytes text = Bytes::fromString("a stream frame sealed where it lies");
    // The caller leaves room for the nonce in front of the text; sealInPlace adds the tag's bytes
    // at the end itself.
    Bytes inPlace(PairChannel::nonceBytes, 0);
    inPlace.insert(inPlace.end(), text.begin(), text.end());
    devices.aToB.sealInPlace(inPlace, "e", EnvelopeKind::Stream);
    ASSERT_EQ(inPlace.size(), text.size() + PairChannel::overhead);
    EXPECT_EQ(devices.bToA.open(inPlace, "e", EnvelopeKind::Stream), text);
    EXPECT_THROW(devices.bToA.open(inPlace, "f", EnvelopeKind::Stream), CryptoError);

    Bytes copied = devices.aToB.seal(text, "e", EnvelopeKind::Stream);
    // The result is a view into the buffer just past the nonce, not a copy, so the buffer must
    // outlive it.
    const auto opened = devices.bToA.openInPlace(copied, "e", EnvelopeKind::Stream);
    EXPECT_EQ(Bytes(opened.begin(), opened.end()), text);
    EXPECT_EQ(opened.data(), copied.data() + PairChannel::nonceBytes);
    Bytes tooShort(PairChannel::overhead - 1, 0);
    EXPECT_THROW(devices.bToA.openInPlace(tooShort, "e", EnvelopeKind::Stream), CryptoError);
}

TEST(PairChannel, RefusesInvalidPeerKeys)
{
    const DeviceIdentity identity = DeviceIdentity::generate();
    // The first two decode but are one byte short and one byte long; the third holds spaces, which
    // base64url has no place for.
    const std::string cases[] = {
        Base64URL::encode(Bytes(31, 7)),
        Base64URL::encode(Bytes(33, 7)),
        "not a key",
        "",
    };
    for (const std::string& key : cases) {
        SCOPED_TRACE(key);
        expectCryptoError([&] { PairChannel(identity, "a", "b", key); }, CryptoError::invalidPublicKey());
    }
    // A well-formed key of small order fails in the agreement itself, with the library's error.
    EXPECT_THROW(PairChannel(identity, "a", "b", Base64URL::encode(Bytes(32, 0))), Platform::CryptoLibraryError);
}

} // namespace PairChannelTests
