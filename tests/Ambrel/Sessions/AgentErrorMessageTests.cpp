/*
 * Checks which sentence a user gets for an exception thrown while working with an agent, and which
 * letter labels an option by its position. The first test really throws each error and passes it
 * on as std::exception, so agentErrorMessage has to tell the types apart by itself.
 */
#include "Ambrel/Sessions/AgentErrorMessage.hpp"

#include "ACP/JSONRPCError.hpp"
#include "AmbrelProtocol/DecisionState.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Platform/UserFacingError.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace AgentErrorMessageTests {

using Ambrel::Sessions::agentErrorMessage;
using ACP::JSONRPCError;
using AmbrelProtocol::RPCErrorInfo;
using Foundation::JSONValue;

TEST(AgentErrorMessage, GivesTheSentenceShownForEachError)
{
    // Expected for code -32000 in place of the error's own message and details.
    const std::string signIn = "The agent needs to sign in (finish signing in to it in a terminal, then try again)";
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string expected;
    };
    const Case cases[] = {
        {"sign-in required, whatever the message and data",
            [] { throw JSONRPCError(-32000, "Authentication required", JSONValue::object({{"details", "log in"}})); }, signIn},
        {"details before message",
            [] { throw JSONRPCError(-32603, "Internal error", JSONValue::object({{"details", "D"}, {"message", "E"}})); },
            "Internal error\uFF1AD"},
        {"message when there are no details",
            [] { throw JSONRPCError(-32603, "Internal error", JSONValue::object({{"message", "quota exceeded"}})); },
            "Internal error\uFF1Aquota exceeded"},
        {"numeric details ignored",
            [] { throw JSONRPCError(-32602, "Invalid params", JSONValue::object({{"details", 42}})); }, "Invalid params"},
        {"numeric details, string message",
            [] { throw JSONRPCError(-32602, "Invalid params", JSONValue::object({{"details", 42}, {"message", "E"}})); },
            "Invalid params\uFF1AE"},
        {"string data", [] { throw JSONRPCError(-32603, "Internal error", JSONValue("details")); }, "Internal error"},
        {"no data", [] { throw JSONRPCError(1, "Rate limited"); }, "Rate limited"},
        {"device error unchanged",
            [] { throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "A stop is already in progress."); },
            "A stop is already in progress."},
        {"another error's description",
            [] { throw Platform::UserFacingError("Project not found"); }, "Project not found"},
        {"a library error", [] { throw std::runtime_error("broken pipe"); }, "broken pipe"},
    };
    for (const Case& testCase : cases) {
        // Adds the case's name to failures in this pass, as the checks below don't print it.
        SCOPED_TRACE(testCase.name);
        try {
            testCase.raise();
            FAIL() << "nothing thrown";
        } catch (const std::exception& error) {
            EXPECT_EQ(agentErrorMessage(error), testCase.expected);
            // The login command joins the sign-in hint only.
            const bool signInCase = testCase.expected == signIn;
            EXPECT_EQ(agentErrorMessage(error, "codex login"),
                signInCase ? signIn + ". Its login command, shown in Settings \u203A Coding Agent, is: codex login"
                           : testCase.expected);
            // An empty login command counts as none, so the sign-in sentence gets no dangling
            // ending.
            EXPECT_EQ(agentErrorMessage(error, ""), testCase.expected);
        }
    }
}

TEST(OptionLetter, LabelsPositionsUpToZ)
{
    // Position 25 is the last with a letter of its own; 26 and 30 stay at Z instead of running
    // past the alphabet.
    const std::pair<std::size_t, const char*> cases[] = {{0, "A"}, {1, "B"}, {2, "C"}, {24, "Y"}, {25, "Z"}, {26, "Z"}, {30, "Z"}};
    for (const auto& [position, letter] : cases)
        EXPECT_EQ(AmbrelProtocol::optionLetter(position), letter) << position;
}

} // namespace AgentErrorMessageTests
