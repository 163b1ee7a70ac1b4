#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace TestSupport {

// Returns once the condition holds, looking every millisecond; the test's deadline bounds the
// wait.
inline boost::asio::awaitable<void> until(std::function<bool()> condition)
{
    boost::asio::steady_timer look(co_await boost::asio::this_coro::executor);
    while (!condition()) {
        look.expires_after(std::chrono::milliseconds(1));
        co_await look.async_wait(boost::asio::use_awaitable);
    }
}

// Runs the coroutine that `start` makes from the executor of a fresh context, and returns what
// it returns or rethrows what it throws. The deadline only fails the test, it never paces it:
// a coroutine still running then makes this throw, and ending the context destroys what the
// coroutine holds (a child process is killed).
template <typename Start>
auto runToEnd(Start start, std::chrono::seconds deadline = std::chrono::seconds(60))
{
    boost::asio::io_context context;
    auto done = boost::asio::co_spawn(context, start(context.get_executor()), boost::asio::use_future);
    context.run_for(deadline);
    if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        throw std::runtime_error("The coroutine had not ended by its deadline.");
    return done.get();
}

// The same for a coroutine that needs no executor of its own.
template <typename T>
T runToEnd(boost::asio::awaitable<T> work, std::chrono::seconds deadline = std::chrono::seconds(60))
{
    return runToEnd([&work](const boost::asio::any_io_executor&) { return std::move(work); }, deadline);
}

// What a coroutine that ended threw, said after the tasks it left behind: the throw is
// usually why they were left.
template <typename T>
std::string endedWith(std::future<T>& done)
{
    try {
        done.get();
    } catch (const std::exception& error) {
        return std::string(" The coroutine ended by throwing: ") + error.what();
    }
    return {};
}

// The same on a context that several threads run, for objects used across threads. Returns
// only once every task has ended, so work left behind (a task that outlives its object, a
// wait that never ends) shows: throws when anything still runs at the deadline.
template <typename Start>
auto runOnThreads(std::size_t threads, Start start, std::chrono::seconds deadline = std::chrono::seconds(60))
{
    boost::asio::io_context context(static_cast<int>(threads));
    auto done = boost::asio::co_spawn(context, start(context.get_executor()), boost::asio::use_future);
    std::vector<std::thread> runners;
    for (std::size_t index = 0; index < threads; ++index)
        runners.emplace_back([&context, deadline] { context.run_for(deadline); });
    for (auto& runner : runners)
        runner.join();
    if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        throw std::runtime_error("The coroutine had not ended by its deadline.");
    if (!context.stopped())
        throw std::runtime_error("Tasks were still running at the deadline." + endedWith(done));
    return done.get();
}

} // namespace TestSupport
