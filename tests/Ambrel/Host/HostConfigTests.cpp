/*
 * Checks the JSON form of the host configuration and its records, and the views and session order
 * computed from it. Decoding is lenient at the top level, where a missing, null or unknown key
 * does no harm, but strict inside records, where one bad entry refuses the whole document. The
 * view tests depend on HOME, which they point into a temporary folder.
 */
#include "Ambrel/Host/HostConfig.hpp"

#include "Ambrel/Support/SharedJSON.hpp"
#include "RecordRow.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

namespace HostConfigTests {

using namespace Ambrel::Host;
using AmbrelProtocol::AccessLevel;
using Ambrel::Support::sharedJSONDecode;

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
    // A policy fragment that still lacks allowFiles and projectAccess. The rows below add one of
    // them or both, so each tests a single fault.
    const std::string policy = R"("defaultAccess":"view","allowScreen":true,"allowControl":true,"allowTunnels":true)";
    // In order: a project without a date, a date with fractional seconds, a policy without
    // allowFiles, one without projectAccess, an unknown access level, a string in place of a list,
    // a group with nothing but its ID, and a user with nothing but an ID.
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
    // With both keys present the same fragment decodes, which shows that the fragment itself was
    // not the cause of the refusals. desktopVM may be missing.
    const auto minimal = sharedJSONDecode<HostConfig>(R"({"policies":{"d":{)" + policy
                                                      + R"(,"allowFiles":false,"projectAccess":{}}}})");
    EXPECT_FALSE(minimal.policies.at("d").desktopVM);
    EXPECT_FALSE(minimal.policies.at("d").allowFiles);
}

TEST(HostConfigCoding, ReadsBackWhatItWrites)
{
    // The values differ from the defaults, because a key lost in writing or reading would
    // otherwise come back as its default and go unnoticed.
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
    // An empty list must come back empty and not turn into the default list with "claude".
    full.enabledAgents = {};
    full.groups = {{"g", "G", "p1", "gw", std::vector<std::string>{"p1", "p2"}}, {"h", "H", {}, {}, {}}};
    full.sessionGroups = {{"s", "g"}};
    full.sessionOrder = {"s", "t"};
    for (const auto& config : {full, HostConfig{}})
        EXPECT_EQ(sharedJSONDecode<HostConfig>(Ambrel::Support::sharedJSONEncode(config)), config);

    // Dates are written in whole seconds, so 1714557600.75 comes back as 1714557600. The projects
    // above use whole seconds for that reason; a fraction would break their equality.
    HostConfig fraction;
    fraction.projects = {{"p", "P", "/p", {}, Foundation::Date{1714557600.75}, {}}};
    EXPECT_EQ(sharedJSONDecode<HostConfig>(Ambrel::Support::sharedJSONEncode(fraction)).projects[0].createdAt,
              Foundation::Date{1714557600});
}

TEST(HostConfigViews, BuiltInProjectsFrameTheConfiguredOnes)
{
    TestSupport::TemporaryFolder folder;
    // The default workspace lies under HOME, so the variable has to stay replaced while the paths
    // are computed.
    TestSupport::ScopedEnvironment home("HOME", (folder.path() / "home").string());
    HostConfig config;
    EXPECT_EQ(config.workspaceURL(), folder.path() / "home" / "Documents" / "Ambrel");
    auto list = config.allProjects();
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].id, "workspace");
    EXPECT_EQ(list[0].createdAt.iso8601(), "0001-01-01T00:00:00Z");
    EXPECT_EQ(list[1].id, "chat");

    config.workspacePath = "/srv/work";
    // A configured project may share the ID "chat" with the built-in one without replacing it. The
    // list is then workspace, Mine, G, L and Chat, five in all; leaving out the built-in Chat
    // gives four, and the local ones are Mine and L, since G belongs to a gateway.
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
    // The stored order is x, s, y. In the first row s is taken out of a, s, b and put before b; x
    // and y, which the given order does not mention, follow at the end. Without a target, or with
    // one that is not in the list, s goes to the front. In the last row x is already listed and is
    // not added again.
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
        // Moving to no group erases the session's entry instead of keeping an empty one.
        config.moveSession("s", std::nullopt, row.order, row.before);
        EXPECT_FALSE(config.sessionGroups.contains("s"));
    }
}

TEST(HostConfigCoding, RecordsReadBackWhatTheyWrite)
{
    const auto date = Foundation::Date::fromMillisecondsSince1970(1714557600123);
    // The second value of a pair leaves the optional fields unset, so both shapes of a record are
    // covered.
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

} // namespace HostConfigTests
