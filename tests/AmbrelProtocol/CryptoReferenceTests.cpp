// Our pair channel, comparison code and LAN records against an independent reference
// (tests/fixtures/crypto_reference.py), so that one misreading cannot hide on both ends.
#include "AmbrelProtocol/CryptoError.hpp"
#include "AmbrelProtocol/LanHello.hpp"
#include "AmbrelProtocol/LanSession.hpp"
#include "AmbrelProtocol/PairChannel.hpp"
#include "AmbrelProtocol/SAS.hpp"
#include "Foundation/Base64URL.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace CryptoReferenceTests {

using namespace AmbrelProtocol;
using namespace Foundation;

namespace {

// Starts a new Python process for each call, passing the request as JSON on standard input and
// parsing the reply from standard output. The exit check does not stop the function, so after a
// failed run the parse is still attempted and throws if the output is not JSON; both output
// streams are in the recorded failure by then.
nlohmann::json runReference(const nlohmann::json& request)
{
    Platform::ProcessRunRequest run;
    run.executable = "/usr/bin/python3";
    run.arguments = {TestSupport::fixturePath("crypto_reference.py").string()};
    run.standardInput = request.dump();
    const Platform::ProcessRunResult result = Platform::runProcessToCompletion(std::move(run));
    EXPECT_TRUE(result.exit && result.exit->succeeded()) << result.standardOutput << result.standardError;
    return nlohmann::json::parse(result.standardOutput);
}

// Members initialise in declaration order, and channel is built from ours and theirs, so it must
// stay declared after both.
struct Devices {
    DeviceIdentity ours = DeviceIdentity::generate();
    DeviceIdentity theirs = DeviceIdentity::generate();
    PairChannel channel{ours, "mac-ours", "phone-theirs", theirs.publicAgreementKey()};

    // The reference's view of the same pairing, from the other device.
    nlohmann::json theirSide(const char* op) const
    {
        // Everything is mirrored against the channel above: their private key with our public key,
        // and the two ids swapped. If only one of them were swapped, the script would describe a
        // different pairing.
        return {{"op", op}, {"ownPrivate", Base64URL::encode(theirs.agreementKey.raw().bytes())},
            {"peerPublic", ours.publicAgreementKey()}, {"ownId", "phone-theirs"}, {"peerId", "mac-ours"}};
    }
};

} // namespace

TEST(CryptoReference, OpensOurBoxesAndSealsBoxesWeOpen)
{
    const Devices devices;
    const Bytes plaintext = Bytes::fromString("{\"t\":\"req\"}");
    nlohmann::json open = devices.theirSide("pairOpen");
    open["envelopeId"] = "6f1c2a9e-envelope";
    open["kind"] = "rpc";
    // The envelope id and kind passed to seal must match the ones in the request, with "rpc" as
    // the wire word for EnvelopeKind::RPC.
    open["box"] = Base64URL::encode(devices.channel.seal(plaintext, "6f1c2a9e-envelope", EnvelopeKind::RPC));
    EXPECT_EQ(Base64URL::decode(runReference(open).at("plaintext").get<std::string>()), plaintext);

    nlohmann::json seal = devices.theirSide("pairSeal");
    seal["envelopeId"] = "e-2";
    seal["kind"] = "alert";
    seal["plaintext"] = Base64URL::encode(plaintext);
    const auto box = Base64URL::decode(runReference(seal).at("box").get<std::string>());
    // Stops the test here because the optional is dereferenced below.
    ASSERT_TRUE(box);
    EXPECT_EQ(devices.channel.open(*box, "e-2", EnvelopeKind::Alert), plaintext);
    // Box and id are the same as in the successful open; only the kind differs. This shows that
    // the kind is bound into the box, so an alert cannot be opened as an event.
    EXPECT_THROW((void)devices.channel.open(*box, "e-2", EnvelopeKind::Event), CryptoError);
}

TEST(CryptoReference, AgreesOnTheComparisonCode)
{
    const std::string mac = DeviceIdentity::generate().publicAgreementKey();
    const std::string phone = DeviceIdentity::generate().publicAgreementKey();
    // The second pair has a Mac key that is not valid Base64URL, so both implementations must also
    // agree on the code they derive from malformed key text.
    for (const auto& [macKey, phoneKey] : {std::pair{mac, phone}, std::pair{std::string("not base64"), phone}}) {
        const auto answer = runReference({{"op", "sas"}, {"mac", macKey}, {"ios", phoneKey}, {"pairingId", "pair-9"}});
        EXPECT_EQ(answer.at("code"), SAS::code(macKey, phoneKey, "pair-9"));
    }
}

TEST(CryptoReference, AgreesOnLanRecords)
{
    const Devices devices;
    const Bytes ourNonce = LanHello::freshNonce();
    const Bytes theirNonce = LanHello::freshNonce();
    // We dial, so the reference has to take the listener role, and what is our own nonce here is
    // the peer nonce there.
    LanSession session(devices.channel, LanRole::Dialer, ourNonce, theirNonce);
    const Bytes confirmation = session.makeConfirmation();

    nlohmann::json open = devices.theirSide("lanOpen");
    open["role"] = "listener";
    open["ownNonce"] = Base64URL::encode(theirNonce);
    open["peerNonce"] = Base64URL::encode(ourNonce);
    open["record"] = Base64URL::encode(confirmation);
    const auto opened = runReference(open);
    // The confirmation is the first record this session seals, so it carries counter 0.
    EXPECT_EQ(opened.at("counter"), 0);
    EXPECT_EQ(Base64URL::decode(opened.at("plaintext").get<std::string>()), Bytes::fromString("lan-ok"));

    // The copy keeps the listener's role, keys and nonces, so the reference now seals in the
    // opposite direction within the same session.
    nlohmann::json seal = open;
    seal["op"] = "lanSeal";
    seal["counter"] = 0;
    seal["plaintext"] = Base64URL::encode(Bytes::fromString("lan-ok"));
    const auto theirConfirmation = Base64URL::decode(runReference(seal).at("record").get<std::string>());
    ASSERT_TRUE(theirConfirmation);
    // No result is asserted, so at this point only an exception can fail the test. The
    // confirmation is checked before the session opens a data record.
    session.verifyConfirmation(*theirConfirmation);

    // Jumping from counter 0 to 4 shows that gaps are accepted. The floor then moves to one past
    // the opened record, 4 + 1 = 5.
    seal["counter"] = 4;
    seal["plaintext"] = Base64URL::encode(Bytes::fromString("frame"));
    const auto record = Base64URL::decode(runReference(seal).at("record").get<std::string>());
    ASSERT_TRUE(record);
    EXPECT_EQ(session.open(*record), Bytes::fromString("frame"));
    EXPECT_EQ(session.receiveFloor(), 5u);
}

} // namespace CryptoReferenceTests
