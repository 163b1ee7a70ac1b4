/*
 * Checks the life of a gateway session's project execution: choosing it, starting it, retrying a
 * failed start, renewing it after expiry and saving that expiry. The harness hands out fake
 * executions and keeps them in a list, so a test can count how many were made and which calls each
 * received. Errors come back as text, with an empty string for success. Two ways of asking are
 * compared throughout: ensureExecution(), which refuses an expired lease, and
 * ensureExecutionForPrompt(), which replaces it.
 */
#include "Ambrel/Sessions/AgentSession.hpp"

#include "AgentStartHarness.hpp"
#include "Ambrel/Support/SharedJSON.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace AgentSessionExecutionTests {

using namespace SessionTestSupport;
using Ambrel::Sessions::AgentSessionTestAccess;
using AmbrelProtocol::RPCErrorInfo;

namespace {

struct ResolveCase {
    const char* agentId;
    bool gateway;
    Bound bound;
    // "" when accepted.
    std::string error;
};

// Runs resolveExecution() for combinations of agent, gateway and binding. A refused case must
// leave no execution behind, neither made by the factory nor held by the session. An accepted one
// must make exactly one, set up from the session's own record.
TEST(AgentSessionExecution, ResolveAcceptsOnlyTheSupportedEnvironments)
{
    const std::string unsupported
        = "This session has no supported execution environment. Start a new session after configuring Proxy.";
    const ResolveCase cases[] = {
        {"claude", true, Bound::VM, unsupported},
        {"claude", true, Bound::Workspace, ""},
        {"copilot", true, Bound::VM, ""},
        {"copilot", true, Bound::Workspace, ""},
        {"codex", true, Bound::Workspace, unsupported},
        {"copilot", true, Bound::None, unsupported},
        {"copilot", false, Bound::VM, unsupported},
        {"copilot", true, Bound::Both, "Exactly one execution environment must be selected."},
    };
    for (const ResolveCase& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.agentId) + " bound " + std::to_string(int(testCase.bound)));
        AgentStartHarness harness;
        auto session = harness.make(boundFile(testCase.gateway, testCase.bound), project(), agent(testCase.agentId));
        // The return type is spelled out because both returns would otherwise deduce to const
        // char*, and the text of what() would dangle once the exception is gone.
        const std::string error = harness.onStrand(*session, [&]() -> std::string {
            try {
                session->resolveExecution();
                return "";
            } catch (const std::exception& failure) {
                return failure.what();
            }
        });
        EXPECT_EQ(error, testCase.error);
        ASSERT_EQ(harness.executions.made.size(), testCase.error.empty() ? 1u : 0u);
        EXPECT_EQ(session->execution() != nullptr, testCase.error.empty());
        if (!testCase.error.empty())
            continue;
        const auto& execution = *harness.executions.made.front();
        // Resolving only makes the execution. No start is recorded until the first ensure below.
        EXPECT_TRUE(execution.calls.empty());
        EXPECT_EQ(execution.setup.vm, session->record().executionVM);
        EXPECT_EQ(execution.setup.workspace, session->record().executionWorkspace);
        EXPECT_EQ(execution.setup.gateway, "gateway-1");
        EXPECT_FALSE(execution.setup.localProject);
        // Made once; each ensure connects it again.
        EXPECT_EQ(harness.call(session, session->ensureExecution()), "");
        EXPECT_EQ(harness.call(session, session->ensureExecution()), "");
        EXPECT_EQ(harness.executions.made.size(), 1u);
        EXPECT_EQ(execution.calls, (std::vector<std::string>{"start", "start"}));
    }
}

TEST(AgentSessionExecution, APromptWaitsForTheExecutionOnlyUntilItHasAnswered)
{
    AgentStartHarness harness;
    auto session = harness.make(boundFile(true, Bound::Workspace));
    // The first prompt finds no execution, so this call makes one and starts it. That is the
    // single "start" counted at the end, whereas two plain ensures would have recorded two.
    EXPECT_EQ(harness.call(session, session->ensureExecutionForPrompt()), "");
    // Answered: the turn checks it again when it starts its agent, so the prompt does not wait.
    EXPECT_EQ(harness.call(session, session->ensureExecutionForPrompt()), "");
    ASSERT_EQ(harness.executions.made.size(), 1u);
    EXPECT_EQ(harness.executions.made.front()->calls, (std::vector<std::string>{"start"}));
}

TEST(AgentSessionExecution, AFailedStartIsTriedOnceMoreWithANewExecution)
{
    const auto failure = [](RPCErrorInfo::Code code, const char* message) {
        return std::make_exception_ptr(RPCErrorInfo(code, message));
    };
    const auto lost = failure(RPCErrorInfo::Code::Unavailable, "Project execution disconnected or timed out.");
    const auto refused = failure(RPCErrorInfo::Code::Forbidden, "Project execution access was revoked.");
    // One row is one list of start failures, used up in order. With one lost start, the first
    // execution fails and the second succeeds, so two are made and no error is left. With two lost
    // starts the retry fails as well and its error is reported. A refusal is Forbidden rather than
    // Unavailable and is not retried, so only one is made.
    struct Case {
        const char* name;
        std::vector<std::exception_ptr> failures;
        std::string error;
        std::size_t made;
    };
    const Case cases[] = {
        {"one lost start", {lost}, "", 2},
        {"two lost starts", {lost, lost}, "Project execution disconnected or timed out.", 2},
        {"a refusal", {refused}, "Project execution access was revoked.", 1},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        AgentStartHarness harness;
        harness.executions.failingStarts = testCase.failures;
        auto session = harness.make(boundFile(true, Bound::Workspace));
        EXPECT_EQ(harness.call(session, session->ensureExecutionForPrompt()), testCase.error);
        EXPECT_EQ(harness.executions.made.size(), testCase.made);
        EXPECT_EQ(session->execution() != nullptr, testCase.error.empty());
        // A failed start left nothing behind: the next message starts a new execution.
        if (!testCase.error.empty()) {
            // The listed failures are used up by now, so this start succeeds on the first try and
            // adds exactly one execution: 3 in all after two lost starts, 2 after a refusal.
            EXPECT_EQ(harness.call(session, session->ensureExecutionForPrompt()), "");
            EXPECT_EQ(harness.executions.made.size(), testCase.made + 1);
        }
    }
}

TEST(AgentSessionExecution, ANewMessageTakesANewLeaseOnceTheOldOneExpired)
{
    AgentStartHarness harness;
    auto session = harness.make(boundFile(true, Bound::Workspace));
    EXPECT_EQ(harness.call(session, session->ensureExecutionForPrompt()), "");
    // Held by value, because the list grows when the second execution is made and a reference into
    // it could dangle.
    const auto first = harness.executions.made.front();
    harness.run(first->close());
    EXPECT_EQ(session->record().executionExpired, true);
    // Only a new message renews it; nothing else runs on the lost lease.
    EXPECT_EQ(harness.call(session, session->ensureExecution()), "The project execution lease expired. Start a new session.");

    EXPECT_EQ(harness.call(session, session->ensureExecutionForPrompt()), "");
    ASSERT_EQ(harness.executions.made.size(), 2u);
    EXPECT_EQ(session->execution(), harness.executions.made.back());
    EXPECT_FALSE(session->record().executionExpired);
    // The old lease going away again speaks no more for the session.
    first->closed = false;
    harness.run(first->close());
    EXPECT_FALSE(session->record().executionExpired);
    // A plain ensure works again here, which shows that the session is judged by its new execution
    // and not by the one that was closed twice.
    EXPECT_EQ(harness.call(session, session->ensureExecution()), "");
}

TEST(AgentSessionExecution, ALocalSessionHasNothingToEnsure)
{
    AgentStartHarness harness;
    // The factory is emptied, so a local session has to answer before it would need one. That
    // holds even with both environments bound, a binding that a gateway session refuses.
    harness.services.makeExecution = {};
    auto session = harness.make(boundFile(false, Bound::Both), project(), agent("codex"));
    EXPECT_EQ(harness.call(session, session->ensureExecution()), "");
}

TEST(AgentSessionExecution, ExpiryDropsTheQueueAndIsSaved)
{
    AgentStartHarness harness;
    auto session = harness.make(boundFile(true, Bound::Workspace));
    EXPECT_EQ(harness.call(session, session->ensureExecution()), "");
    harness.onStrand(*session, [&] {
        AmbrelProtocol::PromptInput input;
        input.text = "one";
        AgentSessionTestAccess::queue(*session, input);
        AgentSessionTestAccess::queue(*session, input);
    });
    // Throws away the outputs so far, so that the count below covers only what the expiry sends.
    harness.drain();
    auto execution = harness.executions.made.front();
    harness.run(execution->close());
    // The second close must be silent: the session announces its expiry once, and the count of
    // changes below would otherwise be 2.
    harness.run(execution->close());

    std::size_t changes = 0;
    for (const auto& output : harness.drain())
        changes += std::holds_alternative<Ambrel::Sessions::SessionOutput::Changed>(output.value);
    EXPECT_EQ(changes, 1u);
    harness.onStrand(*session, [&] {
        EXPECT_EQ(AgentSessionTestAccess::queuedCount(*session), 0u);
        // The two queued prompts are dropped outright; they must not turn up in the timeline as if
        // they had been sent.
        EXPECT_TRUE(session->items().empty());
        EXPECT_EQ(session->record().executionExpired, true);
        // Puts the expired flag on disk, where the reload below picks it up.
        session->saveNow();
    });
    EXPECT_EQ(harness.call(session, session->ensureExecution()), "The project execution lease expired. Start a new session.");

    // An idle session is not expired by the reload itself: the flag comes from the file, until
    // a new message takes a new lease.
    auto saved = Ambrel::Support::sharedJSONDecode<Ambrel::Store::SessionFile>(
        TestSupport::readFile(harness.services.sessionsDirectory / (session->id() + ".json")));
    EXPECT_EQ(saved.record.status, AmbrelProtocol::SessionStatus::Idle);
    auto reloaded = harness.make(saved);
    EXPECT_EQ(reloaded->record().executionExpired, true);
    EXPECT_EQ(harness.call(reloaded, reloaded->ensureExecution()), "The project execution lease expired. Start a new session.");
    EXPECT_EQ(harness.call(reloaded, reloaded->ensureExecutionForPrompt()), "");
}

TEST(AgentSessionExecution, AnExpiryAfterTheSessionIsGoneChangesNothing)
{
    AgentStartHarness harness;
    auto session = harness.make(boundFile(true, Bound::Workspace));
    EXPECT_EQ(harness.call(session, session->ensureExecution()), "");
    // Keeps the execution alive past the session, so that it can still be closed after the session
    // is gone.
    auto execution = harness.executions.made.front();
    harness.drain();
    session.reset();
    harness.run(execution->close());
    EXPECT_TRUE(harness.drain().empty());
    // The directory was never created, so neither the end of the session nor the late expiry wrote
    // a file.
    EXPECT_FALSE(std::filesystem::exists(harness.services.sessionsDirectory));
}

} // namespace

} // namespace AgentSessionExecutionTests
