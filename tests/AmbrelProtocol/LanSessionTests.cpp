/*
 * Runs two LanSession ends against each other in memory, one as listener and one as dialer, with
 * no network involved. Each end is built from a pair channel, a role and both hello nonces, and
 * seals records under a rising counter that the other end checks against its receive floor. A
 * confirmation is the first record in each direction, so it has to be made before anything else is
 * sealed and verified before anything else is opened. The tests cover that handshake, replay and
 * tampering, the in-place forms, and the coding of the LanHello that carries a nonce.
 */
#include "AmbrelProtocol/LanSession.hpp"

#include "AmbrelProtocol/CryptoError.hpp"
#include "AmbrelProtocol/LanHello.hpp"
#include "ExpectCryptoError.hpp"
#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace LanSessionTests {

using namespace AmbrelProtocol;
using namespace Foundation;

namespace {

// Two paired devices that have exchanged hellos over one link.
struct Link {
    // Member order matters: the sessions below are initialized from these identities and nonces,
    // so those must be declared first.
    DeviceIdentity a = DeviceIdentity::generate();
    DeviceIdentity b = DeviceIdentity::generate();
    Bytes nonceA = LanHello::freshNonce();
    Bytes nonceB = LanHello::freshNonce();
    // Each end passes its own nonce first and the peer's second, so the two calls mirror each
    // other.
    LanSession listener{PairChannel(a, "mac-a", "mac-b", b.publicAgreementKey()), LanRole::Listener, nonceA, nonceB};
    LanSession dialer{PairChannel(b, "mac-b", "mac-a", a.publicAgreementKey()), LanRole::Dialer, nonceB, nonceA};

};

} // namespace

TEST(LanSession, ListenerAndDialerConfirmEachOtherAndExchangeRecords)
{
    Link link;
    const Bytes fromListener = link.listener.makeConfirmation();
    const Bytes fromDialer = link.dialer.makeConfirmation();
    // The confirmation is an ordinary sealed record around a text of six bytes.
    EXPECT_EQ(fromListener.size(), 6 + LanSession::overhead);
    link.dialer.verifyConfirmation(fromListener);
    link.listener.verifyConfirmation(fromDialer);

    const Bytes record = link.listener.seal(Bytes::fromString("frame"));
    // The record opens with its counter as eight bytes, highest first. It is 1 because the
    // confirmation used 0.
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(link.dialer.open(record), Bytes::fromString("frame"));
    EXPECT_EQ(link.listener.open(link.dialer.seal(Bytes::fromString("reply"))), Bytes::fromString("reply"));
    // The floor is the lowest counter still accepted. The listener has opened 0, the confirmation,
    // and 1, the reply, so it stands at 2.
    EXPECT_EQ(link.listener.receiveFloor(), 2u);
}

TEST(LanSession, InPlaceSealingAndOpeningMatchTheCopyingForms)
{
    Link link;
    // Copied before anything is sealed, so both listeners hold the same keys and counter and must
    // produce identical bytes for the same text.
    Link copy = link;
    const Bytes text = Bytes::fromString("a frame sealed where it lies");
    // In-place sealing expects room for the counter ahead of the text. The 0xee filler has to be
    // overwritten, or the comparison with the copying form fails.
    Bytes inPlace(LanSession::counterBytes, 0xee);
    inPlace.insert(inPlace.end(), text.begin(), text.end());
    link.listener.sealInPlace(inPlace);
    EXPECT_EQ(inPlace, copy.listener.seal(text));

    // Opening works inside the buffer it is given, so the altered record is a separate copy and
    // the intact one remains for the successful open.
    Bytes tampered = inPlace;
    tampered[LanSession::counterBytes] ^= 1;
    expectCryptoError([&] { (void)link.dialer.openInPlace(tampered); }, CryptoError::authenticationFailed());
    EXPECT_EQ(link.dialer.receiveFloor(), 0u);
    const auto opened = link.dialer.openInPlace(inPlace);
    EXPECT_EQ(Bytes(opened.begin(), opened.end()), text);
    // The result is a view into the record's own buffer, just past the counter, and is valid only
    // as long as that buffer is.
    EXPECT_EQ(opened.data(), inPlace.data() + LanSession::counterBytes);
    EXPECT_EQ(link.dialer.receiveFloor(), 1u);
}

TEST(LanSession, TwoListenersFailConfirmation)
{
    const DeviceIdentity a = DeviceIdentity::generate();
    const DeviceIdentity b = DeviceIdentity::generate();
    const Bytes nonceA = LanHello::freshNonce();
    const Bytes nonceB = LanHello::freshNonce();
    // Both ends claim the listener role although keys, names and nonces match, so the role alone
    // makes the confirmation fail.
    LanSession first{PairChannel(a, "mac-a", "mac-b", b.publicAgreementKey()), LanRole::Listener, nonceA, nonceB};
    LanSession second{PairChannel(b, "mac-b", "mac-a", a.publicAgreementKey()), LanRole::Listener, nonceB, nonceA};
    const Bytes confirmation = first.makeConfirmation();
    expectCryptoError([&] { second.verifyConfirmation(confirmation); }, CryptoError::authenticationFailed());
}

TEST(LanSession, RefusesReplaysAndLowerCounters)
{
    Link link;
    // Ten records with counters 0 to 9; each number in the text equals the counter of its record.
    std::vector<Bytes> records;
    for (int index = 0; index < 10; ++index)
        records.push_back(link.listener.seal(Bytes::fromString("record " + std::to_string(index))));

    // Gaps are allowed: opening 1 without 0 moves the floor to 2, and later 5 and 9 move it to 6
    // and 10.
    EXPECT_EQ(link.dialer.open(records[1]), Bytes::fromString("record 1"));
    expectCryptoError([&] { (void)link.dialer.open(records[1]); }, CryptoError::authenticationFailed());
    EXPECT_EQ(link.dialer.open(records[5]), Bytes::fromString("record 5"));
    EXPECT_EQ(link.dialer.open(records[9]), Bytes::fromString("record 9"));
    // Record 3 was never opened, but its counter is now below the floor, so it is refused just
    // like a replay.
    expectCryptoError([&] { (void)link.dialer.open(records[3]); }, CryptoError::authenticationFailed());
    EXPECT_EQ(link.dialer.receiveFloor(), 10u);
}

TEST(LanSession, RefusesShortAndAlteredRecordsWithoutMovingTheFloor)
{
    Link link;
    // An empty text still takes 24 bytes, the smallest possible record. One byte less cannot be a
    // record at all, hence the malformed error instead of a failed authentication.
    const Bytes empty = link.listener.seal(Bytes{});
    EXPECT_EQ(empty.size(), 24u);
    expectCryptoError([&] { (void)link.dialer.open(Bytes(empty.begin(), empty.end() - 1)); },
        CryptoError::malformedCiphertext());

    Bytes forged = link.listener.seal(Bytes::fromString("x"));
    forged[0] = 0x7f; // A far higher counter: it feeds the nonce, so the tag no longer verifies.
    expectCryptoError([&] { (void)link.dialer.open(forged); }, CryptoError::authenticationFailed());
    // Had the floor followed the forged counter, later genuine records would be refused as too
    // low.
    EXPECT_EQ(link.dialer.receiveFloor(), 0u);

    Bytes alteredBody = link.listener.seal(Bytes::fromString("y"));
    // Byte 8 is the first one after the counter, so here the sealed text is altered and the
    // counter is left intact.
    alteredBody[8] ^= 0x01;
    expectCryptoError([&] { (void)link.dialer.open(alteredBody); }, CryptoError::authenticationFailed());
    EXPECT_EQ(link.dialer.receiveFloor(), 0u);

    // This record has counter 0 and still opens after the refusals above, which confirms that they
    // left the floor alone.
    EXPECT_EQ(link.dialer.open(empty), Bytes{});
    // A record turned back towards its sender is refused: the direction is bound in.
    expectCryptoError([&] { (void)link.listener.open(link.listener.seal(Bytes{})); },
        CryptoError::authenticationFailed());
}

TEST(LanSession, ChecksTheConfirmationStrictly)
{
    {
        Link link;
        // The confirmation takes counter 0 and the early record counter 1. Opening the early one
        // first lifts the floor to 2, so the confirmation arrives too late.
        const Bytes confirmation = link.listener.makeConfirmation();
        (void)link.dialer.open(link.listener.seal(Bytes::fromString("early")));
        expectCryptoError([&] { link.dialer.verifyConfirmation(confirmation); }, CryptoError::authenticationFailed());
    }
    {
        Link link;
        const Bytes ordinary = link.listener.seal(Bytes::fromString("hello!")); // Counter 0, wrong text.
        expectCryptoError([&] { link.dialer.verifyConfirmation(ordinary); }, CryptoError::authenticationFailed());
    }
    {
        Link link;
        (void)link.listener.seal(Bytes::fromString("first"));
        // Counter 0 is already spent, so no valid confirmation can be made any more. This is
        // misuse by the caller, hence std::logic_error and not a CryptoError.
        EXPECT_THROW((void)link.listener.makeConfirmation(), std::logic_error);
    }
}

TEST(LanSession, NeedsNoncesOfExactly32Bytes)
{
    const DeviceIdentity a = DeviceIdentity::generate();
    const PairChannel channel(a, "mac-a", "mac-b", DeviceIdentity::generate().publicAgreementKey());
    // One byte short, one byte long and empty, tried for each nonce position while the other holds
    // a proper 32 bytes.
    for (std::size_t size : {31u, 33u, 0u}) {
        SCOPED_TRACE(size);
        expectCryptoError([&] { LanSession(channel, LanRole::Dialer, Bytes(size, 1), Bytes(32, 2)); },
            CryptoError::malformedCiphertext());
        expectCryptoError([&] { LanSession(channel, LanRole::Dialer, Bytes(32, 1), Bytes(size, 2)); },
            CryptoError::malformedCiphertext());
    }
}

TEST(LanHello, CarriesItsNonceAsBase64URL)
{
    const Bytes nonce = LanHello::freshNonce();
    ASSERT_EQ(nonce.size(), 32u);
    const LanHello hello = LanHello::make("mac-a", nonce);
    EXPECT_EQ(hello.v, 1);
    // 32 bytes are 256 bits, which at 6 bits a character need 43 characters; padding would have
    // made it 44.
    EXPECT_EQ(hello.nonce.size(), 43u);
    EXPECT_EQ(hello.nonce.find('='), std::string::npos);
    EXPECT_EQ(hello.nonceData(), nonce);
    EXPECT_EQ(
        decodeJSON<LanHello>(Foundation::encodeDocument(hello, Foundation::DateForm::SecondsSince2001).dump()), hello);
    // Text that does not decode gives an absent nonce rather than an exception, so callers have to
    // check for it.
    EXPECT_EQ((LanHello{1, "mac-a", "not base64!"}.nonceData()), std::nullopt);
}

TEST(LanHello, RejectsMissingOrMistypedKeys)
{
    // Each row spoils one key: the first three leave one out, the last three give it the wrong
    // type. The version as the string "1" is not converted.
    const char* cases[] = {
        R"({"id":"a","nonce":"AA"})",
        R"({"v":1,"nonce":"AA"})",
        R"({"v":1,"id":"a"})",
        R"({"v":"1","id":"a","nonce":"AA"})",
        R"({"v":1,"id":7,"nonce":"AA"})",
        R"({"v":1,"id":"a","nonce":null})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decodeJSON<LanHello>(text), DecodeError);
    }
}

} // namespace LanSessionTests
