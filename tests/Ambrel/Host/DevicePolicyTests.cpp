/*
 * Checks how a requester string leads to a policy, how a policy answers for a single project, and
 * which session groups a requester sees. A requester is either a plain device name or a forwarded
 * one of the form via:gateway:origin, and that form decides both the policy lookup and the
 * visibility of groups.
 */
#include "Ambrel/Host/DevicePolicy.hpp"

#include "Ambrel/Host/HostConfig.hpp"
#include "Ambrel/Host/SessionGroup.hpp"

#include <gtest/gtest.h>

namespace DevicePolicyTests {

using namespace Ambrel::Host;
using AmbrelProtocol::AccessLevel;

namespace {

const std::string gateway = "6F1D2B1A-0C5E-4A59-9E1B-2D6C0F4B7A11";
const std::string otherGateway = "0B7E5C9A-3D21-4F6B-8A0C-5E4D3C2B1A09";
const std::string phone = "9A8B7C6D-5E4F-4A3B-9C2D-1E0F9A8B7C6D";
std::string via(const std::string& gatewayID, const std::string& origin) { return "via:" + gatewayID + ":" + origin; }

} // namespace

TEST(DevicePolicyRules, PolicyLevelsAndVisibility)
{
    HostConfig config;
    DevicePolicy gatewayPolicy;
    gatewayPolicy.defaultAccess = AccessLevel::View;
    DevicePolicy originPolicy;
    originPolicy.defaultAccess = AccessLevel::Full;
    // One key names the gateway alone, the other a single origin behind it, so the rows below can
    // tell an exact match from the fallback to the gateway.
    config.policies = {{gateway, gatewayPolicy}, {via(gateway, phone), originPolicy}};

    struct PolicyCase {
        std::string requester;
        DevicePolicy expected;
    };
    // An exact key wins over the gateway's. For mac-ui behind the known gateway there is no exact
    // key, so the gateway's View policy answers; behind the other gateway neither key exists and
    // the forwarded default applies. "via:x" has no origin part and is treated like a plain
    // device, which gets the open policy.
    for (const auto& row : std::vector<PolicyCase>{
             {via(gateway, phone), originPolicy},
             {via(gateway, "mac-ui"), gatewayPolicy},
             {via(otherGateway, phone), forwardedDefaultPolicy()},
             {"via:x", openDevicePolicy()},
             {"phone-1", openDevicePolicy()},
             {"local-ui", openDevicePolicy()},
         }) {
        EXPECT_EQ(config.policy(row.requester), row.expected) << row.requester;
    }

    const auto forwarded = forwardedDefaultPolicy();
    EXPECT_EQ(forwarded.defaultAccess, AccessLevel::Hidden);
    EXPECT_FALSE(forwarded.allowScreen || forwarded.allowControl || forwarded.allowTunnels);
    EXPECT_TRUE(forwarded.allowFiles);
    const auto open = openDevicePolicy();
    EXPECT_TRUE(open.allowScreen && open.allowControl && open.allowTunnels && open.allowFiles);
    EXPECT_EQ(open.defaultAccess, AccessLevel::Interact);

    // A project's own entry overrides the default in both directions: it can hide one project
    // under an open default or open one under a hidden default.
    DevicePolicy levels;
    levels.projectAccess = {{"secret", AccessLevel::Hidden}};
    EXPECT_EQ(levels.access("secret"), AccessLevel::Hidden);
    EXPECT_EQ(levels.access("other"), AccessLevel::Interact);
    levels.defaultAccess = AccessLevel::Hidden;
    levels.projectAccess = {{"open", AccessLevel::Full}};
    EXPECT_EQ(levels.access("open"), AccessLevel::Full);
    EXPECT_EQ(levels.access("other"), AccessLevel::Hidden);

    struct ViewOnlyCase {
        AccessLevel defaultAccess;
        std::map<std::string, AccessLevel> projectAccess;
        bool interacts;
    };
    // One project at Interact or Full is enough, even when the default is Hidden, and a default of
    // Full counts although a project is hidden. View does not count in either place.
    for (const auto& row : std::vector<ViewOnlyCase>{
             {AccessLevel::Interact, {}, true},
             {AccessLevel::Full, {{"p", AccessLevel::Hidden}}, true},
             {AccessLevel::View, {{"p", AccessLevel::Interact}}, true},
             {AccessLevel::Hidden, {{"p", AccessLevel::Full}}, true},
             {AccessLevel::View, {{"p", AccessLevel::View}, {"q", AccessLevel::Hidden}}, false},
             {AccessLevel::Hidden, {}, false},
         }) {
        DevicePolicy policy;
        policy.defaultAccess = row.defaultAccess;
        policy.projectAccess = row.projectAccess;
        EXPECT_EQ(policy.hasInteractAccess(), row.interacts) << AmbrelProtocol::toWire(row.defaultAccess);
    }

    // The fourth field ties a group to a gateway. Without it the group is for direct devices; with
    // it, for requesters that come through that gateway, and the bare gateway ID does not count as
    // one.
    const SessionGroup own{"g", "Own", {}, {}, {}};
    const SessionGroup gateways{"g", "Gateway's", {}, gateway, {}};
    EXPECT_TRUE(own.isVisible("g", "phone-1"));
    EXPECT_FALSE(own.isVisible("h", "phone-1"));
    EXPECT_FALSE(own.isVisible("g", via(gateway, phone)));
    EXPECT_TRUE(gateways.isVisible("g", via(gateway, "mac-ui")));
    EXPECT_FALSE(gateways.isVisible("g", via(otherGateway, phone)));
    EXPECT_FALSE(gateways.isVisible("g", "phone-1"));
    EXPECT_FALSE(gateways.isVisible("g", gateway));
}

} // namespace DevicePolicyTests
