/*
 * Feeds JSON texts to ControlFrame::parse and compares each result with an expected frame or with
 * nothing. The helpers build input texts and expected frames, and one table-driven test runs them
 * all through the same checks. The cases pin down where parsing falls back to a default, where it
 * keeps an unrecognised type by name, and where it gives up on the whole frame.
 */
#include "AmbrelClient/Relay/Frames/ControlFrame.hpp"

#include "AmbrelClient/Service/ServiceCoding.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace ControlFrameTests {

using namespace AmbrelClient;
using Foundation::Date;

namespace {

// Reads and parses the file on each call, so a caller can alter its own copy without affecting
// other cases.
nlohmann::json pairingFixture()
{
    return nlohmann::json::parse(TestSupport::readFile(TestSupport::fixturePath("service/pairing.json")));
}

// Each inner pair starts with a string, so the braces build a JSON object, not an array.
std::string pairingUpdated(const nlohmann::json& pairing)
{
    return nlohmann::json{{"type", "pairing.updated"}, {"pairing", pairing}}.dump();
}

// The limit is spliced in as raw JSON, so a case can pass a form such as 1e30 or a quoted string.
// The argument must itself be a valid JSON value.
std::string helloWithLimit(const char* limit)
{
    return std::string(R"({"type":"hello","deviceId":"d","userId":"u","maxEnvelopeBytes":)") + limit + "}";
}

// The ids must stay equal to those written in helloWithLimit, or every limit case fails.
ControlFrame hello(std::int64_t limit)
{
    return ControlFrame{ControlFrame::Hello{"d", "u", limit}};
}

} // namespace

// A missing or mistyped scalar falls back: strings to empty, online to false, lastSeenAt and
// reason to nullopt. A missing or non-string type, or a pairing that can't be decoded, yields no
// frame.
TEST(ControlFrameParse, ReadsEachTypeLenientlyOrYieldsNothing)
{
    // Each copy has a single defect, so a rejection can be traced to that member alone.
    nlohmann::json withoutMac = pairingFixture();
    withoutMac.erase("mac");
    nlohmann::json laterStatus = pairingFixture();
    laterStatus["status"] = "later";

    struct Case {
        const char* name;
        std::string text;
        std::optional<ControlFrame> expected; // std::nullopt: yields nothing.
    };
    // Limits are cut to whole numbers and held within 1 to 8388608: 1048576.9 gives 1048576, -5
    // gives 1 and 1e30 gives 8388608. A limit that isn't a number gives 4194304. The expected
    // pairing comes from serviceDecode, so that case checks agreement with that decoder, not
    // separate field values.
    const Case cases[] = {
        {"not JSON", "hello", std::nullopt},
        {"empty array", "[]", std::nullopt},
        {"empty object", "{}", std::nullopt},
        {"type a number", R"({"type":5})", std::nullopt},
        {"no type", R"({"deviceId":"d"})", std::nullopt},
        {"type in capitals", R"({"type":"Hello"})", ControlFrame{ControlFrame::Unknown{"Hello"}}},
        {"type unknown", R"({"type":"relay.moved","to":"x"})", ControlFrame{ControlFrame::Unknown{"relay.moved"}}},
        {"hello bare", R"({"type":"hello"})", ControlFrame{ControlFrame::Hello{"", "", 4194304}}},
        {"hello of other types", R"({"type":"hello","deviceId":null,"userId":7,"maxEnvelopeBytes":null})",
         ControlFrame{ControlFrame::Hello{"", "", 4194304}}},
        {"limit given", helloWithLimit("2097152"), hello(2097152)},
        {"limit as text", helloWithLimit(R"("2097152")"), hello(4194304)},
        {"limit negative", helloWithLimit("-5"), hello(1)},
        {"limit zero", helloWithLimit("0"), hello(1)},
        {"limit with a fraction", helloWithLimit("1048576.9"), hello(1048576)},
        {"limit huge", helloWithLimit("1e30"), hello(8388608)},
        {"limit at the socket's", helloWithLimit("8388608"), hello(8388608)},
        {"presence", R"({"type":"presence","deviceId":"p","online":true,"lastSeenAt":"2025-01-31T08:15:30.250Z"})",
         ControlFrame{ControlFrame::Presence{"p", true, Date::fromMillisecondsSince1970(1738311330250)}}},
        {"presence online as a number", R"({"type":"presence","deviceId":"p","online":1})",
         ControlFrame{ControlFrame::Presence{"p", false, std::nullopt}}},
        {"presence online as text", R"({"type":"presence","online":"true","lastSeenAt":"yesterday"})",
         ControlFrame{ControlFrame::Presence{"", false, std::nullopt}}},
        {"pairing updated", pairingUpdated(pairingFixture()),
         ControlFrame{ControlFrame::PairingUpdated{serviceDecode<Pairing>(pairingFixture().dump())}}},
        {"pairing updated without pairing", R"({"type":"pairing.updated"})", std::nullopt},
        {"pairing updated with null", R"({"type":"pairing.updated","pairing":null})", std::nullopt},
        {"pairing lacking mac", pairingUpdated(withoutMac), std::nullopt},
        {"pairing with an unknown status", pairingUpdated(laterStatus), std::nullopt},
        {"pairing removed", R"({"type":"pairing.removed","pairingId":"pair_42"})",
         ControlFrame{ControlFrame::PairingRemoved{"pair_42"}}},
        {"device revoked bare", R"({"type":"device.revoked"})", ControlFrame{ControlFrame::DeviceRevoked{""}}},
        {"ack without reason", R"({"type":"ack","id":"e1","status":"stored"})",
         ControlFrame{ControlFrame::Ack{"e1", "stored", std::nullopt}}},
        {"ack with reason", R"({"type":"ack","id":"e1","status":"dropped","reason":"offline"})",
         ControlFrame{ControlFrame::Ack{"e1", "dropped", "offline"}}},
        {"error without message", R"({"type":"error","code":"too_large"})",
         ControlFrame{ControlFrame::Error{"too_large", ""}}},
        {"pong with extra members", R"({"type":"pong","at":1,"x":{}})", ControlFrame{ControlFrame::Pong{}}},
    };
    for (const Case& testCase : cases) {
        // Adds the case name to any failure message in this pass of the loop.
        SCOPED_TRACE(testCase.name);
        const auto frame = ControlFrame::parse(testCase.text);
        // A mismatch here ends the whole test, so later cases don't run. Past this point both
        // optionals are filled or both are empty, which makes the dereferences below valid.
        ASSERT_EQ(frame.has_value(), testCase.expected.has_value()) << testCase.text;
        if (frame) {
            // Compared apart from the contents, so a frame of the wrong kind shows up as two
            // differing indexes.
            EXPECT_EQ(frame->value.index(), testCase.expected->value.index());
            EXPECT_TRUE(*frame == *testCase.expected) << testCase.text;
        }
    }
}

} // namespace ControlFrameTests
