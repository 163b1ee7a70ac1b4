/*
 * Checks the names of the execution VM tools, the prefixed forms in which providers list them, and
 * which form is permitted for which agent. It also covers how a tool's JSON result is judged to be
 * a failure.
 */
#include "AmbrelProtocol/ExecutionVMTools.hpp"

#include <gtest/gtest.h>

namespace ExecutionVMToolsTests {

using namespace AmbrelProtocol;
using namespace Foundation;

TEST(ExecutionVMTools, ListsTheNineToolsInOrderUnderEachPrefix)
{
    const std::vector<std::string> expected{"vm_identity", "vm_toolchain", "vm_exec", "vm_read_file", "vm_write_file",
        "vm_process", "ios_environment", "ios_simulator", "ios_automation"};
    EXPECT_EQ(ExecutionVMTools::names(), expected);
    // The sizes are asserted before the loop because it indexes both lists with the nine expected
    // positions and would read past the end of a shorter one.
    ASSERT_EQ(ExecutionVMTools::providerNames().size(), 9U);
    ASSERT_EQ(ExecutionVMTools::claudeProviderNames().size(), 9U);
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(ExecutionVMTools::providerNames()[index], "ambrel-" + expected[index]);
        EXPECT_EQ(ExecutionVMTools::claudeProviderNames()[index], "mcp__ambrel__" + expected[index]);
    }
}

TEST(ExecutionVMTools, PermitsTitlesInTheFormTheAgentSees)
{
    // Each agent accepts just its own prefix: the same tool is refused under the other agent's
    // form, without a prefix, or with no title at all.
    EXPECT_TRUE(ExecutionVMTools::permitsACP("mcp__ambrel__vm_exec", "claude"));
    EXPECT_FALSE(ExecutionVMTools::permitsACP("mcp__ambrel__vm_exec", "codex"));
    EXPECT_TRUE(ExecutionVMTools::permitsACP("ambrel-vm_exec", "codex"));
    EXPECT_FALSE(ExecutionVMTools::permitsACP("ambrel-vm_exec", "claude"));
    EXPECT_FALSE(ExecutionVMTools::permitsACP(std::nullopt, "claude"));
    EXPECT_FALSE(ExecutionVMTools::permitsACP("vm_exec", "claude"));
    EXPECT_FALSE(ExecutionVMTools::permitsACP("vm_exec", "codex"));
}

TEST(ExecutionVMTools, ReadsAFailedCommandFromVMExecResultsOnly)
{
    struct Case {
        const char* tool;
        const char* result;
        bool isError;
    };
    // A true timedOut means failure even with exit code 0; otherwise a whole, nonzero exit code
    // does. Values of the wrong kind, such as 1 for timedOut or "1" and 0.5 for exitCode, are
    // ignored. 1e300 is whole but fits no built-in integer type, and it must still count as a
    // failure.
    const Case cases[] = {
        {"vm_exec", R"({"exitCode":0})", false},
        {"vm_exec", R"({"exitCode":2})", true},
        {"vm_exec", R"({"exitCode":-1})", true},
        {"vm_exec", R"({"timedOut":true,"exitCode":0})", true},
        {"vm_exec", R"({"timedOut":false})", false},
        {"vm_exec", R"({"timedOut":1,"exitCode":0})", false},
        {"vm_exec", R"({"exitCode":0.5})", false},
        {"vm_exec", R"({"exitCode":"1"})", false},
        {"vm_exec", R"({"exitCode":1e300})", true},
        {"vm_exec", R"({})", false},
        {"vm_exec", R"([1])", false},
        {"vm_read_file", R"({"exitCode":1})", false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.tool) + " " + testCase.result);
        EXPECT_EQ(ExecutionVMTools::resultIsError(testCase.tool, JSONValue::parse(testCase.result)), testCase.isError);
    }
}

} // namespace ExecutionVMToolsTests
