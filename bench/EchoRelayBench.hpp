#pragma once

// What the relay benchmarks share: 64 MiB go to an in-process echo server and back with at
// most 1 MiB in flight, and socat relaying the same bytes from a port of its own to the same
// echo server is the plain baseline of each run.
#include "Platform/Async.hpp"
#include "Platform/ChildProcess.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace EchoRelayBench {

using Platform::noThrow;
using tcp = asio::ip::tcp;

inline constexpr std::size_t totalBytes = 64 * 1024 * 1024;
inline constexpr std::size_t chunkBytes = 64 * 1024;
inline constexpr std::size_t windowBytes = 1024 * 1024;

inline asio::awaitable<void> echo(tcp::socket socket)
{
    std::vector<char> buffer(chunkBytes);
    for (;;) {
        auto [readError, count] = co_await socket.async_read_some(asio::buffer(buffer), noThrow);
        if (readError)
            co_return;
        auto [writeError, written] = co_await asio::async_write(socket, asio::buffer(buffer, count), noThrow);
        if (writeError)
            co_return;
    }
}

inline asio::awaitable<void> acceptEchoes(tcp::acceptor& acceptor)
{
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(noThrow);
        if (error)
            co_return;
        asio::co_spawn(acceptor.get_executor(), echo(std::move(socket)), asio::detached);
    }
}

// An echo server on its own thread for the whole run.
class EchoServer {
public:
    EchoServer()
    {
        asio::co_spawn(context_, acceptEchoes(acceptor_), asio::detached);
        thread_ = std::thread([this] { context_.run(); });
    }
    ~EchoServer()
    {
        context_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context context_;
    tcp::acceptor acceptor_{context_, {asio::ip::address_v4::loopback(), 0}};
    std::thread thread_;
};

inline EchoServer& echoServer()
{
    static EchoServer server;
    return server;
}

// Bytes sent and received with a window, on one strand; the receiving side wakes the sender.
struct Window {
    explicit Window(asio::any_io_executor executor)
        : wake(std::move(executor))
    {
    }

    void received(std::size_t count)
    {
        receivedBytes += count;
        wake.cancel();
    }

    // Returns once another chunk fits in the window, or once everything came back.
    asio::awaitable<void> waitUntil(std::size_t wanted)
    {
        while (receivedBytes < wanted) {
            wake.expires_at(std::chrono::steady_clock::time_point::max());
            co_await wake.async_wait(noThrow);
        }
    }

    asio::steady_timer wake;
    std::size_t receivedBytes = 0;
};

inline asio::awaitable<void> readBack(tcp::socket& socket, Window& window)
{
    std::vector<char> buffer(chunkBytes);
    while (window.receivedBytes < totalBytes) {
        auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), noThrow);
        if (error)
            throw boost::system::system_error(error);
        window.received(count);
    }
}

inline asio::awaitable<void> feedSocket(tcp::socket& socket, Window& window)
{
    const std::vector<char> chunk(chunkBytes, 'x');
    for (std::size_t sent = 0; sent < totalBytes; sent += chunkBytes) {
        if (sent + chunkBytes > windowBytes)
            co_await window.waitUntil(sent + chunkBytes - windowBytes);
        co_await asio::async_write(socket, asio::buffer(chunk), asio::use_awaitable);
    }
}

// Writes 64 MiB to a port and reads them back.
inline void throughSocket(std::uint16_t port)
{
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect({asio::ip::address_v4::loopback(), port});
    Window window(context.get_executor());
    auto reading = asio::co_spawn(context, readBack(socket, window), asio::use_future);
    auto feeding = asio::co_spawn(context, feedSocket(socket, window), asio::use_future);
    context.run();
    feeding.get();
    reading.get();
}

inline std::uint16_t freeLoopbackPort()
{
    asio::io_context context;
    tcp::acceptor probe(context, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

// socat relaying connections from a port of its own to the echo server; the port once it
// accepts.
inline std::uint16_t startSocat(std::optional<Platform::ChildProcess>& child, const std::filesystem::path& socat)
{
    const std::uint16_t port = freeLoopbackPort();
    child.emplace(Platform::ChildProcessOptions{.executable = socat,
        .arguments = {"-b", "65536", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
            "TCP:127.0.0.1:" + std::to_string(echoServer().port())},
        .standardOutput = Platform::ChildStream::Null,
        .standardError = Platform::ChildStream::Null,
        .ownProcessGroup = true});
    asio::io_context context;
    for (int attempt = 0; attempt < 500; ++attempt) {
        tcp::socket probe(context);
        boost::system::error_code error;
        probe.connect({asio::ip::address_v4::loopback(), port}, error);
        if (!error)
            return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("socat did not start listening");
}

// The baseline: the same bytes through socat.
inline void SocatEcho(benchmark::State& state)
{
    const char* path = std::getenv("PATH");
    const auto socat = Platform::findExecutable("socat", path ? path : "/usr/bin:/bin");
    if (!socat) {
        state.SkipWithError("socat is not installed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<Platform::ChildProcess> child;
        const std::uint16_t port = startSocat(child, *socat);
        state.ResumeTiming();
        throughSocket(port);
        state.PauseTiming();
        child->signalGroup(SIGKILL); // The forked relays too.
        child.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

} // namespace EchoRelayBench
