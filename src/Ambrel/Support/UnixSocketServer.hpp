#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::Support {

// What one connection of a UnixSocketServer may take. The handler itself has no time limit.
struct UnixSocketLimits {
    // The longest request line, its end excluded; a longer one closes the connection.
    std::size_t maxRequestBytes = 16 * 1024 * 1024;
    // How long the request line may take to arrive, and then the reply to be taken.
    std::chrono::milliseconds transferDeadline{30000};
};

// A request and reply server on a Unix-domain stream socket: each connection carries one
// request line and gets one reply line (each ended by "\n", which the messages never hold).
// Connections are served concurrently, each as its own task, so a handler that waits long
// holds only its own connection.
class UnixSocketServer {
public:
    // Turns one request (the line without its end) into one reply (without its end). May run
    // concurrently for several connections; a handler that throws has its failure logged and
    // its connection closed without a reply.
    using Handler = std::function<asio::awaitable<std::string>(std::string request)>;

    // A connection whose request is too long or too slow, or whose reply is not taken in
    // time, is closed without more ado.
    UnixSocketServer(asio::any_io_executor executor, Handler handler, UnixSocketLimits limits = {});
    // Stops accepting; connections already accepted are still answered.
    ~UnixSocketServer();
    UnixSocketServer(const UnixSocketServer&) = delete;
    UnixSocketServer& operator=(const UnixSocketServer&) = delete;

    // Removes any file at the path (a socket left by an earlier run), binds, makes the socket
    // file readable and writable by its owner only (0600) before it listens, and begins
    // accepting. Throws std::system_error when the path does not fit a socket address, or
    // when binding, setting the mode or listening fails. Call once.
    void start(const std::filesystem::path& path);

private:
    struct State;
    static asio::awaitable<void> acceptLoop(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// The socket address of a path. Throws std::system_error (ENAMETOOLONG) when the path does
// not fit, rather than cutting it and reaching another socket.
sockaddr_un unixSocketAddress(const std::filesystem::path& path);

// The next line read from a connected socket, without its "\n"; absent at the end of the
// stream or on a read error (bytes buffered without a line end are then dropped). Bytes read
// beyond the line end stay in `buffer` for the next call. Blocks.
std::optional<std::string> readLine(int socket, std::string& buffer);

// Writes the bytes and a line end; true when all were written. A peer that has gone makes it
// return false rather than raise SIGPIPE. A descriptor that is not a socket (a pipe, a file)
// is written plainly, so there only a process that ignores SIGPIPE gets false. Blocks.
bool writeLine(std::string_view bytes, int socket);

} // namespace Ambrel::Support
