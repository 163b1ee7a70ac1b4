#include "Ambrel/Support/UnixSocketServer.hpp"

#include "Platform/UniqueFd.hpp"
#include "TestSupport.hpp"

#include <boost/asio/as_tuple.hpp>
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

using namespace Ambrel::Support;

namespace {

// A server on a context of its own thread, answering "<size>:<request>" by default.
class RunningServer {
public:
    explicit RunningServer(UnixSocketServer::Handler handler = nullptr)
    {
        if (!handler)
            handler = [this](std::string request) -> asio::awaitable<std::string> {
                ++calls;
                co_return std::to_string(request.size()) + ":" + request.substr(0, 16);
            };
        server_.emplace(context_.get_executor(), std::move(handler));
        server_->start(path);
        thread_ = std::thread([this] { context_.run(); });
    }
    ~RunningServer()
    {
        server_.reset();
        work_.reset();
        context_.stop();
        thread_.join();
    }

    TestSupport::TemporaryFolder folder;
    const std::filesystem::path path = folder.path() / "test.sock";
    std::atomic<int> calls = 0;

private:
    asio::io_context context_;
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

} // namespace

TEST(UnixSocketServer, LongRequestInSeveralWritesReachesTheHandlerWhole)
{
    RunningServer server;
    const std::string request(200 * 1024, 'r');
    Platform::UniqueFd socket = connectTo(server.path);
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
    asio::io_context context;
    UnixSocketServer server(context.get_executor(), [](std::string) -> asio::awaitable<std::string> { co_return ""; });
    server.start(folder.path() / "test.sock");
    struct stat info;
    ASSERT_EQ(::stat((folder.path() / "test.sock").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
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
        ASSERT_EQ(::write(noLineEnd.get(), "partial", 7), 7);
    }
    Platform::UniqueFd socket = connectTo(server.path);
    ASSERT_TRUE(writeLine("first", socket.get()));
    ASSERT_TRUE(writeLine("second", socket.get()));
    std::string buffer;
    EXPECT_EQ(readLine(socket.get(), buffer), "5:first");
    EXPECT_EQ(readLine(socket.get(), buffer), std::nullopt);
    EXPECT_EQ(server.calls, 1);
    EXPECT_EQ(exchange(server.path, ""), "0:");
}

TEST(UnixSocketServer, EmptyReplyIsALoneLineEnd)
{
    RunningServer server([](std::string) -> asio::awaitable<std::string> { co_return ""; });
    Platform::UniqueFd socket = connectTo(server.path);
    ASSERT_TRUE(writeLine("{}", socket.get()));
    char bytes[4];
    EXPECT_EQ(::read(socket.get(), bytes, sizeof(bytes)), 1);
    EXPECT_EQ(bytes[0], '\n');
}

TEST(UnixSocketServer, SlowHandlerHoldsOnlyItsOwnConnection)
{
    // Touched only by the handlers, on the server's thread.
    asio::steady_timer* released = nullptr;
    RunningServer server([&](std::string request) -> asio::awaitable<std::string> {
        if (request == "wait") {
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
            released = &timer;
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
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
    const std::filesystem::path longPath = "/tmp/" + std::string(120, 's') + ".sock";
    EXPECT_THROW(unixSocketAddress(longPath), std::system_error);
    asio::io_context context;
    UnixSocketServer server(context.get_executor(), [](std::string) -> asio::awaitable<std::string> { co_return ""; });
    EXPECT_THROW(server.start(longPath), std::system_error);
    EXPECT_THROW(server.start("/nonexistent/folder/test.sock"), std::system_error);
}
