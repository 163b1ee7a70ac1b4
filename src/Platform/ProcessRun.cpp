#include "Platform/ProcessRun.hpp"

#include "Platform/Logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <signal.h>

#include <algorithm>
#include <array>
#include <system_error>

namespace Platform {

namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using Descriptor = asio::posix::stream_descriptor;

std::optional<Descriptor> wrap(const asio::any_io_executor& executor, UniqueFd& descriptor)
{
    if (!descriptor)
        return std::nullopt;
    return Descriptor(executor, descriptor.release());
}

// Reads until end of file, keeping at most `limit` bytes; any error (the run being abandoned
// among them) ends the stream with the bytes read so far. Reading on past the limit lets the
// child finish its writes. `observe`, when given and set, sees every byte read.
asio::awaitable<void> readAll(std::optional<Descriptor>& stream, std::string& bytes, std::size_t limit, bool& truncated,
                              const std::function<void(std::string_view)>* observe = nullptr)
{
    if (!stream)
        co_return;
    std::array<char, 65536> buffer;
    for (;;) {
        auto [error, count] = co_await stream->async_read_some(asio::buffer(buffer), noThrow);
        if (observe && *observe && count > 0)
            (*observe)(std::string_view(buffer.data(), count));
        const std::size_t kept = std::min(count, limit - bytes.size());
        bytes.append(buffer.data(), kept);
        truncated = truncated || kept < count;
        if (error)
            co_return;
    }
}

// A child may close its input early or never read it; either way the write just ends.
asio::awaitable<void> writeAll(std::optional<Descriptor>& stream, const std::optional<std::string>& bytes)
{
    if (!stream || !bytes)
        co_return;
    co_await asio::async_write(*stream, asio::buffer(*bytes), noThrow);
    boost::system::error_code ignored;
    stream->close(ignored);
}

asio::awaitable<void> pause(asio::steady_timer& timer, Clock::time_point until)
{
    timer.expires_at(until);
    co_await timer.async_wait(asio::use_awaitable);
}

// A group whose members may not be signalled must not end the run with an exception; the
// run still ends when the graces pass.
void signalGroupLogged(ChildProcess& child, int number)
{
    try {
        child.signalGroup(number);
    } catch (const std::system_error& error) {
        Logger("process").warning(std::string("Ending a timed-out child failed: ") + error.what());
    }
}

// Ends the run when the deadline passes; returns only after giving up on it.
asio::awaitable<void> enforceDeadline(ChildProcess& child, Clock::time_point deadline,
                                      std::chrono::milliseconds grace, bool& timedOut)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    co_await pause(timer, deadline);
    timedOut = true;
    signalGroupLogged(child, SIGTERM);
    co_await pause(timer, Clock::now() + grace);
    signalGroupLogged(child, SIGKILL);
    co_await pause(timer, Clock::now() + grace);
}

// Reaps a child that has been sent SIGKILL, without blocking a thread.
asio::awaitable<void> reapKilled(ChildProcess child, std::optional<Descriptor> exitStream)
{
    co_await awaitExit(child, exitStream);
}

} // namespace

asio::awaitable<void> awaitExit(ChildProcess& child, std::optional<Descriptor>& exitStream)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // A wake-up may be stale: Asio can hand a readiness seen for an earlier descriptor of the
    // same context to this one. The descriptor is edge-triggered, so an exit that comes while
    // no wait is queued wakes nothing: after a stale wake-up each wait also ends after a pause,
    // at a slowing pace. Only the reaped child ends the wait.
    std::optional<std::chrono::milliseconds> pause;
    while (exitStream) {
        boost::system::error_code error;
        if (!pause) {
            std::tie(error) = co_await exitStream->async_wait(Descriptor::wait_read, noThrow);
        } else {
            timer.expires_after(*pause);
            const auto woken
                = co_await (exitStream->async_wait(Descriptor::wait_read, noThrow) || timer.async_wait(noThrow));
            if (woken.index() == 0)
                std::tie(error) = std::get<0>(woken);
        }
        if (child.tryWait())
            co_return;
        if (error)
            break;
        pause = pause ? std::min(*pause * 2, std::chrono::milliseconds{200}) : std::chrono::milliseconds{5};
    }
    // Without a pidfd the exit is polled, at a slowing pace.
    std::chrono::milliseconds polling{5};
    while (!child.tryWait()) {
        timer.expires_after(polling);
        auto [error] = co_await timer.async_wait(noThrow);
        if (error)
            co_return;
        polling = std::min(polling * 2, std::chrono::milliseconds{200});
    }
}

asio::awaitable<ProcessRunResult> runProcess(ProcessRunRequest request)
{
    Clock::time_point deadline = Clock::now() + request.timeout;
    ProcessRunResult result;
    ChildProcessOptions options{
        .executable = request.executable,
        .arguments = request.arguments,
        .workingFolder = request.workingFolder,
        .environment = request.environment,
        .standardInput = request.standardInput ? ChildStream::Pipe : ChildStream::Null,
        .standardOutput = request.discardOutputs ? ChildStream::Null : ChildStream::Pipe,
        .standardError = request.discardOutputs  ? ChildStream::Null
                         : request.joinStandardError ? ChildStream::SameAsOutput
                                                     : ChildStream::Pipe,
        .ownProcessGroup = true,
    };
    std::optional<ChildProcess> child;
    try {
        child.emplace(options);
    } catch (const std::system_error& error) {
        result.launchError = error.what();
        co_return result;
    }

    auto executor = co_await asio::this_coro::executor;
    std::optional<Descriptor> input = wrap(executor, child->input());
    std::optional<Descriptor> output = wrap(executor, child->output());
    std::optional<Descriptor> error = wrap(executor, child->error());
    std::optional<Descriptor> exitStream = wrap(executor, child->exitDescriptor());

    // One flag per output: the two readers may run on different threads.
    bool outputCut = false;
    bool errorCut = false;
    auto streams = writeAll(input, request.standardInput)
        && readAll(output, result.standardOutput, request.maxOutputBytes, outputCut)
        && readAll(error, result.standardError, request.maxOutputBytes, errorCut, &request.onStandardError);
    co_await ((std::move(streams) && awaitExit(*child, exitStream))
              || enforceDeadline(*child, deadline, request.terminationGrace, result.timedOut));
    result.outputTruncated = outputCut || errorCut;
    if (child->exit()) {
        result.exit = *child->exit();
        co_return result;
    }
    // Only an abandoned run gets here unreaped: the time-out gave up on it, or the caller
    // cancelled the run, after which this coroutine may await nothing more.
    signalGroupLogged(*child, SIGKILL);
    asio::co_spawn(executor, reapKilled(std::move(*child), std::move(exitStream)),
                   logFailure(Logger("process"), "reaping a killed child"));
    result.exit = ChildExit{ChildExit::Kind::Signalled, SIGKILL};
    co_return result;
}

ProcessRunResult runProcessToCompletion(ProcessRunRequest request)
{
    asio::io_context context;
    auto result = asio::co_spawn(context, runProcess(std::move(request)), asio::use_future);
    context.run();
    return result.get();
}

} // namespace Platform
