/*
 * Serves one-line requests over a Unix-domain socket with coroutines, and offers blocking line
 * helpers for plain descriptors. start() prepares the socket and spawns acceptLoop on a strand;
 * each accepted connection then runs serveConnection on the plain executor, which reads a line,
 * awaits the handler and writes the reply. The State is shared by the server and the accept loop,
 * so it outlives the server until the loop has ended. The destructor only posts a close of the
 * acceptor, which is what ends the loop.
 */
#include "Ambrel/Support/UnixSocketServer.hpp"

#include "Ambrel/Support/Loggers.hpp"
#include "Platform/UniqueFd.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace Ambrel::Support {

namespace {

using Protocol = asio::local::stream_protocol;
using Platform::noThrow;
constexpr int listenBacklog = 16;
constexpr std::size_t readChunkBytes = 65536;

void throwIfFailed(const boost::system::error_code& error, const std::string& what)
{
    if (error)
        throw std::system_error(error.value(), std::generic_category(), what);
}

} // namespace

struct UnixSocketServer::State {
    State(asio::any_io_executor executor, Handler handler, UnixSocketLimits limits)
        : executor(executor)
        , strand(asio::make_strand(executor))
        , acceptor(strand)
        , handler(std::move(handler))
        , limits(limits)
    {
    }

    // Connections run here, apart from the accepting strand, so they never wait on each other.
    asio::any_io_executor executor;
    // Once start() has spawned the loop, the acceptor is used here only: the loop accepts on this
    // strand and the destructor posts its close to it, so the two cannot touch the acceptor at the
    // same time.
    Platform::Strand strand;
    Protocol::acceptor acceptor;
    Handler handler;
    UnixSocketLimits limits;
};

namespace {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> serveConnection(std::shared_ptr<const UnixSocketServer::Handler> handler, Protocol::socket socket,
                                      UnixSocketLimits limits)
{
    // One timer bounds the read and is armed again for the reply; the handler between them runs
    // without it.
    asio::steady_timer deadline(socket.get_executor(), limits.transferDeadline);
    std::string buffer;
    // The line end counts against the limit too.
    auto request = co_await (
        asio::async_read_until(socket, asio::dynamic_buffer(buffer, limits.maxRequestBytes + 1), '\n', noThrow)
        || deadline.async_wait(noThrow));
    // The index names the operation that finished first: 0 is the read, 1 the timer. The loser has
    // been cancelled by then.
    if (request.index() != 0)
        co_return; // Too slow.
    auto [error, length] = std::get<0>(request);
    if (error)
        co_return; // Closed before a whole line, or a line too long: nothing to answer.
    // `length` includes the line end, so "ab\n" gives 3 and the handler gets 2 bytes. Bytes
    // received after the line end are not looked at.
    std::string reply = co_await (*handler)(buffer.substr(0, length - 1));
    reply += '\n';
    // The reply gets a full deadline of its own, however long the handler took.
    deadline.expires_after(limits.transferDeadline);
    co_await (asio::async_write(socket, asio::buffer(reply), noThrow) || deadline.async_wait(noThrow));
}

} // namespace

asio::awaitable<void> UnixSocketServer::acceptLoop(std::shared_ptr<State> state)
{
    // One copy of the handler is shared by the connections. Each holds a reference, so a
    // connection that outlives the server still has a handler to run.
    auto handler = std::make_shared<const Handler>(state->handler);
    for (;;) {
        auto [error, socket] = co_await state->acceptor.async_accept(state->executor, noThrow);
        // A close during a pending accept gives operation_aborted; the is_open check also ends the
        // loop when the close ran just after an accept completed.
        if (error == asio::error::operation_aborted || !state->acceptor.is_open())
            co_return;
        if (error) {
            appLogger().warning(std::string("Accepting a socket connection failed: ") + error.message());
            continue;
        }
        Platform::setCloseOnExec(socket.native_handle());
        asio::co_spawn(state->executor, serveConnection(handler, std::move(socket), state->limits),
                       Platform::logFailure(appLogger(), "Socket request"));
    }
}

UnixSocketServer::UnixSocketServer(asio::any_io_executor executor, Handler handler, UnixSocketLimits limits)
    : state_(std::make_shared<State>(std::move(executor), std::move(handler), limits))
{
}

UnixSocketServer::~UnixSocketServer()
{
    // The posted task holds the State, so the acceptor still exists when the close runs, even
    // though the server itself is gone by then.
    asio::post(state_->strand, [state = state_] {
        boost::system::error_code ignored;
        state->acceptor.close(ignored);
    });
}

void UnixSocketServer::start(const std::filesystem::path& path)
{
    unixSocketAddress(path); // Refuses a path that does not fit before anything is removed.
    std::error_code ignored;
    // bind() refuses a path that exists, so a leftover socket file has to go first. A failed
    // removal is not reported here, but shows as the error of bind().
    std::filesystem::remove(path, ignored);
    Protocol::acceptor& acceptor = state_->acceptor;
    boost::system::error_code error;
    acceptor.open(Protocol(), error);
    throwIfFailed(error, "Cannot make a socket for " + path.string());
    Platform::setCloseOnExec(acceptor.native_handle());
    acceptor.bind(Protocol::endpoint(path.string()), error);
    throwIfFailed(error, "Cannot bind a socket to " + path.string());
    // Nobody can connect before listen(), so the mode is private before the first client.
    if (::chmod(path.c_str(), 0600) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot make " + path.string() + " private");
    acceptor.listen(listenBacklog, error);
    throwIfFailed(error, "Cannot listen on " + path.string());
    asio::co_spawn(state_->strand, acceptLoop(state_), Platform::logFailure(appLogger(), "Socket accept loop"));
}

sockaddr_un unixSocketAddress(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // One byte must remain for the terminating null: with the 108 bytes of Linux, a path of 107
    // fits and one of 108 is refused.
    if (text.size() >= sizeof(address.sun_path))
        throw std::system_error(ENAMETOOLONG, std::generic_category(),
                                "The socket path " + text + " is longer than " + std::to_string(sizeof(address.sun_path) - 1)
                                    + " bytes");
    std::memcpy(address.sun_path, text.data(), text.size());
    return address;
}

std::optional<std::string> readLine(int socket, std::string& buffer)
{
    for (;;) {
        // The buffer is searched before the socket is read: with "a\nb\n" buffered, this call
        // returns "a" without blocking and leaves "b\n".
        if (std::size_t end = buffer.find('\n'); end != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return line;
        }
        std::array<char, readChunkBytes> chunk;
        ssize_t count = ::read(socket, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return std::nullopt;
        buffer.append(chunk.data(), static_cast<std::size_t>(count));
    }
}

bool writeLine(std::string_view bytes, int socket)
{
    std::string line{bytes};
    line += '\n';
    std::size_t written = 0;
    bool isSocket = true;
    // One call may take only part of the bytes; `written` marks where the next attempt continues.
    while (written < line.size()) {
        ssize_t count = isSocket ? ::send(socket, line.data() + written, line.size() - written, MSG_NOSIGNAL)
                                 : ::write(socket, line.data() + written, line.size() - written);
        // ENOTSOCK means that nothing was sent, so the same bytes are tried again with write(),
        // which is then kept for the rest of the line.
        if (count < 0 && errno == ENOTSOCK && isSocket) {
            isSocket = false;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

} // namespace Ambrel::Support
