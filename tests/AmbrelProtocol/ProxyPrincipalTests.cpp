/*
 * Pins down the text that names a requester forwarded by a gateway, and the permission checks that
 * read it. The form is via:gateway:origin; id() builds it and throws on a malformed part, while
 * split() undoes it and returns nothing for text that id() could not have built. The session and
 * project checks then compare the gateway inside that text with the session's gateway or the
 * project's owner, letter case included. The closing test covers the separate role check for local
 * execution.
 */
#include "AmbrelProtocol/ProxyPrincipal.hpp"

#include "AmbrelProtocol/MacRole.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ProxyPrincipalTests {

using namespace AmbrelProtocol;

namespace {

// Upper-case letters here and lower-case ones in phone expose any folding of case along the way.
// otherGateway is equally well formed, so a refusal of it comes from a mismatch and not from bad
// syntax.
const std::string gateway = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
const std::string phone = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
const std::string otherGateway = "11111111-2222-3333-4444-555555555555";

} // namespace

TEST(ProxyPrincipal, IdRoundTripsThroughSplitKeepingCase)
{
    const auto forUI = ProxyPrincipal::id(gateway, "mac-ui");
    EXPECT_EQ(forUI, "via:" + gateway + ":mac-ui");
    EXPECT_EQ(ProxyPrincipal::split(forUI), (ProxyPrincipal::Parts{gateway, "mac-ui"}));

    const auto forPhone = ProxyPrincipal::id(gateway, phone);
    EXPECT_EQ(ProxyPrincipal::split(forPhone), (ProxyPrincipal::Parts{gateway, phone}));

    std::string lowerGateway = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
    // The same hexadecimal digits in lower case name a different principal, because the comparison
    // is by text and not by UUID value.
    EXPECT_NE(ProxyPrincipal::id(lowerGateway, "mac-ui"), forUI);
    EXPECT_EQ(ProxyPrincipal::split(ProxyPrincipal::id(lowerGateway, "mac-ui"))->gateway, lowerGateway);
}

TEST(ProxyPrincipal, IdRefusesMalformedParts)
{
    const RPCErrorInfo invalid{RPCErrorInfo::Code::Invalid, "Invalid proxy origin identifier."};
    // The value mac-ui is good as an origin but not as a gateway, and phone.substr(1) leaves 35 of
    // the 36 characters. Case and trailing spaces are refused rather than normalised.
    const std::pair<std::string, std::string> cases[] = {
        {"mac-ui", "mac-ui"},
        {gateway, phone.substr(1)},
        {gateway, ""},
        {gateway, "MAC-UI"},
        {gateway + " ", "mac-ui"},
    };
    for (const auto& [gatewayText, origin] : cases) {
        SCOPED_TRACE(gatewayText + " / " + origin);
        try {
            ProxyPrincipal::id(gatewayText, origin);
            // Reached only if id() returned, so a wrongly accepted pair fails here instead of
            // passing unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const RPCErrorInfo& error) {
            EXPECT_EQ(error, invalid);
        }
    }
}

TEST(ProxyPrincipal, SplitRefusesEverythingIdWouldNotProduce)
{
    const std::string refused[] = {
        "mac-ui",
        phone,
        "VIA:" + gateway + ":mac-ui",
        "via:" + gateway + ":mac-ui:extra",
        "via:" + gateway + ":",
        "via::mac-ui",
        "via:" + gateway + "::mac-ui",
        "",
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ProxyPrincipal::split(text), std::nullopt);
    }
}

TEST(ProxyPrincipal, PermitsGatewaySessionsToTheirForwardedRequestersAndOthersToPairedDevices)
{
    const auto forwarded = ProxyPrincipal::id(gateway, phone);
    EXPECT_TRUE(ProxyPrincipal::permitsSession(gateway, forwarded));
    EXPECT_FALSE(ProxyPrincipal::permitsSession(otherGateway, forwarded));
    EXPECT_FALSE(ProxyPrincipal::permitsSession(std::nullopt, forwarded));
    // A gateway's session can't act for a bare device identifier, even a well-formed one; the
    // requester must have been forwarded through that same gateway.
    EXPECT_FALSE(ProxyPrincipal::permitsSession(gateway, phone));
    EXPECT_FALSE(ProxyPrincipal::permitsSession("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", forwarded));
    EXPECT_TRUE(ProxyPrincipal::permitsSession(std::nullopt, phone));
    EXPECT_FALSE(ProxyPrincipal::permitsSession(std::nullopt, "via:" + gateway)) << "a broken forward is no device";
}

TEST(ProxyPrincipal, PermitsProjectsByOwnership)
{
    const auto forwarded = ProxyPrincipal::id(gateway, "mac-ui");
    const std::string brokenForward = "via:" + gateway;
    struct Case {
        const char* name;
        std::optional<std::string> owner;
        std::string project;
        std::string requester;
        bool permitted;
    };
    // A forwarded requester needs an owner equal to its own gateway; with no owner, just the
    // project named workspace is open to it. A plain device gets the unowned project and not the
    // owned one. Text that starts like a forward but can't be split is refused, never treated as a
    // device.
    const Case cases[] = {
        {"plain, unowned", std::nullopt, "p", phone, true},
        {"plain, owned", gateway, "p", phone, false},
        {"broken forward, unowned", std::nullopt, "p", brokenForward, false},
        {"broken forward, workspace", std::nullopt, "workspace", brokenForward, false},
        {"forwarded, unowned", std::nullopt, "p", forwarded, false},
        {"forwarded, unowned workspace", std::nullopt, "workspace", forwarded, true},
        {"forwarded, own gateway", gateway, "p", forwarded, true},
        {"forwarded, other gateway", otherGateway, "workspace", forwarded, false},
        {"forwarded, gateway in other case", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", "p", forwarded, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(ProxyPrincipal::permitsProject(testCase.owner, testCase.project, testCase.requester),
            testCase.permitted);
    }
}

TEST(MacRole, OnlyAProxyExecutes)
{
    EXPECT_NO_THROW(requireExecution(MacRole::Proxy));
    try {
        requireExecution(MacRole::Client);
        ADD_FAILURE() << "a Client executed";
    } catch (const RPCErrorInfo& error) {
        EXPECT_EQ(error, (RPCErrorInfo{RPCErrorInfo::Code::Forbidden,
                             "Local execution is disabled on Client. Connect to a Proxy Mac."}));
    }
}

} // namespace ProxyPrincipalTests
