/*
 * Checks the description of a host: its JSON form, the rules that decide whether a remote session
 * can be created, and the order and texts of the access levels. Creating a session takes an
 * execution environment, a project with enough access and an available agent, all at once. The
 * derived tests build a host in memory and vary these conditions, while the coding tests mostly
 * start from fixture documents.
 */
#include "AmbrelProtocol/HostInfo.hpp"

#include "AmbrelProtocol/ProtocolFixtures.hpp"

#include <gtest/gtest.h>

namespace HostInfoTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using namespace ProtocolFixtures;

TEST(HostInfoCoding, FixturesRoundTrip)
{
    const HostInfo full = expectWireRoundTrip<HostInfo>("host-info-full.json");
    // The fixture has to hold at least one setting for claude, since the arrow and front() both
    // assume that a value is there.
    EXPECT_EQ(full.agentSettings->at("claude").front().options.size(), 2U);
    EXPECT_EQ(full.agentSettingsErrors->at("gemini"), "The agent exited.");
    expectWireRoundTrip<HostInfo>("host-info-minimal.json");
}

TEST(HostInfoCoding, RejectsInvalidShapes)
{
    expectEveryCaseRejected<HostInfo>("host-info-invalid.json");
}

TEST(HostInfoCoding, RequiredKeysOnlyGiveTheDocumentedDefaults)
{
    const HostInfo host = readWire<HostInfo>(wireDocument("host-info-minimal.json"));
    EXPECT_FALSE(host.groups);
    EXPECT_FALSE(host.executionVMBound);
    EXPECT_FALSE(host.executionWorkspaceBound);
    EXPECT_FALSE(host.executionWorkspaceRevision);
    EXPECT_FALSE(host.agentSettings);
    EXPECT_FALSE(host.loadingAgentSettings);
    EXPECT_FALSE(host.agentSettingsErrors);
    // Support flags that the host did not send count as no support, which is why they are read
    // through value_or(false).
    EXPECT_FALSE(host.projectExclusionsSupported.value_or(false));
    EXPECT_FALSE(host.manualProjectSyncSupported.value_or(false));
    EXPECT_FALSE(host.bidirectionalProjectSyncSupported.value_or(false));
    // With neither binding flag sent, the host counts as having an environment; absent does not
    // mean false here.
    EXPECT_TRUE(host.hasRemoteExecutionEnvironment());
}

TEST(HostInfoCoding, NullOptionalsReadAbsentAndUnknownKeysAreIgnored)
{
    const auto agent = readWireText<AgentInfo>(
        R"({"id":"claude","name":"Claude","available":true,"detail":null,"newField":{"x":1}})");
    EXPECT_EQ(agent, (AgentInfo{"claude", "Claude", true, std::nullopt, std::nullopt}));
    // The null detail and the unknown nested object both disappear when the agent is written
    // again.
    EXPECT_EQ(writeWire(agent), nlohmann::json::parse(R"({"id":"claude","name":"Claude","available":true})"));

    const auto group = readWireText<GroupInfo>(R"({"id":"g","name":"G"})");
    EXPECT_FALSE(group.projectId);
    EXPECT_FALSE(writeWire(group).contains("projectId"));
}

TEST(HostInfoDerived, RemoteExecutionEnvironment)
{
    struct Case {
        const char* name;
        std::optional<bool> vmBound;
        std::optional<bool> workspaceBound;
        bool expected;
    };
    // Only an explicit false for the VM can switch the result off, and a bound workspace switches
    // it on again. A false workspace alone changes nothing while the VM flag is absent, so the two
    // optionals must not be reduced to plain booleans first.
    const Case cases[] = {
        {"both absent", std::nullopt, std::nullopt, true},
        {"VM false, workspace absent", false, std::nullopt, false},
        {"VM false, workspace false", false, false, false},
        {"VM false, workspace true", false, true, true},
        {"VM absent, workspace false", std::nullopt, false, true},
        {"VM true", true, false, true},
    };
    HostInfo host;
    // A project with full access and an available agent meet the other conditions, so
    // canCreateRemoteSession follows the environment alone and has to equal expected in each row.
    host.projects = {{"p", "app", "~/app", AccessLevel::Full, std::nullopt, std::nullopt}};
    host.agents = {{"claude", "Claude", true, std::nullopt, std::nullopt}};
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        host.executionVMBound = testCase.vmBound;
        host.executionWorkspaceBound = testCase.workspaceBound;
        EXPECT_EQ(host.hasRemoteExecutionEnvironment(), testCase.expected);
        EXPECT_EQ(host.canCreateRemoteSession(), testCase.expected);
    }
}

TEST(HostInfoDerived, SessionProjectsAndAgentsFilterInOrder)
{
    const auto project = [](const char* id, AccessLevel access) {
        return ProjectInfo{id, id, "~", access, std::nullopt, std::nullopt};
    };
    HostInfo host;
    // View access is not enough for a session, while Interact and Full are. The result keeps the
    // order of the host's list, so b comes before d, and is not sorted by level.
    host.projects = {project("a", AccessLevel::View), project("b", AccessLevel::Full),
        project("c", AccessLevel::View), project("d", AccessLevel::Interact)};
    host.agents = {{"x", "X", false, std::nullopt, "Checking"}, {"y", "Y", true, std::nullopt, std::nullopt}};

    const auto projects = host.sessionProjects();
    // The count is asserted because the next lines index two elements.
    ASSERT_EQ(projects.size(), 2U);
    EXPECT_EQ(projects[0].id, "b");
    EXPECT_EQ(projects[1].id, "d");
    ASSERT_EQ(host.sessionAgents().size(), 1U);
    EXPECT_TRUE(host.canCreateRemoteSession());

    // Agent y was the only one available, so switching it off blocks sessions although two
    // projects still qualify.
    host.agents[1].available = false;
    EXPECT_TRUE(host.sessionAgents().empty());
    EXPECT_FALSE(host.canCreateRemoteSession());

    // The agent is restored first, so the refusal that follows can come only from the projects,
    // which now offer nothing above View.
    host.agents[1].available = true;
    host.projects = {project("a", AccessLevel::View), project("c", AccessLevel::View)};
    EXPECT_FALSE(host.canCreateRemoteSession());
}

TEST(HostInfoEquality, OneAgentDetailMakesTheDifference)
{
    const HostInfo first = readWire<HostInfo>(wireDocument("host-info-full.json"));
    HostInfo second = first;
    EXPECT_EQ(first, second);
    // The change lies inside a list element, so equality has to compare agents field by field. The
    // fixture needs at least two agents for this index.
    second.agents[1].detail = "Checking";
    EXPECT_NE(first, second);
}

TEST(AccessLevel, OrderAndTexts)
{
    // Levels are ordered by how much they allow, with Hidden lowest and Full highest, so a rule
    // can be written as a minimum level.
    EXPECT_LT(AccessLevel::View, AccessLevel::Interact);
    EXPECT_FALSE(AccessLevel::Full <= AccessLevel::Interact);
    EXPECT_GE(AccessLevel::Full, AccessLevel::Full);
    EXPECT_EQ(allAccessLevels,
        (std::array{AccessLevel::Hidden, AccessLevel::View, AccessLevel::Interact, AccessLevel::Full}));
    // The loop takes its levels from allAccessLevels, so a level added there is also checked for a
    // text that reads back as itself.
    for (const AccessLevel level : allAccessLevels)
        EXPECT_EQ(accessLevelFromWire(toWire(level)), level);
    EXPECT_EQ(toWire(AccessLevel::Interact), "interact");
    // Texts match by exact case, and an unknown one gives an empty result, so the caller has to
    // decide what to do without a level.
    EXPECT_FALSE(accessLevelFromWire("Full"));
    EXPECT_FALSE(accessLevelFromWire("admin"));
}

} // namespace HostInfoTests
