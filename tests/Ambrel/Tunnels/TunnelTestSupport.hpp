#pragma once

#include "Platform/Async.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/UniqueFd.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace TunnelTestSupport {

// A context that two threads run, so that the services meet real concurrency; the test's own
// thread awaits their work through call().
class ThreadedContext {
public:
    explicit ThreadedContext(std::size_t threads = 2)
    {
        for (std::size_t index = 0; index < threads; ++index)
            threads_.emplace_back([this] { context_.run(); });
    }
    ~ThreadedContext() { stop(); }

    // Ends the threads; work still pending is destroyed with the context. An owner calls it
    // first when its objects must not run while it takes them apart.
    void stop()
    {
        work_.reset();
        context_.stop();
        for (auto& thread : threads_)
            if (thread.joinable())
                thread.join();
    }
    ThreadedContext(const ThreadedContext&) = delete;
    ThreadedContext& operator=(const ThreadedContext&) = delete;

    asio::any_io_executor executor() { return context_.get_executor(); }

    // Runs the work on the strand and returns its result or rethrows its error. The deadline
    // only fails the test.
    template <typename T>
    T call(const Platform::Strand& strand, asio::awaitable<T> work)
    {
        auto done = asio::co_spawn(strand, std::move(work), asio::use_future);
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            throw std::runtime_error("The call had not ended by its deadline.");
        return done.get();
    }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
    std::vector<std::thread> threads_;
};

// A FIFO, for readers that must not wait on one. At its end a reader still waiting in the
// open goes on and the FIFO is removed, so that code that waits on it cannot keep a failing
// test from ending.
class Fifo {
public:
    explicit Fifo(std::filesystem::path path)
        : path_(std::move(path))
    {
        if (::mkfifo(path_.c_str(), 0600) != 0)
            throw std::runtime_error("Could not make a FIFO.");
    }
    ~Fifo()
    {
        Platform::UniqueFd writer(::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

private:
    std::filesystem::path path_;
};

// Whether this computer has the IPv6 loopback address.
inline bool hasIPv6Loopback()
{
    asio::io_context context;
    boost::system::error_code error;
    asio::ip::tcp::acceptor probe(context);
    probe.open(asio::ip::tcp::v6(), error);
    if (!error)
        probe.bind({asio::ip::address_v6::loopback(), 0}, error);
    return !error;
}

// tests/fixtures/tunnel-server.py in one of its modes, killed at the end.
class FixtureServer {
public:
    explicit FixtureServer(std::string mode, bool ipv6 = false)
    {
        std::vector<std::string> arguments{TestSupport::fixturePath("tunnel-server.py").string(), std::move(mode)};
        if (ipv6)
            arguments.push_back("--ipv6");
        child_.emplace(Platform::ChildProcessOptions{.executable = "/usr/bin/python3", .arguments = arguments});
        port = static_cast<std::uint16_t>(std::stoi(TestSupport::readUntil(child_->output().get(), "\n")));
    }

    std::uint16_t port = 0;

private:
    std::optional<Platform::ChildProcess> child_;
};

// A blocking TCP client of a port on 127.0.0.1, as a browser or curl would be. Every read gives
// up after a generous time, which only fails the test.
class LocalClient {
public:
    explicit LocalClient(std::uint16_t port)
        : descriptor_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const timeval patience{30, 0};
        ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        ::setsockopt(descriptor_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("Could not connect to the local port.");
    }
    ~LocalClient() { ::close(descriptor_); }
    LocalClient(const LocalClient&) = delete;
    LocalClient& operator=(const LocalClient&) = delete;

    void write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                throw std::runtime_error("Could not write to the local port.");
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    void endSending() { ::shutdown(descriptor_, SHUT_WR); }

    // Exactly `count` bytes, or fewer when the connection ends or stays silent first.
    std::string read(std::size_t count)
    {
        std::string bytes;
        char buffer[65536];
        while (bytes.size() < count) {
            const ssize_t got = ::recv(descriptor_, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }

    // Everything until the other side closes (end of file or reset); none when it stays
    // silent for the generous time.
    std::optional<std::string> readToEnd()
    {
        std::string bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(descriptor_, buffer, sizeof buffer, 0);
            if (got > 0) {
                bytes.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0 || errno == ECONNRESET)
                return bytes;
            return std::nullopt;
        }
    }

    // Whether the other side resets the connection within the generous time; reads nothing.
    bool awaitReset()
    {
        pollfd events{descriptor_, 0, 0}; // Only an error or a hang-up wakes it.
        return ::poll(&events, 1, 30000) == 1 && (events.revents & POLLERR) != 0;
    }

private:
    int descriptor_;
};

} // namespace TunnelTestSupport
