/*
 * Exercises a Unix domain socket server over real sockets: the test's own thread makes blocking
 * client calls while the server's coroutines run on an io_context driven by a second thread. By
 * default the handler answers with the request's size and its first 16 bytes, so a short reply
 * shows whether a long request arrived at full length. The client helpers connect, write a line
 * and read a line back, and their time limits exist only to end a test that would otherwise hang.
 * Tests of the socket file and of bad paths never run their context, as they need only what start
 * does before it returns.
 */
#include "Ambrel/Support/UnixSocketServer.hpp"

#include "Platform/UniqueFd.hpp"
#include "TestSupport.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <fstream>
#include <thread>

namespace UnixSocketServerTests {

using namespace Ambrel::Support;

namespace {

// A server on a context of its own thread, answering "<size>:<request>" by default.
class RunningServer {
public:
    explicit RunningServer(UnixSocketServer::Handler handler = nullptr, UnixSocketLimits limits = {})
    {
        // Only this default handler counts its calls; with a handler passed in, calls stays 0. It
        // holds a pointer to the fixture, which must therefore stay where it was built.
        if (!handler)
            handler = [this](std::string request) -> asio::awaitable<std::string> {
                ++calls;
                co_return std::to_string(request.size()) + ":" + request.substr(0, 16);
            };
        server_.emplace(context_.get_executor(), std::move(handler), limits);
        // Started before the thread exists, so a failure throws on the test's own thread. Were the
        // thread already running, unwinding would destroy a joinable std::thread, which ends the
        // process.
        server_->start(path);
        thread_ = std::thread([this] { context_.run(); });
    }
    ~RunningServer()
    {
        server_.reset();
        work_.reset();
        // Makes run return even while something is still pending, such as an hour-long timer in a
        // handler, so the join below cannot wait for it.
        context_.stop();
        thread_.join();
    }

    TestSupport::TemporaryFolder folder;
    // Built from folder, so it has to be declared after it.
    const std::filesystem::path path = folder.path() / "test.sock";
    // Raised on the server's thread and read on the test's.
    std::atomic<int> calls = 0;

private:
    asio::io_context context_;
    // Keeps run from returning while the context has nothing to do.
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
    std::optional<UnixSocketServer> server_;
    std::thread thread_;
};

Platform::UniqueFd connectTo(const std::filesystem::path& path)
{
    Platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address = unixSocketAddress(path);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        ADD_FAILURE() << "connect failed: " << std::strerror(errno);
    // A read that waits longer than 60 seconds returns an error instead of blocking the test for
    // good.
    timeval generous{60, 0}; // Only fails the test when a reply never comes.
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &generous, sizeof(generous));
    return socket;
}

std::optional<std::string> exchange(const std::filesystem::path& path, std::string_view request)
{
    Platform::UniqueFd socket = connectTo(path);
    if (!writeLine(request, socket.get()))
        return std::nullopt;
    std::string buffer;
    return readLine(socket.get(), buffer);
}

// Whether the server closed the connection within a generous time, which only fails the test.
bool closedByServer(int socket)
{
    pollfd ready{socket, POLLIN, 0};
    // A hang-up or an error also wakes poll, though only POLLIN is asked for. A result of 0 means
    // that 20 seconds passed without either.
    if (::poll(&ready, 1, 20000) != 1)
        return false;
    char byte;
    // An orderly end reads as 0 and a reset as -1, and both count as closed. A byte of a reply
    // gives 1 and so false.
    return ::read(socket, &byte, 1) <= 0;
}

} // namespace

TEST(UnixSocketServer, ClosesAConnectionWhoseRequestIsTooLongOrTooSlow)
{
    // Only the deadline is shortened; the other limits keep their defaults. It has to cover both a
    // client that sends nothing and one that stops before its line end.
    RunningServer server(nullptr, UnixSocketLimits{.transferDeadline = std::chrono::milliseconds(100)});
    {
        Platform::UniqueFd silent = connectTo(server.path);
        EXPECT_TRUE(closedByServer(silent.get()));
        Platform::UniqueFd unfinished = connectTo(server.path);
        ASSERT_EQ(::write(unfinished.get(), "partial", 7), 7);
        EXPECT_TRUE(closedByServer(unfinished.get()));
    }
    RunningServer patient;
    Platform::UniqueFd endless = connectTo(patient.path);
    const std::string chunk(1 << 20, 'x');
    std::size_t written = 0;
    // Sends no line end at all, until more than the permitted bytes are out. A send may take only
    // part of the chunk, so its own count is added.
    while (written <= UnixSocketLimits{}.maxRequestBytes) {
        // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE and end the test
        // process.
        const ssize_t count = ::send(endless.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (count <= 0)
            break; // The server may close while the rest is on its way.
        written += static_cast<std::size_t>(count);
    }
    EXPECT_TRUE(closedByServer(endless.get()));
    EXPECT_EQ(server.calls + patient.calls, 0);
    // The limit is inclusive: a request of exactly this size is answered, and its line end does
    // not count towards it.
    const std::string largest(UnixSocketLimits{}.maxRequestBytes, 'r');
    Platform::UniqueFd socket = connectTo(patient.path);
    ASSERT_TRUE(writeLine(largest, socket.get()));
    std::string buffer;
    EXPECT_EQ(readLine(socket.get(), buffer), std::to_string(largest.size()) + ":" + largest.substr(0, 16));
}

TEST(UnixSocketServer, LongRequestInSeveralWritesReachesTheHandlerWhole)
{
    RunningServer server;
    const std::string request(200 * 1024, 'r');
    Platform::UniqueFd socket = connectTo(server.path);
    // 204800 / 3 rounds down to 68266, so the last piece is 68268 bytes. It alone carries the line
    // end.
    const std::size_t third = request.size() / 3;
    ASSERT_EQ(::write(socket.get(), request.data(), third), static_cast<ssize_t>(third));
    ASSERT_EQ(::write(socket.get(), request.data() + third, third), static_cast<ssize_t>(third));
    ASSERT_TRUE(writeLine(std::string_view(request).substr(2 * third), socket.get()));
    std::string buffer;
    EXPECT_EQ(readLine(socket.get(), buffer), std::to_string(request.size()) + ":" + request.substr(0, 16));
    EXPECT_EQ(readLine(socket.get(), buffer), std::nullopt); // One request per connection.
}

TEST(UnixSocketServer, SocketFileIsPrivateAndReplacesAStaleFile)
{
    TestSupport::TemporaryFolder folder;
    std::ofstream(folder.path() / "test.sock") << "left from an earlier run";
    // Never run: the socket file must be in place as soon as start returns.
    asio::io_context context;
    UnixSocketServer server(context.get_executor(), [](std::string) -> asio::awaitable<std::string> { co_return ""; });
    server.start(folder.path() / "test.sock");
    struct stat info;
    ASSERT_EQ(::stat((folder.path() / "test.sock").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask drops the file type and leaves the permission bits: read and write for the owner
    // only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(UnixSocketServer, AnswersOnlyTheFirstLineAndNothingWithoutOne)
{
    RunningServer server;
    {
        Platform::UniqueFd closesAtOnce = connectTo(server.path);
    }
    {
        Platform::UniqueFd noLineEnd = connectTo(server.path);
        // The connection then closes without a line end, so these bytes never become a request.
        ASSERT_EQ(::write(noLineEnd.get(), "partial", 7), 7);
    }
    Platform::UniqueFd socket = connectTo(server.path);
    // Both lines in one write: the server may close the connection once it has answered the
    // first, so a second write of its own could meet a closed peer.
    ASSERT_TRUE(writeLine("first\nsecond", socket.get()));
    std::string buffer;
    EXPECT_EQ(readLine(socket.get(), buffer), "5:first");
    EXPECT_EQ(readLine(socket.get(), buffer), std::nullopt);
    // Neither the two closed connections nor the second line has reached the handler.
    EXPECT_EQ(server.calls, 1);
    // An empty line is still a request, of size 0, unlike a connection that closes without one.
    EXPECT_EQ(exchange(server.path, ""), "0:");
}

TEST(UnixSocketServer, EmptyReplyIsALoneLineEnd)
{
    RunningServer server([](std::string) -> asio::awaitable<std::string> { co_return ""; });
    Platform::UniqueFd socket = connectTo(server.path);
    ASSERT_TRUE(writeLine("{}", socket.get()));
    // Room for more than the one expected byte, so that a longer reply would show.
    char bytes[4];
    EXPECT_EQ(::read(socket.get(), bytes, sizeof(bytes)), 1);
    EXPECT_EQ(bytes[0], '\n');
}

TEST(UnixSocketServer, SlowHandlerHoldsOnlyItsOwnConnection)
{
    // Touched only by the handlers, on the server's thread.
    asio::steady_timer* released = nullptr;
    // Declared after released, so the server's thread has been joined before that variable goes.
    RunningServer server([&](std::string request) -> asio::awaitable<std::string> {
        if (request == "wait") {
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
            // Points into this coroutine's frame, so it is valid only until the handler returns
            // and is cleared right after the wait.
            released = &timer;
            co_await timer.async_wait(Platform::noThrow);
            released = nullptr;
            co_return "released";
        }
        if (released)
            released->cancel();
        co_return "go";
    });
    Platform::UniqueFd waiting = connectTo(server.path);
    ASSERT_TRUE(writeLine("wait", waiting.get()));
    // Retried until the waiting handler has started, so the order is certain.
    std::optional<std::string> answer;
    std::string buffer;
    // A "release" that arrives before the timer exists is answered "go" too but wakes nothing, so
    // the poll times out after 10 ms and the next attempt tries again.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        answer = exchange(server.path, "release");
        pollfd ready{waiting.get(), POLLIN, 0};
        if (::poll(&ready, 1, 10) == 1)
            break;
    }
    EXPECT_EQ(answer, "go");
    EXPECT_EQ(readLine(waiting.get(), buffer), "released");
}

TEST(UnixSocketServer, RefusesAPathThatDoesNotFitAnAddress)
{
    // 130 characters, while sun_path holds 108 bytes on Linux.
    const std::filesystem::path longPath = "/tmp/" + std::string(120, 's') + ".sock";
    EXPECT_THROW(unixSocketAddress(longPath), std::system_error);
    asio::io_context context;
    UnixSocketServer server(context.get_executor(), [](std::string) -> asio::awaitable<std::string> { co_return ""; });
    EXPECT_THROW(server.start(longPath), std::system_error);
    EXPECT_THROW(server.start("/nonexistent/folder/test.sock"), std::system_error);
}

} // namespace UnixSocketServerTests
