/*
 * An alert is sealed by the host's channel into base64url text and opened by the phone's channel
 * under the same envelope id. The tests separate three kinds of failure: text that cannot be a box
 * gives malformed ciphertext, a wrong id, kind or side fails authentication, and a sound box
 * without a full alert gives a DecodeError.
 */
#include "AmbrelProtocol/PayloadCodec.hpp"

#include "AmbrelProtocol/CryptoError.hpp"
#include "ExpectCryptoError.hpp"
#include "Foundation/Base64URL.hpp"
#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>

namespace PayloadCodecAlertTests {

using namespace AmbrelProtocol;
using namespace Foundation;

namespace {

// The identities come first because the channels below read their public keys while being
// initialised.
struct AlertPairing {
    DeviceIdentity host = DeviceIdentity::generate();
    DeviceIdentity phone = DeviceIdentity::generate();
    PairChannel toPhone{host, "host", "phone", phone.publicAgreementKey()};
    PairChannel fromHost{phone, "phone", "host", host.publicAgreementKey()};
    AlertContent alert{"Approve edit?", "Write to src/a/b.txt", "session-1", "approval-1", "allow", std::nullopt};
};

} // namespace

TEST(PayloadCodecAlert, SealsForThePeerAndOpensThere)
{
    const AlertPairing pairing;
    const std::string sealed = PayloadCodec::sealAlert(pairing.alert, pairing.toPhone, "envelope-1");
    // These characters belong to standard base64 and its padding, so finding none shows the URL
    // form.
    EXPECT_EQ(sealed.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(PayloadCodec::openAlert(sealed, pairing.fromHost, "envelope-1"), pairing.alert);

    // Sealed under the kind "alert": the same box does not open as any other kind.
    const auto box = Base64URL::decode(sealed);
    ASSERT_TRUE(box);
    expectCryptoError([&] { (void)pairing.fromHost.open(*box, "envelope-1", EnvelopeKind::Event); },
        CryptoError::authenticationFailed());
    EXPECT_NO_THROW((void)pairing.fromHost.open(*box, "envelope-1", EnvelopeKind::Alert));
}

TEST(PayloadCodecAlert, RefusesWhatDoesNotOpen)
{
    const AlertPairing pairing;
    const std::string sealed = PayloadCodec::sealAlert(pairing.alert, pairing.toPhone, "envelope-1");
    expectCryptoError([&] { (void)PayloadCodec::openAlert(sealed, pairing.fromHost, "envelope-2"); },
        CryptoError::authenticationFailed());
    // The sealing side cannot open its own alert, since its receive key differs from its send key.
    expectCryptoError([&] { (void)PayloadCodec::openAlert(sealed, pairing.toPhone, "envelope-1"); },
        CryptoError::authenticationFailed());
    // Five characters can never be whole base64: four give three bytes, and the 6 bits left over
    // are too few for another. The other two hold characters outside the alphabet.
    for (const char* text : {"not base64!", "AAAAA", "AA AA"}) {
        SCOPED_TRACE(text);
        expectCryptoError([&] { (void)PayloadCodec::openAlert(text, pairing.fromHost, "envelope-1"); },
            CryptoError::malformedCiphertext());
    }
    // Base64URL of fewer bytes than a nonce and a tag.
    expectCryptoError([&] { (void)PayloadCodec::openAlert(Base64URL::encode(Bytes(27, 1)), pairing.fromHost, "e"); },
        CryptoError::malformedCiphertext());

    // A box that opens but holds no alert fails in the reader.
    const Bytes notAnAlert = pairing.toPhone.seal(Bytes::fromString("{\"title\":\"t\"}"), "e", EnvelopeKind::Alert);
    // Id and kind match here, so the box itself opens; the JSON has a title but lacks the alert's
    // other members.
    EXPECT_THROW((void)PayloadCodec::openAlert(Base64URL::encode(notAnAlert), pairing.fromHost, "e"), DecodeError);
}

} // namespace PayloadCodecAlertTests
