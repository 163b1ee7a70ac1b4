/*
 * Checks the limits on a forwarded request and the JSON forms of the proxy records. validate()
 * takes the current time as an argument, so the tests run against a fixed clock and build each
 * request with an expiry relative to it. The coding tests then cover date conversion, required
 * keys and the exact spelling of optional ones.
 */
#include "AmbrelProtocol/ProxyRequestParams.hpp"

#include "AmbrelProtocol/ProxyNotification.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ProxyRequestParamsTests {

using namespace AmbrelProtocol;
using namespace Foundation;

namespace {

// The half second shows up in the wire test, where a conversion that dropped fractions would give
// a different number of milliseconds.
const Date now{1765000000.5};

ProxyRequestParams params(double lifetime, RPCMethod method = RPCMethod::HostInfo, std::string name = "Phone")
{
    return {"mac-ui", std::move(name), RPCRequest{"r1", method, JSONValue(nullptr)},
        Date{now.secondsSince1970 + lifetime}};
}

// Turns the exception from validate() into a bool for the case table, and also checks that each
// refusal carries the same error. An exception of another type is not caught here and fails the
// test.
bool passes(const ProxyRequestParams& candidate)
{
    try {
        candidate.validate(now);
        return true;
    } catch (const RPCErrorInfo& error) {
        EXPECT_EQ(error, (RPCErrorInfo{RPCErrorInfo::Code::Invalid,
                             "The proxy request expired or nested forwarding was attempted."}));
        return false;
    }
}

std::string repeated(const std::string& text, int count)
{
    std::string result;
    for (int index = 0; index < count; ++index)
        result += text;
    return result;
}

} // namespace

TEST(ProxyRequestParams, ValidateBoundsExpiryNestingAndName)
{
    struct Case {
        const char* name;
        ProxyRequestParams params;
        bool passes;
    };
    // One character of three UTF-8 bytes separates a limit on bytes from a limit on characters: 85
    // of them make 255 bytes and pass, 86 make 258 and fail against the limit of 256.
    const std::string threeBytes = "\xE2\x82\xAC";
    // The expiry must lie strictly after now and at most 125 seconds ahead, so a lifetime of 0
    // fails and exactly 125 passes. Both proxy methods are refused as the inner request, which
    // stops one forward from wrapping another.
    const Case cases[] = {
        {"expires now", params(0), false},
        {"expired", params(-1), false},
        {"125 s ahead", params(125), true},
        {"just beyond 125 s", params(125.001), false},
        {"nested request", params(10, RPCMethod::ProxyRequest), false},
        {"nested detach", params(10, RPCMethod::ProxyDetach), false},
        {"256 ASCII bytes", params(10, RPCMethod::HostInfo, std::string(256, 'n')), true},
        {"257 ASCII bytes", params(10, RPCMethod::HostInfo, std::string(257, 'n')), false},
        {"85 three-byte characters", params(10, RPCMethod::HostInfo, repeated(threeBytes, 85)), true},
        {"86 three-byte characters", params(10, RPCMethod::HostInfo, repeated(threeBytes, 86)), false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(passes(testCase.params), testCase.passes);
    }
}

TEST(ProxyRequestParams, TravelsWithMillisecondDatesAndNestedRequest)
{
    const auto original = params(30, RPCMethod::ProjectSync);
    const auto wire = encodeDocument(original, DateForm::MillisecondsSince1970);
    // 1765000000.5 plus 30 seconds is 1765000030.5, or 1765000030500 milliseconds.
    EXPECT_EQ(wire["expiresAt"], 1765000030500.0);
    EXPECT_EQ(wire["request"]["method"], "project.sync");
    EXPECT_EQ(decodeDocument<ProxyRequestParams>(wire, DateForm::MillisecondsSince1970), original);

    auto missing = wire;
    missing.erase("name");
    EXPECT_THROW(decodeDocument<ProxyRequestParams>(missing, DateForm::MillisecondsSince1970), DecodeError);

    EXPECT_EQ(decodeJSON<ProxyDetachParams>(R"({"origin":"mac-ui"})"), ProxyDetachParams{"mac-ui"});
    EXPECT_THROW(decodeJSON<ProxyDetachParams>(R"({"origin":null})"), DecodeError);
}

TEST(ProxyNotification, WritesCapitalIDKeysOnlyWhenPresent)
{
    AlertContent alert;
    alert.title = "T";
    alert.body = "B";
    const ProxyNotification notification{PushHint::Category::Approval, alert, std::nullopt, std::nullopt};
    EXPECT_EQ(encodeDocument(notification, DateForm::SecondsSince2001),
        nlohmann::json::parse(R"({"category":"APPROVAL","alert":{"title":"T","body":"B"}})"));

    // The key threadId with a small d is ignored, so its value must not leak into threadID, which
    // is null here and reads as absent.
    const auto read = decodeJSON<ProxyNotification>(
        R"({"category":"DONE","alert":{"title":"T","body":"B"},"collapseID":"c","threadID":null,"threadId":"x"})");
    EXPECT_EQ(read.category, PushHint::Category::Done);
    EXPECT_EQ(read.collapseID, "c");
    EXPECT_EQ(read.threadID, std::nullopt);
    EXPECT_THROW(decodeJSON<ProxyNotification>(R"({"category":"done","alert":{"title":"T","body":"B"}})"), DecodeError);
}

} // namespace ProxyRequestParamsTests
