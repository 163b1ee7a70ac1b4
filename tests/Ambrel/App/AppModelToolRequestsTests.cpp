/*
 * Sends tool requests to a model the way an outside process would: a shell command writes one JSON
 * line to a Unix socket, UnixSocketServer passes it to handleToolRequest, and the reply comes back
 * as JSON. The session has to be entered first, since its token goes into the requests. The shell
 * commands block, so they run on threads of their own while the test coroutine polls them with
 * short pauses and leaves the executor free to serve the socket.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "Ambrel/Support/UnixSocketServer.hpp"
#include "AsyncTestSupport.hpp"
#include "CommandOutput.hpp"
#include "ModelHarness.hpp"
#include "TestSupport.hpp"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace AppModelToolRequestsTests {

using namespace ModelHarness;
using AmbrelProtocol::TimelineBody;

namespace {

constexpr const char* sessionID = "5F607182-93A4-45B6-A7B8-C9D0E1F2A3B4";

// What socat brings back for one request line, read by jq as [text, isError, has content].
std::string askSocket(const std::filesystem::path& socket, const std::string& line)
{
    // The line stands in single quotes, so it must not contain one itself. After its input ends,
    // socat waits up to 30 seconds for the reply; its short default would cut off a question that
    // is still open. jq ends its output with a newline, which the expected answers include.
    const std::string command = "printf '%s\\n' '" + line + "' | socat -t 30 - UNIX-CONNECT:'" + socket.string()
        + "' | jq -c '[.text, .isError, has(\"content\")]'";
    return TestSupport::commandOutput(command);
}

std::string toolLine(const std::string& tool, const std::string& token, const std::string& session = sessionID)
{
    // Values are pasted in without JSON escaping, so they must not hold quotes or backslashes.
    // "Yes" is the first option, which the test later picks as "o0".
    return R"({"sessionId":")" + session + R"(","tool":")" + tool
        + R"(","arguments":{"question":"Tabs?","options":["Yes","No"]},"token":")" + token + R"("})";
}

// Suspends the coroutine instead of blocking its thread, so the server and the session can go on
// meanwhile.
asio::awaitable<void> pause()
{
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
}

// The open question of the session, once it has one.
asio::awaitable<std::string> openQuestion(std::shared_ptr<Ambrel::Sessions::AgentSession> session)
{
    // Has no limit of its own: it ends only when a question appears.
    for (;;) {
        // The items are read on the session's strand, where they change. An empty id means that
        // there is no question yet.
        auto reading = [session]() -> asio::awaitable<std::string> {
            for (const auto& item : session->items())
                if (std::holds_alternative<TimelineBody::Question>(item.body.value))
                    co_return item.id;
            co_return std::string();
        };
        auto read = reading();
        const std::string found = co_await Platform::onStrand(session->strand(), std::move(read));
        if (!found.empty())
            co_return found;
        co_await pause();
    }
}

} // namespace

TEST(AppModelToolRequests, AnswersOverTheSocketAndHoldsAQuestionUntilTheUserAnswers)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt);
        const auto manager = fixture.harness.sessions;
        auto signingIn = manager->setCurrentUserId(std::string("user-1"));
        co_await Platform::onStrand(manager->strand(), std::move(signingIn));
        Ambrel::Store::SessionFile file;
        file.record.id = sessionID;
        file.record.projectId = "p";
        file.record.agentId = "claude";
        file.record.title = "Session";
        // The same user as the one signed in above, so the session belongs to the current user.
        file.record.ownerUserId = "user-1";
        Ambrel::Host::Project project;
        project.id = "p";
        project.name = "Project";
        project.path = folder.path().string();
        Ambrel::Agents::AgentDefinition agent;
        agent.id = agent.name = "claude";
        agent.launch = Ambrel::Agents::AgentDefinition::Native{"claude", {}};
        auto entering = manager->enterSession(std::move(file), std::move(project), std::move(agent));
        const auto session = co_await Platform::onStrand(manager->strand(), std::move(entering));
        const std::string token = session->sessionToken();

        const auto socket = folder.path() / "mcp.sock";
        auto server = std::make_unique<Ambrel::Support::UnixSocketServer>(
            executor, [model = fixture.model](std::string line) { return model->handleToolRequest(std::move(line)); });
        server->start(socket);

        // One answer for several causes: a caller can't tell from it whether the session, the
        // token or the form of the request was wrong.
        const std::string inactive = "[\"This session is no longer active in Ambrel.\",true,false]\n";
        struct Case {
            const char* name;
            std::string line;
            std::string answer;
        };
        // Each row spoils one thing. The last one has a valid session and token, so it gets as far
        // as the tool name, where letter case counts.
        const Case cases[] = {
            {"an unknown session", toolLine("ask_user", token, "other"), inactive},
            {"a line that is not JSON", "not json", inactive},
            {"a request without a tool", R"({"sessionId":")" + std::string(sessionID) + R"(","arguments":{}})", inactive},
            {"a wrong token", toolLine("ask_user", "wrong"), inactive},
            {"a tool name in capitals", toolLine("ASK_USER", token), "[\"Unknown tool ASK_USER\",true,false]\n"},
        };
        for (const Case& row : cases) {
            // launch::async is needed: a deferred task would never become ready under wait_for,
            // and the loop below would not end.
            auto answer = std::async(std::launch::async, [&] { return askSocket(socket, row.line); });
            while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                co_await pause();
            // No SCOPED_TRACE: the coroutine may resume on another thread.
            EXPECT_EQ(answer.get(), row.answer) << row.name;
        }

        auto asked = std::async(std::launch::async, [&] { return askSocket(socket, toolLine("ask_user", token)); });
        const std::string question = co_await openQuestion(session);
        // Still waiting for the user after a while.
        for (int round = 0; round < 20; ++round)
            co_await pause();
        // The rounds above take at least 20 times 5 ms, so a reply sent without waiting for the
        // user would normally have arrived by now.
        EXPECT_EQ(asked.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        auto answering = [&]() -> asio::awaitable<void> {
            // Picks the first option by its id, "o0"; the reply below names its label, "Yes".
            session->answerDecision(question, {"o0"}, std::nullopt, std::string("Phone"));
            co_return;
        };
        co_await Platform::onStrand(session->strand(), answering());
        while (asked.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            co_await pause();
        EXPECT_EQ(asked.get(), "[\"The user chose: Yes\",false,false]\n");
        // The server goes before the sessions, so no new request can reach a session that is
        // shutting down.
        server.reset();
        co_await fixture.shutDownSessions();
    });
}

} // namespace AppModelToolRequestsTests
