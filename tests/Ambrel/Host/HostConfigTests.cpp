#include "Ambrel/Host/HostConfig.hpp"

#include "Ambrel/Support/SharedJSON.hpp"
#include "RecordRow.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::Host;
using AmbrelProtocol::AccessLevel;
using Ambrel::Support::sharedJSONDecode;

namespace {

const std::string gateway = "6F1D2B1A-0C5E-4A59-9E1B-2D6C0F4B7A11";
const std::string otherGateway = "0B7E5C9A-3D21-4F6B-8A0C-5E4D3C2B1A09";
const std::string phone = "9A8B7C6D-5E4F-4A3B-9C2D-1E0F9A8B7C6D";
std::string via(const std::string& gatewayID, const std::string& origin) { return "via:" + gatewayID + ":" + origin; }

} // namespace

TEST(HostConfigCoding, MissingAndNullKeysGiveTheDefaults)
{
    const auto empty = sharedJSONDecode<HostConfig>("{}");
    EXPECT_EQ(empty, HostConfig{});
    EXPECT_EQ(empty.enabledAgents, std::vector<std::string>{"claude"});
    EXPECT_TRUE(empty.keepAwakeWhileRunning);
    EXPECT_TRUE(empty.managedRemoteDisplay);
    EXPECT_FALSE(empty.showClaudePlanUsage);
    const auto nulls = sharedJSONDecode<HostConfig>(R"({"managedRemoteDisplay":null,"projects":null,"unknown":1})");
    EXPECT_EQ(nulls, HostConfig{});
}

TEST(HostConfigCoding, OneMalformedRecordRefusesTheWholeFile)
{
    const std::string policy = R"("defaultAccess":"view","allowScreen":true,"allowControl":true,"allowTunnels":true)";
    for (const std::string& text : std::vector<std::string>{
             R"({"projects":[{"id":"a","name":"A","path":"/a"}]})",
             R"({"projects":[{"id":"a","name":"A","path":"/a","createdAt":"2024-05-01T10:00:00.5Z"}]})",
             R"({"policies":{"d":{)" + policy + R"(,"projectAccess":{}}}})",
             R"({"policies":{"d":{)" + policy + R"(,"allowFiles":true}}})",
             R"({"policies":{"d":{)" + policy + R"(,"allowFiles":true,"projectAccess":{"p":"owner"}}}})",
             R"({"enabledAgents":"claude"})",
             R"({"groups":[{"id":"g"}]})",
             R"({"clientSessionUsers":{"d":{"id":"u"}}})",
         }) {
        EXPECT_THROW(sharedJSONDecode<HostConfig>(text), Foundation::DecodeError) << text;
    }
    const auto minimal = sharedJSONDecode<HostConfig>(R"({"policies":{"d":{)" + policy
                                                      + R"(,"allowFiles":false,"projectAccess":{}}}})");
    EXPECT_FALSE(minimal.policies.at("d").desktopVM);
    EXPECT_FALSE(minimal.policies.at("d").allowFiles);
}

TEST(HostConfigCoding, ReadsBackWhatItWrites)
{
    HostConfig full;
    full.clientSessionUsers = {{"phone", {"u1", "Ada"}}};
    full.trustedProxyKeys = {{"proxy", "a2V5"}};
    full.upstreamProxyID = "proxy";
    full.projects = {{"p1", "App", "/x/app", "codex", Foundation::Date::fromMillisecondsSince1970(1714557600000), "gw"},
                     {"p2", "Lib", "/x/lib", std::nullopt, Foundation::Date::fromMillisecondsSince1970(0), std::nullopt}};
    full.workspacePath = "/w";
    DevicePolicy policy = forwardedDefaultPolicy();
    policy.projectAccess = {{"p1", AccessLevel::Full}};
    policy.desktopVM = GuestDesktopBinding{"vm", "5D0C8B2E-6A1F-4E3D-9B7C-0A1B2C3D4E5F"};
    full.policies = {{"gw", policy}, {"phone", {}}};
    full.customAgents = {{"mine", "Mine", "agent", {"--acp"}}};
    full.keepAwakeWhileRunning = false;
    full.managedRemoteDisplay = false;
    full.onboardingCompleted = true;
    full.permissionsRequested = true;
    full.showClaudePlanUsage = true;
    full.enabledAgents = {};
    full.groups = {{"g", "G", "p1", "gw", std::vector<std::string>{"p1", "p2"}}, {"h", "H", {}, {}, {}}};
    full.sessionGroups = {{"s", "g"}};
    full.sessionOrder = {"s", "t"};
    for (const auto& config : {full, HostConfig{}})
        EXPECT_EQ(sharedJSONDecode<HostConfig>(Ambrel::Support::sharedJSONEncode(config)), config);

    HostConfig fraction;
    fraction.projects = {{"p", "P", "/p", {}, Foundation::Date{1714557600.75}, {}}};
    EXPECT_EQ(sharedJSONDecode<HostConfig>(Ambrel::Support::sharedJSONEncode(fraction)).projects[0].createdAt,
              Foundation::Date{1714557600});
}

TEST(HostConfigViews, BuiltInProjectsFrameTheConfiguredOnes)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::ScopedEnvironment home("HOME", (folder.path() / "home").string());
    HostConfig config;
    EXPECT_EQ(config.workspaceURL(), folder.path() / "home" / "Documents" / "Ambrel");
    auto list = config.allProjects();
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].id, "workspace");
    EXPECT_EQ(list[0].createdAt.iso8601(), "0001-01-01T00:00:00Z");
    EXPECT_EQ(list[1].id, "chat");

    config.workspacePath = "/srv/work";
    config.projects = {{"chat", "Mine", "/c", {}, {}, {}}, {"g", "G", "/g", {}, {}, "gw"}, {"l", "L", "/l", {}, {}, {}}};
    list = config.allProjects();
    ASSERT_EQ(list.size(), 5U);
    EXPECT_EQ(list[0].path, "/srv/work");
    EXPECT_EQ(list[1].name, "Mine");
    EXPECT_EQ(list[4].name, "Chat");
    EXPECT_EQ(config.workspaceAndConfiguredProjects().size(), 4U);
    ASSERT_EQ(config.localProjects().size(), 2U);
    EXPECT_EQ(config.localProjects()[1].id, "l");
    EXPECT_TRUE(config.isAgentEnabled("claude"));
    EXPECT_FALSE(config.isAgentEnabled("Claude"));
}

TEST(HostConfigViews, MovingASessionRebuildsTheOrder)
{
    struct Case {
        std::vector<std::string> order;
        std::optional<std::string> before;
        std::vector<std::string> expected;
    };
    for (const auto& row : std::vector<Case>{
             {{"a", "s", "b"}, "b", {"a", "s", "b", "x", "y"}},
             {{"a", "b"}, std::nullopt, {"s", "a", "b", "x", "y"}},
             {{"a", "b"}, "missing", {"s", "a", "b", "x", "y"}},
             {{"a", "x"}, "x", {"a", "s", "x", "y"}},
         }) {
        HostConfig config;
        config.sessionOrder = {"x", "s", "y"};
        config.sessionGroups = {{"s", "old"}};
        config.moveSession("s", "g", row.order, row.before);
        EXPECT_EQ(config.sessionOrder, row.expected);
        EXPECT_EQ(config.sessionGroups.at("s"), "g");
        config.moveSession("s", std::nullopt, row.order, row.before);
        EXPECT_FALSE(config.sessionGroups.contains("s"));
    }
}

TEST(DevicePolicyRules, PolicyLevelsAndVisibility)
{
    HostConfig config;
    DevicePolicy gatewayPolicy;
    gatewayPolicy.defaultAccess = AccessLevel::View;
    DevicePolicy originPolicy;
    originPolicy.defaultAccess = AccessLevel::Full;
    config.policies = {{gateway, gatewayPolicy}, {via(gateway, phone), originPolicy}};

    struct PolicyCase {
        std::string requester;
        DevicePolicy expected;
    };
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

TEST(GuestDesktopBindingCoding, RoundTripsAndMakesUpperCaseIdentifiers)
{
    RecordRows::expectRoundTrips(RecordRows::row<GuestDesktopBinding>(
        "GuestDesktopBinding", "", {{"vm-1", "5D0C8B2E-6A1F-4E3D-9B7C-0A1B2C3D4E5F"}, {"", ""}}));
    EXPECT_THROW(Foundation::decodeJSON<GuestDesktopBinding>(R"({"vmName":"vm"})"), Foundation::DecodeError);
    const auto made = GuestDesktopBinding::make("vm");
    EXPECT_EQ(made.id.size(), 36U);
    EXPECT_EQ(made.id.find_first_of("abcdef"), std::string::npos);
}

TEST(HostConfigCoding, RecordsReadBackWhatTheyWrite)
{
    const auto date = Foundation::Date::fromMillisecondsSince1970(1714557600123);
    RecordRows::expectRoundTrips(RecordRows::row<Project>(
        "Project", "", {{"p", "App", "/x/app", "codex", date, "gw"}, {"q", "", "/", std::nullopt, date, std::nullopt}}));
    RecordRows::expectRoundTrips(RecordRows::row<SessionGroup>(
        "SessionGroup", "", {{"g", "G", "p", "gw", std::vector<std::string>{"a", "b"}}, {"h", "", {}, {}, {}}}));
    DevicePolicy bound = forwardedDefaultPolicy();
    bound.projectAccess = {{"p", AccessLevel::View}};
    bound.desktopVM = GuestDesktopBinding{"vm", "ID"};
    RecordRows::expectRoundTrips(RecordRows::row<DevicePolicy>("DevicePolicy", "", {bound, {}}));
    RecordRows::expectRoundTrips(RecordRows::row<ClientSessionUser>("ClientSessionUser", "", {{"u", "Ada"}, {"", ""}}));
}
