/*
 * Checks how a pairing of a Mac and an iOS device is decoded and what is worked out from its two
 * sides: the peer, the confirmations and the comparison code. Each test decodes the same JSON
 * fixture afresh, so changes made in one don't reach another.
 */
#include "AmbrelClient/Service/Pairing.hpp"

#include "AmbrelClient/Service/ServiceCoding.hpp"
#include "AmbrelProtocol/DeviceIdentity.hpp"
#include "AmbrelProtocol/SAS.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace PairingTests {

using namespace AmbrelClient;
using Foundation::DecodeError;

namespace {

nlohmann::json pairingFixture()
{
    return nlohmann::json::parse(TestSupport::readFile(TestSupport::fixturePath("service/pairing.json")));
}

} // namespace

TEST(PairingCoding, AnUnknownStatusOrUnreadableSideFailsTheRecordAndAListHoldingIt)
{
    const nlohmann::json good = pairingFixture();
    for (const char* pointer : {"/status", "/ios/kind", "/mac/macRole"}) {
        SCOPED_TRACE(pointer);
        nlohmann::json broken = good;
        // "later" is a valid value for none of the three fields, so one replacement serves them
        // all.
        broken[nlohmann::json::json_pointer(pointer)] = "later";
        EXPECT_THROW(serviceDecode<Pairing>(broken.dump()), DecodeError);
        EXPECT_THROW(serviceDecode<std::vector<Pairing>>(nlohmann::json::array({good, broken}).dump()), DecodeError);
    }
    // Two good records decode, which shows that the failures above come from the broken one and
    // not from the list.
    EXPECT_EQ(serviceDecode<std::vector<Pairing>>(nlohmann::json::array({good, good}).dump()).size(), 2u);
}

TEST(PairingSides, PeerIsTheJoiningDeviceOnlyForTheMacsId)
{
    const auto pairing = serviceDecode<Pairing>(pairingFixture().dump());
    EXPECT_EQ(pairing.peer("dev_mac_1").id, "dev_phone_9");
    EXPECT_EQ(pairing.peer("dev_phone_9").id, "dev_mac_1");
    // Any id other than the Mac's, even an unknown one or one differing only in case, gets the Mac
    // as its peer.
    EXPECT_EQ(pairing.peer("dev_somewhere_else").id, "dev_mac_1");
    EXPECT_EQ(pairing.peer("DEV_MAC_1").id, "dev_mac_1");

    EXPECT_TRUE(pairing.confirmed(DeviceKind::Mac));
    EXPECT_FALSE(pairing.confirmed(DeviceKind::IOS));
}

TEST(PairingSides, ComparisonCodeIsTheSASOfBothKeysAndTheId)
{
    auto pairing = serviceDecode<Pairing>(pairingFixture().dump());
    pairing.mac.agreementKey = AmbrelProtocol::DeviceIdentity::generate().publicAgreementKey();
    pairing.ios.agreementKey = AmbrelProtocol::DeviceIdentity::generate().publicAgreementKey();
    const std::string code = pairing.sasCode();
    // Order matters: the Mac's key, the iOS device's key, then the pairing's id.
    EXPECT_EQ(code, AmbrelProtocol::SAS::code(pairing.mac.agreementKey, pairing.ios.agreementKey, pairing.id));
    EXPECT_EQ(code.size(), 4u);
}

} // namespace PairingTests
