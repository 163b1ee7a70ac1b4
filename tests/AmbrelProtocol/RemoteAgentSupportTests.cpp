/*
 * Checks which remote agents are accepted with and without a workspace, and which settings
 * document is handed out for claude in one. That document is compared as exact compact JSON, and
 * its address is compared across threads to show that callers share one object. The expected tool
 * list is taken from ExecutionVMTools, so the text follows that list, while a separate check fixes
 * its length.
 */
#include "AmbrelProtocol/RemoteAgentSupport.hpp"

#include "AmbrelProtocol/ExecutionVMTools.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace RemoteAgentSupportTests {

using namespace AmbrelProtocol;
using namespace Foundation;

TEST(RemoteAgentSupport, SupportsCopilotEverywhereAndClaudeOnlyInAWorkspace)
{
    struct Case {
        const char* agentId;
        bool inVM;
        bool inWorkspace;
    };
    // Ids match exactly: claude passes only with the workspace flag, and Claude with a capital
    // passes in neither case.
    const Case cases[] = {
        {"copilot", true, true},
        {"claude", false, true},
        {"codex", false, false},
        {"Claude", false, false},
        {"", false, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.agentId);
        EXPECT_EQ(RemoteAgentSupport::supports(testCase.agentId, false), testCase.inVM);
        EXPECT_EQ(RemoteAgentSupport::supports(testCase.agentId, true), testCase.inWorkspace);
    }
}

TEST(RemoteAgentSupport, ClaudeWorkspaceMetaHasExactlyItsMembers)
{
    std::string allowed;
    for (const auto& name : ExecutionVMTools::claudeProviderNames())
        allowed += (allowed.empty() ? "\"" : ",\"") + name + "\"";
    const std::string expected = R"({"claudeCode":{"options":{"agents":{},"allowDangerouslySkipPermissions":false,)"
                                 R"("allowedTools":[)" + allowed + R"(],"enableFileCheckpointing":false,)"
                                 R"("settingSources":[],"strictMcpConfig":true,"tools":[]}},"disableBuiltInTools":true})";
    EXPECT_EQ(RemoteAgentSupport::claudeWorkspaceMeta().compactString(), expected);
    // The expected text is built from the same names, so this count is what notices a tenth one.
    EXPECT_EQ(RemoteAgentSupport::claudeWorkspaceMeta()["claudeCode"]->operator[]("options")->operator[]("allowedTools")
                  ->arrayValue()->size(),
        9U);
}

TEST(RemoteAgentSupport, ClaudeWorkspaceMetaIsBuiltOnceAcrossThreads)
{
    // Sized before the threads start, so no slot moves; each thread writes only its own, and
    // reading waits for join().
    std::vector<const JSONValue*> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = &RemoteAgentSupport::claudeWorkspaceMeta(); });
    for (auto& thread : threads)
        thread.join();
    for (const JSONValue* value : seen)
        EXPECT_EQ(value, &RemoteAgentSupport::claudeWorkspaceMeta());
}

} // namespace RemoteAgentSupportTests
