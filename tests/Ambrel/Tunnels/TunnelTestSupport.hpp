#pragma once

#include "Platform/Async.hpp"
#include "Platform/ChildProcess.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <string>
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
    ~ThreadedContext()
    {
        work_.reset();
        context_.stop();
        for (auto& thread : threads_)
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

// A port on 127.0.0.1 that nothing listens on at the moment.
inline std::uint16_t freeLoopbackPort()
{
    asio::io_context context;
    asio::ip::tcp::acceptor probe(context, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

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

} // namespace TunnelTestSupport
