/*
 * Runs ProcessTransport against small child programs and checks their whole life: launch, framed
 * traffic in both directions, interrupt, kill and exit report. Each test hands a coroutine to a
 * runner. A typical one builds a transport, sets its callbacks, starts it, reads bodies from
 * incoming() and then closes or stops it. The incoming stream ends with an error code that tells
 * why.
 */
#include "ACP/ProcessTransport.hpp"
#include "ACP/TransportError.hpp"
#include "AsyncTestSupport.hpp"
#include "Platform/Async.hpp"
#include "TestSupport.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace ProcessTransportTests {

using namespace ACP;
using namespace asio::experimental::awaitable_operators;

namespace {

using Platform::noThrow;
const std::filesystem::path python = "/usr/bin/python3";

using TestSupport::runToEnd;

// Short graces, so that no test waits seconds for a child that ignores SIGINT.
constexpr ProcessTransport::Graces testGraces{std::chrono::milliseconds(200), std::chrono::milliseconds(200)};

// The program run is the interpreter, so the script path must come first and the caller's
// arguments after it. With the default environment the child gets no variables from this process.
std::shared_ptr<ProcessTransport> fixtureAgent(asio::any_io_executor executor, const std::string& script,
    std::vector<std::string> arguments = {}, Framing framing = Framing::Lines,
    std::map<std::string, std::string> environment = {})
{
    arguments.insert(arguments.begin(), TestSupport::fixturePath(script).string());
    return ProcessTransport::make(executor, python, std::move(arguments), std::move(environment), std::nullopt, framing,
        testGraces);
}

// The end code tells how the stream closed: eof for an ordinary end, bad_message after a broken
// frame.
struct Received {
    std::vector<std::string> bodies;
    boost::system::error_code end;
};

// Collects bodies until receiving fails, so it returns only once the transport ends the stream; a
// test that gets past it has shown that the stream does end.
asio::awaitable<Received> receiveUntilEnd(IncomingBodies& incoming)
{
    Received received;
    for (;;) {
        auto [error, body] = co_await receiveBody(incoming);
        if (error) {
            received.end = error;
            co_return received;
        }
        received.bodies.push_back(std::move(body));
    }
}

asio::awaitable<std::string> receiveOne(IncomingBodies& incoming)
{
    auto [error, body] = co_await incoming.async_receive(noThrow);
    // EXPECT and not ASSERT, because the ASSERT macros contain a plain return, which a coroutine
    // may not use.
    EXPECT_FALSE(error) << error.message();
    co_return body;
}

// Gives the error text of a refused send, or an empty string if the send went through, so
// comparing with the expected text also catches a send that wrongly succeeds.
asio::awaitable<std::string> sendFailure(ProcessTransport& transport, std::string body)
{
    try {
        co_await transport.send(std::move(body));
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::Closed);
        co_return error.what();
    }
    co_return "";
}

} // namespace

TEST(ProcessTransport, DeliversCompleteLinesThenExitStatusAndErrorTail)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto transport = fixtureAgent(executor, "agent-two-lines-then-exit-3.py");
        std::optional<std::int32_t> status;
        std::string errorOutput;
        // The callbacks write to locals of this coroutine, so they are set before start, and stop
        // is awaited before the locals are checked.
        transport->onExit = [&](std::int32_t value) { status = value; };
        transport->onStderr = [&](std::string chunk) { errorOutput += chunk; };
        co_await transport->start();
        EXPECT_GT(transport->pid(), 0);

        const Received received = co_await receiveUntilEnd(transport->incoming());
        EXPECT_EQ(received.bodies,
            (std::vector<std::string>{R"({"jsonrpc":"2.0","method":"first"})", R"({"jsonrpc":"2.0","method":"second"})"}));
        EXPECT_EQ(received.end, asio::error::eof);
        co_await transport->stop();
        EXPECT_EQ(status, 3);

        std::string written;
        // Rebuilds what the script writes to stderr: 3334 lines of six bytes, 20004 in all.
        // onStderr must see the full text, recentStderr just its last stderrTailBytes. The text
        // must be at least that long, or the subtraction below wraps.
        for (int index = 0; index < 3334; ++index) {
            char line[16];
            std::snprintf(line, sizeof line, "%05d\n", index);
            written += line;
        }
        EXPECT_EQ(errorOutput, written);
        EXPECT_EQ(co_await transport->recentStderr(), written.substr(written.size() - ProcessTransport::stderrTailBytes));
        EXPECT_EQ(co_await sendFailure(*transport, "{}"), "Agent connection closed");
        co_await transport->close(); // After the exit path, close does nothing.
    });
}

TEST(ProcessTransport, KillsAChildThatIgnoresTheInterrupt)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto transport = fixtureAgent(executor, "agent-ignores-sigint.py");
        std::vector<std::int32_t> statuses;
        transport->onExit = [&](std::int32_t value) { statuses.push_back(value); };
        co_await transport->start();
        // The ready line shows that the script is running before the interrupt comes; an earlier
        // close could end the child by SIGINT and give another status.
        EXPECT_EQ(co_await receiveOne(transport->incoming()), R"({"ready":true})");
        co_await transport->close();
        // A second close must change nothing: the vector below holds one status, not two. For a
        // child ended by a signal, that status is the signal's number.
        co_await transport->close();
        EXPECT_EQ(co_await sendFailure(*transport, "{}"), "Agent connection closed");
        const Received received = co_await receiveUntilEnd(transport->incoming());
        EXPECT_EQ(received.end, asio::error::eof);
        co_await transport->stop();
        EXPECT_EQ(statuses, std::vector<std::int32_t>{SIGKILL});
    });
}

// Whether the process still runs: a zombie whose reaper has not come yet runs no more.
bool stillRuns(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces or parentheses, so the search runs from the
    // end. In "12 (a) b) S 1" the last ) is followed by a space and then the state, S. A process
    // already gone gives empty text, hence npos and false.
    const auto end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
}

// Waits for the process to end, for at most the deadline of a hung test.
bool endsSoon(pid_t pid)
{
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        if (!stillRuns(pid))
            return true;
    return false;
}

TEST(ProcessTransport, TheAgentHoldsOnlyItsStandardStreamsAndTakesItsProgramsWithItWhenClosed)
{
    // Descriptors of ours that are not close-on-exec, as a library might open them.
    const Platform::UniqueFd file(::open("/dev/null", O_RDONLY));
    const Platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_TRUE(file && socket);
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto transport = fixtureAgent(executor, "agent-descriptors-and-grandchild.py", {"wait"});
        co_await transport->start();
        const auto report = nlohmann::json::parse(co_await receiveOne(transport->incoming()));
        // The two descriptors opened above are still open in this process, so a child that
        // inherited them would report more than 0, 1 and 2.
        EXPECT_EQ(report["descriptors"], nlohmann::json::array({0, 1, 2}));
        const pid_t grandchild = report["grandchild"].get<pid_t>();
        EXPECT_TRUE(stillRuns(grandchild));
        co_await transport->stop();
        EXPECT_TRUE(endsSoon(grandchild)) << "the grandchild ignores SIGINT and is killed with its group";
    });
}

TEST(ProcessTransport, ProgramsLeftByAnAgentThatEndedAreEndedToo)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto transport = fixtureAgent(executor, "agent-descriptors-and-grandchild.py", {"exit"});
        co_await transport->start();
        const auto report = nlohmann::json::parse(co_await receiveOne(transport->incoming()));
        const pid_t grandchild = report["grandchild"].get<pid_t>();
        // No stop has been asked for yet: the stream ends because the agent itself left, and its
        // grandchild must still be found and ended.
        const Received received = co_await receiveUntilEnd(transport->incoming());
        EXPECT_EQ(received.end, asio::error::eof);
        co_await transport->stop();
        EXPECT_TRUE(endsSoon(grandchild));
    });
}

TEST(ProcessTransport, WritesWholeFramesInOrderAndPassesOnlyTheGivenEnvironment)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        const std::map<std::string, std::string> environment{{"AMBREL_PROBE", "yes"}, {"LC_ALL", "C.UTF-8"}};
        auto transport = fixtureAgent(executor, "agent-echo-with-environment.py", {}, Framing::Lines, environment);
        std::optional<std::int32_t> status;
        transport->onExit = [&](std::int32_t value) { status = value; };
        co_await transport->start();
        const auto seen = nlohmann::json::parse(co_await receiveOne(transport->incoming()));
        // Equality, not inclusion: one variable leaked from this process's own environment would
        // fail.
        EXPECT_EQ((seen.get<std::map<std::string, std::string>>()), environment);

        // Each body is larger than a pipe's buffer, so unordered writes would interleave.
        const std::string first(300000, 'a');
        const std::string second(300000, 'b');
        // The && operator runs both sends concurrently and waits for both, so the transport itself
        // has to keep the second body behind the first.
        co_await (transport->send(first) && transport->send(second));
        EXPECT_EQ(co_await receiveOne(transport->incoming()), first);
        EXPECT_EQ(co_await receiveOne(transport->incoming()), second);

        co_await transport->close();
        EXPECT_EQ((co_await receiveUntilEnd(transport->incoming())).end, asio::error::eof);
        co_await transport->stop();
        EXPECT_TRUE(status);
    });
}

TEST(ProcessTransport, ABrokenPipeFailsTheSendOnly)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto transport = fixtureAgent(executor, "agent-closes-input.py");
        co_await transport->start();
        EXPECT_EQ(co_await receiveOne(transport->incoming()), R"({"ready":true})");
        // A body this large is more than a pipe buffers by default, so the send cannot finish
        // unless the child reads.
        EXPECT_EQ(co_await sendFailure(*transport, std::string(1 << 20, 'x')), "Agent connection closed");
        co_await transport->stop();
    });
}

TEST(ProcessTransport, LaunchFailureEndsTheStream)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto transport = ProcessTransport::make(executor, "/nonexistent/agent", {}, {}, std::nullopt, Framing::Lines);
        std::string description;
        try {
            co_await transport->start();
        } catch (const TransportError& error) {
            EXPECT_EQ(error.kind(), TransportError::Kind::LaunchFailed);
            description = error.what();
        }
        // rfind from position 0 can match only at the start, so this tests the prefix and leaves
        // the rest of the text open.
        EXPECT_EQ(description.rfind("Failed to launch agent: ", 0), 0u) << description;
        // A failed launch must also end the stream, or a reader waiting for bodies would hang.
        EXPECT_EQ((co_await receiveUntilEnd(transport->incoming())).end, asio::error::eof);
        co_await transport->stop();
    });
}

// A stop that reached the strand before the start leaves nothing running: a child launched
// afterwards would have no one to stop it.
TEST(ProcessTransport, AStartAfterAStopLaunchesNothing)
{
    TestSupport::TemporaryFolder folder;
    const auto marker = folder.path() / "launched";
    runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto transport = ProcessTransport::make(
            executor, "/bin/sh", {"-c", "touch '" + marker.string() + "'"}, {}, std::nullopt, Framing::Lines);
        co_await transport->stop();
        std::optional<TransportError::Kind> refused;
        try {
            co_await transport->start();
        } catch (const TransportError& error) {
            refused = error.kind();
        }
        EXPECT_EQ(refused, TransportError::Kind::Closed);
        EXPECT_EQ((co_await receiveUntilEnd(transport->incoming())).end, asio::error::eof);
        // Gives a child launched by mistake 300 ms to create the marker; checked at once, a
        // missing file would prove little.
        asio::steady_timer settle(executor, std::chrono::milliseconds(300));
        co_await settle.async_wait(asio::use_awaitable);
        EXPECT_FALSE(std::filesystem::exists(marker));
    });
}

TEST(ProcessTransport, CutsContentLengthFramesAndClosesOnABadHeader)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto good = fixtureAgent(executor, "agent-content-length.py", {"good"}, Framing::ContentLength);
        co_await good->start();
        for (const char* expected : {R"({"n":1})", R"({"n":2})", R"({"n":3})"})
            EXPECT_EQ(co_await receiveOne(good->incoming()), expected);
        co_await good->stop();

        auto bad = fixtureAgent(executor, "agent-content-length.py", {"missing-length"}, Framing::ContentLength);
        std::optional<std::int32_t> status;
        bad->onExit = [&](std::int32_t value) { status = value; };
        co_await bad->start();
        const Received received = co_await receiveUntilEnd(bad->incoming());
        EXPECT_TRUE(received.bodies.empty());
        // A framing error ends the stream with bad_message, not eof, so a reader can tell a broken
        // agent from one that left.
        EXPECT_EQ(received.end, boost::system::errc::bad_message);
        co_await bad->stop();
        EXPECT_TRUE(status) << "the child waits forever unless the transport signals it";
    });
}

TEST(ProcessTransport, ReleasedWhileItsTasksRunOnSeveralThreads)
{
    // The owner lets go right after close(): the child's exit, its readers and the kill timer
    // finish on the transport's own references, wherever the threads take them.
    for (const char* script : {"agent-two-lines-then-exit-3.py", "agent-ignores-sigint.py"}) {
        SCOPED_TRACE(script);
        // Atomic because onExit may run on any of the four threads, and outside the coroutine
        // because it may run after that has finished.
        std::atomic<int> exits = 0;
        TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            auto transport = fixtureAgent(executor, script);
            transport->onExit = [&exits](std::int32_t) { ++exits; };
            co_await transport->start();
            co_await receiveOne(transport->incoming());
            co_await transport->close();
            // Drops the test's own reference while the exit may still be under way; no stop is
            // awaited here, unlike in the other tests.
            transport.reset();
        });
        // Zero would mean that the exit was lost with the last outside reference, two that it was
        // reported twice.
        EXPECT_EQ(exits, 1);
    }
}

} // namespace ProcessTransportTests
