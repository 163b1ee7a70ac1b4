/*
 * Checks how a session describes the application's own MCP server to the agent it runs. Each test
 * makes sessions through a harness and asks them for the same server in three forms: the stdio
 * entry with its environment, the list handed to the agent, and a JSON configuration. The first
 * two carry the session token itself, while the third carries only the path of a file for it. The
 * questions about the server are asked on the session's strand.
 */
#include "Ambrel/Sessions/AgentSession.hpp"

#include "AgentStartHarness.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace AgentSessionEnvironmentTests {

using namespace SessionTestSupport;
using Foundation::JSONValue;

namespace {

// Environment and MCP server entry

struct EnvironmentCase {
    const char* agentId;
    bool gateway;
    // Expected length of mcpServers(). It can be 0 while agentEnvironment() still gives an entry,
    // as for copilot and codex behind the gateway, so the two must be checked apart.
    std::size_t servers;
};

TEST(AgentSessionEnvironment, EachSessionDescribesTheApplicationsServer)
{
    const EnvironmentCase cases[] = {
        {"claude", false, 1},
        {"codex", false, 1},
        {"gemini", false, 1},
        {"opencode", false, 1},
        {"cursor", false, 1},
        {"custom-1", false, 1},
        {"claude", true, 1},
        {"copilot", true, 0},
        {"codex", true, 0},
    };
    for (const EnvironmentCase& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.agentId) + (testCase.gateway ? " gateway" : " local"));
        AgentStartHarness harness;
        auto session = harness.make(boundFile(testCase.gateway, Bound::Workspace), project(), agent(testCase.agentId));
        const std::string vmToolsOnly = testCase.gateway ? "1" : "0";
        harness.onStrand(*session, [&] {
            const auto entry = session->agentEnvironment();
            // A failed ASSERT returns from this lambda only, so the loop still goes on to the next
            // case. It also guards the dereferences of entry below.
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->name, "ambrel");
            EXPECT_EQ(entry->command, ownExecutable);
            EXPECT_EQ(entry->args, std::vector<std::string>{"--ambrel-mcp"});
            // Vectors compare element by element, so the order of these variables is part of what
            // is checked, not only their values.
            const std::vector<ACP::McpServerStdio::Env> env{
                {"AMBREL_SESSION_ID", session->id()},
                {"AMBREL_SESSION_TOKEN", session->sessionToken()},
                {"AMBREL_SOCKET", (harness.folder.path() / "mcp.sock").string()},
                {"AMBREL_VM_TOOLS_ONLY", vmToolsOnly},
            };
            EXPECT_EQ(entry->env, env);
            const auto servers = session->mcpServers();
            ASSERT_EQ(servers.size(), testCase.servers);
            if (!servers.empty()) {
                EXPECT_EQ(servers.front(), *entry);
            }

            // The configuration travels on a command line: it names the token's file instead.
            const auto configuration = session->mcpConfiguration("/data/mcp-token-x");
            ASSERT_TRUE(configuration);
            const JSONValue expected = JSONValue::object({{"mcpServers",
                JSONValue::object({{"ambrel",
                    JSONValue::object({{"type", "local"}, {"command", ownExecutable},
                        {"args", JSONValue::array({"--ambrel-mcp"})}, {"tools", JSONValue::array({"*"})},
                        {"env",
                            JSONValue::object({{"AMBREL_SESSION_ID", session->id()},
                                {"AMBREL_SESSION_TOKEN_FILE", "/data/mcp-token-x"},
                                {"AMBREL_SOCKET", (harness.folder.path() / "mcp.sock").string()},
                                {"AMBREL_VM_TOOLS_ONLY", vmToolsOnly}})}})}})}});
            EXPECT_EQ(*configuration, expected);
        });
    }
}

TEST(AgentSessionEnvironment, WithoutTheProgramsPathThereIsNoServer)
{
    AgentStartHarness harness;
    // With no path there is no command to put in an entry, so all three forms must come back empty
    // instead of naming a server that cannot be started.
    harness.services.executablePath = [] { return std::nullopt; };
    auto session = harness.make(boundFile(true, Bound::Workspace));
    harness.onStrand(*session, [&] {
        EXPECT_FALSE(session->agentEnvironment());
        EXPECT_TRUE(session->mcpServers().empty());
        EXPECT_FALSE(session->mcpConfiguration("/data/mcp-token-x"));
    });
}

TEST(AgentSessionEnvironment, EverySessionHasItsOwnLongRandomToken)
{
    AgentStartHarness harness;
    auto first = harness.make();
    auto second = harness.make();
    // Both sessions come from one harness, so a token derived from anything the harness shares
    // would show up as equal below.
    EXPECT_GE(first->sessionToken().size(), 43u);
    EXPECT_NE(first->sessionToken(), second->sessionToken());
}

} // namespace

} // namespace AgentSessionEnvironmentTests
