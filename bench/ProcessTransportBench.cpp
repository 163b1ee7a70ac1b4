// A child writes 100,000 session-update lines. Ours: the process transport cuts them and each
// body is read as a JSON-RPC message. Plain: the same bytes read from a pipe with blocking
// reads, cut with memchr and parsed with nlohmann-json in a tight loop. Compare the two
// items-per-second figures of one run.
#include "ACP/JSONRPCMessage.hpp"
#include "ACP/ProcessTransport.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/ChildProcess.hpp"
#include "TestSupport.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

// Plays a file of JSON-RPC notifications through a child `cat` and counts the messages parsed from
// its output. Both benchmarks call linesFile() before their loops, so the file is written outside
// the measured time. Each iteration then starts a new child and reads it to the end, either in a
// coroutine on an io_context or with blocking reads in a plain loop. The count that comes back is
// checked against lineCount.
constexpr int lineCount = 100000;

std::string updateLine(int index)
{
    nlohmann::json update = {{"jsonrpc", "2.0"}, {"method", "session/update"},
        {"params", {{"sessionId", "sess-4f1c"},
                       {"update", {{"sessionUpdate", "agent_message_chunk"},
                                      {"content", {{"type", "text"}, {"text", "Reading src/main.cpp, step " + std::to_string(index)}}}}}}}};
    // dump() escapes newlines inside strings, so the one added here is the only one in the line
    // and can serve as the cut.
    return update.dump() + "\n";
}

// The lines, written once to a file that `cat` plays back as the child's output; its folder
// goes when the program ends.
const std::filesystem::path& linesFile()
{
    // Declared before the path, whose initialiser writes into this folder.
    static const TestSupport::TemporaryFolder folder;
    static const std::filesystem::path path = [] {
        auto file = folder.path() / "lines";
        std::ofstream stream(file, std::ios::binary);
        for (int index = 0; index < lineCount; ++index)
            stream << updateLine(index);
        // The stream closes as the lambda returns, which writes out its last buffered lines before
        // a child can open the file.
        return file;
    }();
    return path;
}

Platform::ChildProcessOptions catOptions()
{
    return {.executable = "/bin/cat", .arguments = {linesFile().string()}, .environment = std::map<std::string, std::string>{}};
}

int readThroughTransport()
{
    asio::io_context context;
    auto transport = ACP::ProcessTransport::make(context.get_executor(), "/bin/cat", {linesFile().string()}, {},
        std::nullopt, ACP::Framing::Lines);
    auto received = asio::co_spawn(context, [&]() -> asio::awaitable<int> {
        co_await transport->start();
        int count = 0;
        for (;;) {
            auto [error, body] = co_await ACP::receiveBody(transport->incoming());
            // Any error ends the loop. One that comes too early shows up as a count below
            // lineCount.
            if (error)
                break;
            benchmark::DoNotOptimize(Foundation::decodeJSON<ACP::JSONRPCMessage>(body));
            ++count;
        }
        co_await transport->stop();
        co_return count;
    }(), asio::use_future);
    // run() does the coroutine's work on this thread and returns when none is left; get() then
    // yields the count or rethrows what the coroutine threw.
    context.run();
    return received.get();
}

int readPlainPipe()
{
    Platform::ChildProcess child(catOptions());
    const int descriptor = child.output().get();
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    // Holds what has been read but not yet parsed, since a chunk may end in the middle of a line.
    std::string pending;
    std::vector<char> chunk(65536);
    int count = 0;
    for (;;) {
        const ssize_t size = ::read(descriptor, chunk.data(), chunk.size());
        // Zero is the end of the output and a negative size a failed read; both stop the loop.
        if (size <= 0)
            break;
        pending.append(chunk.data(), static_cast<std::size_t>(size));
        std::size_t start = 0;
        // With "{}\n{" pending, the newline is at 2, so length is 2, "{}" is parsed and start
        // becomes 3. No further newline is found, and the erase below leaves "{" for the next
        // chunk to complete.
        while (const void* end = std::memchr(pending.data() + start, '\n', pending.size() - start)) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(end) - pending.data()) - start;
            benchmark::DoNotOptimize(nlohmann::json::parse(std::string_view(pending).substr(start, length)));
            start += length + 1;
            ++count;
        }
        // Erasing once per chunk, not once per line, avoids moving the rest of the buffer for each
        // message.
        pending.erase(0, start);
    }
    // Waiting comes after the reading: a child blocked on a full pipe would never exit.
    child.wait();
    return count;
}

void ProcessTransportLines(benchmark::State& state)
{
    linesFile();
    for (auto _ : state) {
        if (readThroughTransport() != lineCount)
            state.SkipWithError("lines were lost");
    }
    state.SetItemsProcessed(state.iterations() * lineCount);
}

void PlainPipeNlohmann(benchmark::State& state)
{
    linesFile();
    for (auto _ : state) {
        // A wrong count marks the run as failed, so that a partial read is not reported as a
        // speed.
        if (readPlainPipe() != lineCount)
            state.SkipWithError("lines were lost");
    }
    state.SetItemsProcessed(state.iterations() * lineCount);
}

} // namespace

BENCHMARK(ProcessTransportLines)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainPipeNlohmann)->Unit(benchmark::kMillisecond);
