/*
 * Drives an ACPAgent in two ways: against a Python script that plays the agent as a child process,
 * and by direct handler calls over a transport that carries nothing. Two further tests check plain
 * values without an agent. The delegates here record or hand on what the agent reports, and the
 * script's log shows what the client wrote, so both directions can be compared. Coroutine bodies
 * run through runToEnd or runOnThreads, and results needed afterwards live in variables declared
 * before them. The agent does not keep its delegate alive, so a test must hold it for as long as
 * it expects reports.
 */
#include "ACP/ACPAgent.hpp"
#include "ACP/JSONRPCError.hpp"
#include "ACP/TransportError.hpp"
#include "AsyncTestSupport.hpp"
#include "Foundation/JSONCoding.hpp"
#include "JSONLines.hpp"
#include "Platform/Async.hpp"
#include "TestSupport.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>

namespace ACPAgentTests {

using namespace ACP;
using Foundation::JSONValue;

namespace {

using Platform::noThrow;
const std::filesystem::path python = "/usr/bin/python3";
// These values reappear literally in the initialize request that the first test expects, so both
// have to change together.
const ImplementationInfo clientIdentity{"ambrel", "Ambrel", "1.4 (27)"};

using TestSupport::runToEnd;

// Keeps every report for later checks and answers each permission request with the same outcome.
// It uses no lock, so it does not suit a context of several threads.
class RecordingDelegate : public ACPAgentDelegate {
public:
    explicit RecordingDelegate(asio::any_io_executor executor)
        : exitTimer_(executor, asio::steady_timer::time_point::max())
    {
    }

    asio::awaitable<void> agentSessionUpdate(ACPAgent&, SessionNotification notification) override
    {
        // The hook runs before the notification is stored, because storing moves it away.
        if (onUpdate)
            onUpdate(notification);
        updates.push_back(std::move(notification));
        co_return;
    }
    asio::awaitable<RequestPermissionOutcome> agentRequestPermission(ACPAgent&, RequestPermissionRequest request) override
    {
        permissions.push_back(std::move(request));
        co_return answer;
    }
    asio::awaitable<void> agentProcessExited(ACPAgent&, std::int32_t status, std::string stderrText) override
    {
        // The status is set before the cancel, so a woken waiter finds it already there.
        exitStatus = status;
        exitStderr = std::move(stderrText);
        exitTimer_.cancel();
        co_return;
    }

    asio::awaitable<void> waitForExit()
    {
        // Cancelling wakes only those already waiting. An exit reported earlier would leave this
        // wait without end, hence the look at exitStatus first.
        if (!exitStatus)
            co_await exitTimer_.async_wait(noThrow);
    }

    std::function<void(const SessionNotification&)> onUpdate;
    // Sent whether or not the request offers an option "yes"; a test that expects another answer
    // has to replace it.
    RequestPermissionOutcome answer = RequestPermissionOutcome::selected("yes");
    std::vector<SessionNotification> updates;
    std::vector<RequestPermissionRequest> permissions;
    std::optional<std::int32_t> exitStatus;
    std::string exitStderr;

private:
    asio::steady_timer exitTimer_;
};

// Starts the script with the Python interpreter and returns the agent once its launch is complete.
// The delegate is taken as a weak pointer, so the caller keeps the owning one.
asio::awaitable<std::shared_ptr<ACPAgent>> launchScripted(asio::any_io_executor executor,
    const std::filesystem::path& log, const std::string& mode, std::weak_ptr<ACPAgentDelegate> delegate,
    ACPConnection::Trace trace = {})
{
    // The script takes its arguments by position: first the file it logs to, then the mode that
    // selects its behaviour.
    std::vector<std::string> arguments{TestSupport::fixturePath("acp/scripted-agent.py").string(), log.string(), mode};
    co_return co_await ACPAgent::launch(executor, python, std::move(arguments), {}, std::nullopt, clientIdentity,
        std::move(delegate), std::move(trace));
}

std::vector<ContentBlock> goPrompt()
{
    return {ContentBlock::text("Go")};
}

// The position of the held alternative in the update variant. Reordering the alternatives of that
// variant changes these numbers and with them the expected list in the first test.
std::size_t caseOf(const SessionNotification& notification)
{
    return notification.update.value.index();
}

} // namespace

TEST(ACPAgent, RunsAWholeTurnAgainstAScriptedAgent)
{
    TestSupport::TemporaryFolder folder;
    const auto log = folder.path() / "messages.jsonl";
    // Declared outside the coroutine, like the other results, so that they outlive it. The ASSERT
    // macros leave a function with a plain return, which a coroutine does not allow, so those
    // checks follow runToEnd.
    std::shared_ptr<RecordingDelegate> delegate;
    std::vector<std::string> written;
    std::optional<NewSessionResponse> session;
    std::optional<StopReason> reason;
    runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        delegate = std::make_shared<RecordingDelegate>(executor);
        // The trace sees both directions and keeps the raw outgoing text. The log is compared as
        // parsed JSON, where "\/" and "/" are the same, so only the raw text can show how the
        // slash was written.
        ACPConnection::Trace trace = [&written](bool outgoing, const std::string& text) {
            if (outgoing)
                written.push_back(text);
        };
        auto agent = co_await launchScripted(executor, log, "normal", delegate, std::move(trace));
        EXPECT_TRUE(agent->supportsLoadSession());
        EXPECT_TRUE(agent->supportsResume());
        EXPECT_FALSE(agent->supportsFork());
        session = co_await agent->newSession("/work", {});
        reason = co_await agent->prompt("s-1", goPrompt());
        co_await agent->stop();
        // The exit report is awaited on its own, so the check of exitStatus below does not depend
        // on stop having delivered it.
        co_await delegate->waitForExit();
    });
    ASSERT_TRUE(session && session->configOptions);
    EXPECT_EQ(session->sessionId, "s-1");
    const ConfigOption& model = session->configOptions->at(0);
    EXPECT_EQ(model.name, "model");
    EXPECT_EQ(model.currentValue, "on");
    const std::vector<ConfigOption::Value> flat{{"a", "A", {}}, {"b", "B", {}}, {"c", "C", {}}};
    EXPECT_EQ(model.options, flat);
    EXPECT_EQ(reason, StopReason::EndTurn);

    const std::vector<nlohmann::json> received = TestSupport::jsonLinesOfFile(log);
    // The first four lines are the handshake, the new session, the prompt and the answer to the
    // agent's own request "perm-1". Further lines are allowed.
    ASSERT_GE(received.size(), 4u);
    const nlohmann::json initialize = nlohmann::json::parse(R"json({"jsonrpc":"2.0","id":1,"method":"initialize",
        "params":{"protocolVersion":1,"clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},
        "terminal":false},"clientInfo":{"name":"ambrel","title":"Ambrel","version":"1.4 (27)"}}})json");
    EXPECT_EQ(received[0], initialize);
    EXPECT_EQ(received[1], nlohmann::json::parse(R"({"jsonrpc":"2.0","id":2,"method":"session/new",
        "params":{"cwd":"/work","mcpServers":[]}})"));
    // Only method and params are compared here, so the id of the prompt is left open.
    EXPECT_EQ(received[2]["method"], "session/prompt");
    EXPECT_EQ(received[2]["params"], nlohmann::json::parse(R"({"sessionId":"s-1","prompt":[{"type":"text","text":"Go"}]})"));
    EXPECT_EQ(received[3], nlohmann::json::parse(R"({"jsonrpc":"2.0","id":"perm-1",
        "result":{"outcome":{"outcome":"selected","optionId":"yes"}}})"));
    ASSERT_GE(written.size(), 2u);
    EXPECT_NE(written[1].find("\"session/new\""), std::string::npos) << "the slash is not escaped";

    ASSERT_EQ(delegate->permissions.size(), 1u);
    EXPECT_EQ(delegate->permissions[0].options.at(1).kind, PermissionOptionKind::RejectOnce);

    // Every kind in the agent's order; the three unusable notifications are dropped.
    const std::vector<std::size_t> expectedCases{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1};
    std::vector<std::size_t> cases;
    for (const auto& notification : delegate->updates) {
        EXPECT_EQ(notification.sessionId, "s-1");
        cases.push_back(caseOf(notification));
    }
    // An ASSERT, because the lines below index into updates and take a fixed alternative from
    // each: a shorter list would be read past its end.
    ASSERT_EQ(cases, expectedCases);
    const auto& chunk = std::get<SessionUpdate::AgentMessageChunk>(delegate->updates[1].update.value);
    EXPECT_EQ(chunk.messageId, "m1");
    // The two fields treat an unknown value differently: the kind falls back to Other, while the
    // status becomes absent.
    const auto& call = std::get<SessionUpdate::ToolCall>(delegate->updates[3].update.value).fields;
    EXPECT_EQ(call.kind, ToolKind::Other) << "a kind newer than ours";
    EXPECT_EQ(call.status, std::nullopt) << "a status newer than ours";
    // An update of an unknown kind is not lost: it arrives as Unknown and keeps the name the agent
    // sent.
    const auto& unknown = std::get<SessionUpdate::Unknown>(delegate->updates[11].update.value);
    EXPECT_EQ(unknown.kind, "future_update");
    EXPECT_TRUE(std::get<SessionUpdate::ConfigOptions>(delegate->updates[10].update.value).options.empty());
    EXPECT_TRUE(delegate->exitStatus) << "the exit reaches the delegate";
}

// A reply to session/load that cannot be read counts as success with an empty response, so
// loadSession must return here and not throw.
TEST(ACPAgent, LoadToleratesAResultThatDoesNotRead)
{
    TestSupport::TemporaryFolder folder;
    const auto log = folder.path() / "messages.jsonl";
    runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto delegate = std::make_shared<RecordingDelegate>(executor);
        auto agent = co_await launchScripted(executor, log, "normal", delegate);
        const std::vector<std::string> extraFolders{"/extra"};
        const LoadSessionResponse loaded = co_await agent->loadSession("old", "/work", {}, extraFolders);
        EXPECT_EQ(loaded, LoadSessionResponse{});
        // No wait is needed before this check: by the time loadSession returns, the update sent
        // ahead of its reply has reached the delegate.
        EXPECT_EQ(delegate->updates.size(), 1u) << "the replayed history arrives before the reply";
        co_await agent->stop();
        const auto received = TestSupport::jsonLinesOfFile(log);
        EXPECT_EQ(received.at(1)["params"], nlohmann::json::parse(R"({"sessionId":"old","cwd":"/work",
            "mcpServers":[],"additionalDirectories":["/extra"]})"));
    });
}

// When the agent exits before the handshake ends, launch throws, and its message carries the last
// part of the agent's error output.
TEST(ACPAgent, HandshakeExitReportsTheTailOfErrorOutput)
{
    TestSupport::TemporaryFolder folder;
    runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto delegate = std::make_shared<RecordingDelegate>(executor);
        // Stays empty if launch does not throw, so the comparison at the end also catches a
        // missing exception.
        std::string failure;
        try {
            co_await launchScripted(executor, folder.path() / "log", "exit-in-handshake", delegate);
        } catch (const TransportError& error) {
            EXPECT_EQ(error.kind(), TransportError::Kind::LaunchFailed);
            failure = error.what();
        }
        std::string accents;
        // The expected tail is 2000 characters: the last line with its leading newline takes 22,
        // which leaves 1978 accents. Each accent is two bytes in UTF-8, so the tail is 3978 bytes
        // long and a limit counted in bytes would fail here.
        for (int index = 0; index < 2000 - 22; ++index)
            accents += "\u00e9";
        EXPECT_EQ(failure, "Failed to launch agent: Agent connection closed\n" + accents + "\nfatal: no credentials");
    });
}

// Losing the process has to show in three places: the waiting prompt throws, the delegate hears of
// the exit, and later calls are refused.
TEST(ACPAgent, KillingTheAgentFailsThePromptAndReportsTheExit)
{
    TestSupport::TemporaryFolder folder;
    runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto delegate = std::make_shared<RecordingDelegate>(executor);
        // In this mode the agent sends its own process id as the message text. The hook is set
        // before the launch, so that the update cannot arrive ahead of it, and kills the process
        // from within the delivery.
        delegate->onUpdate = [](const SessionNotification& notification) {
            const auto& chunk = std::get<SessionUpdate::AgentMessageChunk>(notification.update.value);
            ::kill(std::stoi(chunk.content.plainText().value()), SIGKILL);
        };
        auto agent = co_await launchScripted(executor, folder.path() / "log", "hang-in-prompt", delegate);
        co_await agent->newSession("/work", {});
        std::string failure;
        try {
            co_await agent->prompt("s-1", goPrompt());
        } catch (const TransportError& error) {
            EXPECT_EQ(error.kind(), TransportError::Kind::Closed);
            failure = error.what();
        }
        EXPECT_EQ(failure, "Agent connection closed");
        co_await delegate->waitForExit();
        // The status of a killed agent is the bare signal number, 9 for SIGKILL, not the 137 a
        // shell would show.
        EXPECT_EQ(delegate->exitStatus, SIGKILL);
        std::string refused;
        try {
            co_await agent->setMode("s-1", "code");
        } catch (const TransportError& error) {
            refused = error.what();
        }
        EXPECT_EQ(refused, "Agent connection closed") << "a closed connection refuses at once";
        // Stopping must also return when the process is long gone.
        co_await agent->stop();
    });
}

namespace {

// A transport that is never started: the tests below call the handler directly.
class SilentTransport : public ACPTransport {
public:
    explicit SilentTransport(asio::any_io_executor executor)
        : incoming_(executor, 1)
    {
    }
    // Nothing here ever fills incoming_, and send and close complete at once, so the agent can
    // neither receive a message nor wait on this transport.
    IncomingBodies& incoming() override { return incoming_; }
    asio::awaitable<void> send(std::string) override { co_return; }
    asio::awaitable<void> close() override { co_return; }

private:
    IncomingBodies incoming_;
};

} // namespace

// Calls the handlers as the connection would and checks the error codes: -32602 for parameters
// that do not read and -32601 for a method the client does not offer.
TEST(ACPAgent, AnswersTheAgentsRequests)
{
    runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto delegate = std::make_shared<RecordingDelegate>(executor);
        auto agent = ACPAgent::make(executor, std::make_shared<SilentTransport>(executor), clientIdentity, delegate);
        const JSONValue valid = JSONValue::parse(R"({"sessionId":"s","toolCall":{"toolCallId":"t"},"options":[]})");
        struct Case {
            const char* name;
            const char* method;
            std::optional<JSONValue> params;
            std::int64_t code; // 0: answered with the delegate's outcome.
            std::string message;
        };
        // Each row isolates one reason. "Allow_once" differs from a known kind only in its capital
        // letter, and one such option spoils the whole request. The file read carries valid
        // parameters, so only its method can be at fault. An empty option list is accepted, and
        // the delegate's choice goes out although it was never offered.
        const std::vector<Case> cases{
            {"no params", "session/request_permission", std::nullopt, -32602, "Malformed permission request"},
            {"bad option kind", "session/request_permission",
                JSONValue::parse(R"({"sessionId":"s","toolCall":{"toolCallId":"t"},
                    "options":[{"optionId":"o","name":"n","kind":"Allow_once"}]})"),
                -32602, "Malformed permission request"},
            {"no tool call", "session/request_permission", JSONValue::parse(R"({"sessionId":"s","options":[]})"), -32602,
                "Malformed permission request"},
            {"file read", "fs/read_text_file", valid, -32601, "Method not found: fs/read_text_file"},
            {"empty options", "session/request_permission", valid, 0, ""},
        };
        for (const Case& testCase : cases) {
            SCOPED_TRACE(testCase.name);
            std::optional<JSONRPCError> error;
            std::optional<JSONValue> result;
            try {
                result = co_await agent->handleRequest(testCase.method, testCase.params);
            } catch (const JSONRPCError& failure) {
                error = failure;
            }
            if (testCase.code == 0) {
                // An error thrown in this case leaves result empty, so the comparison fails then
                // too.
                EXPECT_EQ(result, JSONValue::parse(R"({"outcome":{"outcome":"selected","optionId":"yes"}})"));
                continue;
            }
            // ASSERT cannot be used inside a coroutine, so a missing error is recorded by hand and
            // the loop goes on before error is dereferenced.
            if (!error) {
                ADD_FAILURE() << "no error";
                continue;
            }
            EXPECT_EQ(error->code(), testCase.code);
            EXPECT_EQ(error->message(), testCase.message);
            EXPECT_EQ(error->data(), std::nullopt);
        }

        // A notification has no reply that could carry an error, so malformed ones must be dropped
        // without throwing. Here the session id is a number, and in the next one the update is
        // missing.
        co_await agent->handleNotification("session/update",
            JSONValue::parse(R"({"sessionId":3,"update":{"sessionUpdate":"plan"}})"));
        co_await agent->handleNotification("session/update", JSONValue::parse(R"({"sessionId":"s"})"));
        EXPECT_TRUE(delegate->updates.empty());

        // This was the last owning pointer. The request that was answered with "yes" above now
        // gets "cancelled", so the agent is not left without a reply.
        delegate.reset();
        const JSONValue answer = co_await agent->handleRequest("session/request_permission", valid);
        EXPECT_EQ(answer, JSONValue::parse(R"({"outcome":{"outcome":"cancelled"}})")) << "no delegate left";
    });
}

// A capability counts as offered when its key exists, whatever the value: null and even false mean
// yes. Something that is not an object, such as true, offers nothing.
TEST(ACPAgent, TestsSessionCapabilitiesByKeyPresence)
{
    const struct {
        const char* capabilities;
        bool resume;
        bool fork;
    } cases[] = {
        {R"({"resume":null})", true, false},
        {R"({"resume":{}})", true, false},
        {R"({"fork":false})", false, true},
        {R"({})", false, false},
        {R"(true)", false, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.capabilities);
        AgentCapabilities capabilities;
        capabilities.sessionCapabilities = JSONValue::parse(testCase.capabilities);
        EXPECT_EQ(capabilities.supportsResume(), testCase.resume);
        EXPECT_EQ(capabilities.hasSessionCapability("fork"), testCase.fork);
    }
}

// The whole value is compared, so a renamed, missing or additional key at any level fails the
// test.
TEST(ACPAgent, ForkMetaIsTheNestedWireConstant)
{
    EXPECT_EQ(ACPAgent::forkMeta("msg-7"),
        JSONValue::parse(R"({"jetbrains":{"air":{"fork":{"version":1,"messageId":"msg-7"}}}})"));
}

namespace {

// A delegate for contexts of several threads: hands on the process id that the agent of
// the "hang-in-prompt" mode sends as its only update.
class ProcessIdDelegate : public ACPAgentDelegate {
public:
    explicit ProcessIdDelegate(asio::any_io_executor executor)
        : processIds(executor, 1)
    {
    }
    asio::awaitable<void> agentSessionUpdate(ACPAgent&, SessionNotification notification) override
    {
        const auto& chunk = std::get<SessionUpdate::AgentMessageChunk>(notification.update.value);
        // The buffer of one holds the id when the test is not receiving yet, so try_send need not
        // wait and the single update is not lost.
        processIds.try_send(boost::system::error_code{}, std::stoi(chunk.content.plainText().value()));
        co_return;
    }
    asio::awaitable<RequestPermissionOutcome> agentRequestPermission(ACPAgent&, RequestPermissionRequest) override
    {
        co_return RequestPermissionOutcome::cancelled();
    }
    asio::awaitable<void> agentProcessExited(ACPAgent&, std::int32_t, std::string) override { co_return; }

    // A concurrent channel may be used from several threads at once, which a plain vector or timer
    // would not allow.
    asio::experimental::concurrent_channel<void(boost::system::error_code, int)> processIds;
};

enum class Release { AfterClose, AfterStop, WhilePromptWaits };

} // namespace

// Runs the same waiting prompt three times and lets go of the agent at a different moment each
// time. Whether the connection was closed, the agent stopped or merely released, the prompt must
// end with the same error and not hang.
TEST(ACPAgent, ReleasingTheAgentOnSeveralThreadsFailsThePromptAndLeavesNothingRunning)
{
    const struct {
        const char* name;
        Release release;
    } cases[] = {
        {"close then release", Release::AfterClose},
        {"stop then release", Release::AfterStop},
        {"release while a prompt waits", Release::WhilePromptWaits},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TestSupport::TemporaryFolder folder;
        std::string failure;
        TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            auto delegate = std::make_shared<ProcessIdDelegate>(executor);
            auto agent = co_await launchScripted(executor, folder.path() / "log", "hang-in-prompt", delegate);
            co_await agent->newSession("/work", {});
            // The completion handler below refers to this channel, which lives in the coroutine's
            // frame. The coroutine must therefore not end before it has received the result.
            asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)> prompted(executor, 1);
            // The prompt runs as a coroutine of its own, so that this one stays free to release
            // the agent while the prompt is waiting.
            asio::co_spawn(executor, agent->prompt("s-1", goPrompt()), [&prompted](std::exception_ptr error, StopReason) {
                // A prompt that ends without an error leaves this text, which then fails the final
                // comparison.
                std::string text = "no failure";
                try {
                    if (error)
                        std::rethrow_exception(error);
                } catch (const std::exception& thrown) {
                    text = thrown.what();
                }
                prompted.try_send(boost::system::error_code{}, text);
            });
            // Holds the release back until the agent has sent its update, and yields the id needed
            // to end the process in the last case.
            auto [noError, processId] = co_await delegate->processIds.async_receive(noThrow);
            switch (testCase.release) {
            case Release::AfterClose:
                co_await agent->close();
                break;
            case Release::AfterStop:
                co_await agent->stop();
                break;
            case Release::WhilePromptWaits:
                break;
            }
            // Gives up the test's own pointer. In the last case nothing was closed before, so this
            // release alone has to fail the prompt.
            agent.reset();
            failure = std::get<1>(co_await prompted.async_receive(noThrow));
            // Releasing does not stop the process; without this it would wait for input for ever.
            if (testCase.release == Release::WhilePromptWaits)
                ::kill(processId, SIGKILL);
        }, std::chrono::seconds(30));
        EXPECT_EQ(failure, "Agent connection closed");
    }
}

} // namespace ACPAgentTests
