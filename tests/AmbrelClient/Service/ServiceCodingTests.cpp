/*
 * Pins down the JSON form of the service's records, dates above all. Small offers built from text
 * test which dates can be read, what an error reports and how a date is written. Whole records,
 * from fixtures or filled in by hand, are then encoded and decoded again and must compare equal,
 * with and without their optional fields.
 */
#include "AmbrelClient/Service/ServiceCoding.hpp"

#include "AmbrelClient/Service/AuthResponse.hpp"
#include "AmbrelClient/Service/DeviceRegistration.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelClient/Service/PairingOffer.hpp"
#include "AmbrelClient/Service/Tokens.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace ServiceCodingTests {

using namespace AmbrelClient;
using Foundation::Date;
using Foundation::DecodeError;

namespace {

std::string offerWithExpiry(const std::string& expiresAt)
{
    // The date goes in as raw JSON, so callers bring their own quotes; that also lets a test pass
    // a bare number.
    return R"({"offerToken":"tok","expiresAt":)" + expiresAt + "}";
}

} // namespace

TEST(ServiceDates, ReadWithOrWithoutAFractionAndWithOffsets)
{
    // 1738311330 seconds is 2025-01-31 08:15:30 UTC, and the extra 250 ms stand for the fraction
    // ".250".
    const Date halfPast = Date::fromMillisecondsSince1970(1738311330250);
    const Date whole = Date::fromMillisecondsSince1970(1738311330000);
    EXPECT_EQ(serviceDecode<PairingOffer>(offerWithExpiry(R"("2025-01-31T08:15:30.250Z")")).expiresAt, halfPast);
    EXPECT_EQ(serviceDecode<PairingOffer>(offerWithExpiry(R"("2025-01-31T08:15:30Z")")).expiresAt, whole);
    // 10:15:30 at two hours ahead of UTC is 08:15:30Z, the same instant as the line above.
    EXPECT_EQ(serviceDecode<PairingOffer>(offerWithExpiry(R"("2025-01-31T10:15:30+02:00")")).expiresAt, whole);
}

TEST(ServiceDates, ARecordWithAnUnreadableDateFailsNamingTheText)
{
    // The first text has a space where the "T" belongs, the second has no time at all.
    for (const char* text : {"2025-01-31 08:15:30Z", "2025-01-31"}) {
        SCOPED_TRACE(text);
        try {
            serviceDecode<PairingOffer>(offerWithExpiry('"' + std::string(text) + '"'));
            // Reached only when decoding did not throw; without it, a date wrongly accepted would
            // let the test pass.
            ADD_FAILURE() << "read";
        } catch (const DecodeError& error) {
            EXPECT_EQ(error.path(), "expiresAt");
            EXPECT_EQ(error.message(), "Bad date " + std::string(text));
        }
    }
    try {
        serviceDecode<PairingOffer>(offerWithExpiry("1738311330"));
        ADD_FAILURE() << "a number read as a date";
    } catch (const DecodeError& error) {
        // A number fails on its type before any date is parsed, hence a different message from the
        // one above.
        EXPECT_EQ(error.message(), "Expected a string but found a number.");
    }
}

TEST(ServiceDates, WriteUTCWithThreeFractionDigits)
{
    const PairingOffer offer{"tok", std::nullopt, *Date::fromRFC3339("2025-01-31T10:15:30+02:00")};
    // The exact text is compared: the offset is turned into UTC, a whole second still gets ".000",
    // the unset field is left out, and keys come in alphabetical order.
    EXPECT_EQ(serviceEncode(offer), R"({"expiresAt":"2025-01-31T08:15:30.000Z","offerToken":"tok"})");
}

TEST(ServiceRecords, FixturesReadAndWriteBackTheSameRecords)
{
    const auto auth
        = serviceDecode<AuthResponse>(TestSupport::readFile(TestSupport::fixturePath("service/auth-response.json")));
    EXPECT_EQ(auth.user.createdAt, Date::fromMillisecondsSince1970(1738311330000));
    EXPECT_FALSE(auth.user.canUsePassword());
    EXPECT_EQ(auth.device.macRole, AmbrelProtocol::MacRole::Proxy);
    EXPECT_EQ(auth.device.lastSeenAt, Date::fromMillisecondsSince1970(1738400400500));
    EXPECT_EQ(auth.tokens.refreshToken, "rt.9f8e7d");
    // Records are compared rather than text, so the layout of the fixture file plays no part.
    EXPECT_EQ(serviceDecode<AuthResponse>(serviceEncode(auth)), auth);

    const auto pairing
        = serviceDecode<Pairing>(TestSupport::readFile(TestSupport::fixturePath("service/pairing.json")));
    EXPECT_EQ(pairing.status, PairingStatus::Active);
    EXPECT_EQ(pairing.ios.kind, DeviceKind::IOS);
    EXPECT_FALSE(pairing.ios.lastSeenAt);
    EXPECT_EQ(serviceDecode<Pairing>(serviceEncode(pairing)), pairing);
}

TEST(ServiceRecords, RoundTripWithEveryFieldAndWithNoOptionalOne)
{
    const Date at = Date::fromMillisecondsSince1970(1738311330250);
    const DeviceRegistration full{"inst-1", DeviceKind::Mac, "Studio", "Mac14,13", "14.5", "1.8.0", "agree", "sign",
        AmbrelProtocol::MacRole::Client};
    DeviceRegistration bare = full;
    bare.macRole.reset();
    EXPECT_EQ(serviceDecode<DeviceRegistration>(serviceEncode(full)), full);
    EXPECT_EQ(serviceDecode<DeviceRegistration>(serviceEncode(bare)), bare);
    // The round trip alone could not tell a missing key from one written as null, so the text is
    // checked too.
    EXPECT_FALSE(nlohmann::json::parse(serviceEncode(bare)).contains("macRole"));

    const User user{"u", "a@example.com", "Ada", at, true, false, true, "fox"};
    const User bareUser{"u", "a@example.com", std::nullopt, at, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(serviceDecode<User>(serviceEncode(user)), user);
    EXPECT_EQ(serviceDecode<User>(serviceEncode(bareUser)), bareUser);
    // Only the id, the email and the creation date are set, which makes three keys.
    EXPECT_EQ(nlohmann::json::parse(serviceEncode(bareUser)).size(), 3u);

    // The refresh token's date lies 2,592,000,000 ms after the access token's, exactly 30 days, so
    // swapping the two dates would be noticed.
    const Tokens tokens{"at", at, "rt", Date::fromMillisecondsSince1970(1740903330250)};
    EXPECT_EQ(serviceDecode<Tokens>(serviceEncode(tokens)), tokens);
    const PairingOffer offer{"tok", "482-913", at};
    EXPECT_EQ(serviceDecode<PairingOffer>(serviceEncode(offer)), offer);
}

} // namespace ServiceCodingTests
