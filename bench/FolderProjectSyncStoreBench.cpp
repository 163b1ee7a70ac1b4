// A file of 32 MiB read through the project sync store in 683 automatic chunks, beside one
// sha256sum of it plus cat to /dev/null, in the same run with a warm cache. Run by hand; read the
// counters (milliseconds per run, and ratio).
#include "AmbrelClient/ProjectSync/FolderProjectSyncStore.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "Platform/ProcessRun.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using AmbrelProtocol::ProjectSyncRequest;

constexpr std::int64_t fileBytes = 32 * 1024 * 1024;

// The folder and its file are made on the first call and shared by later ones.
const fs::path& benchRoot()
{
    static const fs::path made = [] {
        std::string pattern = (fs::temp_directory_path() / "ambrel-bench-XXXXXX").string();
        // mkdtemp writes the final name into the pattern, which is why it is a mutable string. The
        // root is static so that the captureless exit handler can reach it, and it is built before
        // the handler is registered, so it is still alive when the handler runs.
        static const fs::path root = fs::canonical(mkdtemp(pattern.data()));
        std::atexit([] {
            std::error_code error;
            fs::remove_all(root, error);
        });
        // A fixed seed gives the same bytes in each run of the program.
        std::mt19937_64 random(32);
        std::string content(static_cast<std::size_t>(fileBytes), '\0');
        for (auto& byte : content)
            byte = static_cast<char>(random());
        // The temporary stream closes at the end of this statement, so the content is flushed
        // before anything reads the file.
        std::ofstream(root / "large.bin", std::ios::binary) << content;
        return root;
    }();
    return made;
}

using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<bool()>& work, bool& failed)
{
    const Clock::time_point start = Clock::now();
    // The work is called before the old flag is looked at, so it runs and is timed even after a
    // failure, and a failure once seen is never cleared.
    failed = !work() || failed;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Each iteration times both in turn, the order swapped every time, so that both see the same
// load on a shared machine.
void BM_ChunkedReadBesideSha256sumAndCat(benchmark::State& state)
{
    const fs::path& root = benchRoot();
    const fs::path file = root / "large.bin";
    // Taken once, outside the timing; its size bounds the read loop and each request carries it.
    const auto expected = AmbrelClient::ProjectFileStates::fileState(file, false);
    asio::io_context context;
    AmbrelClient::FolderProjectSyncStore store(context.get_executor());
    const auto readThroughStore = [&] {
        std::int64_t received = 0;
        for (std::int64_t offset = 0; offset < expected->size; offset += AmbrelProtocol::ProjectSyncRules::chunkBytes) {
            ProjectSyncRequest request;
            request.operation = ProjectSyncRequest::Operation::Read;
            request.path = "large.bin";
            request.expected = expected;
            request.offset = offset;
            // Each chunk is a full round through the store's strand, and the next is asked for
            // after this one is answered. The restart is needed because the previous run left the
            // context stopped.
            auto done = asio::co_spawn(store.strand(), store.handle(std::move(request), root), asio::use_future);
            context.restart();
            context.run();
            received += static_cast<std::int64_t>(done.get().data->size());
        }
        // A short or missing piece anywhere makes the sum differ from 32 MiB and fails the run.
        return received == fileBytes;
    };
    const auto sumAndCat = [&] {
        // The time includes starting the shell and both tools. The && passes on a failure of
        // sha256sum, which a plain sequence would hide behind cat's exit code.
        const auto run = Platform::runProcessToCompletion({.executable = "/bin/sh",
            .arguments = {"-c", "sha256sum large.bin >/dev/null && cat large.bin >/dev/null"},
            .workingFolder = root,
            .timeout = std::chrono::seconds(120)});
        return run.exit && run.exit->number == 0;
    };
    bool failed = false;
    // The time is thrown away, but a failure here still counts.
    millisecondsOf(sumAndCat, failed); // Warms the cache.
    double storeTotal = 0;
    double toolsTotal = 0;
    // With six iterations each side goes first three times.
    bool storeFirst = true;
    for (auto _ : state) {
        const auto storeRun = [&] { storeTotal += millisecondsOf(readThroughStore, failed); };
        const auto toolsRun = [&] { toolsTotal += millisecondsOf(sumAndCat, failed); };
        if (storeFirst) {
            storeRun();
            toolsRun();
        } else {
            toolsRun();
            storeRun();
        }
        storeFirst = !storeFirst;
        // A constant that satisfies manual timing; the library's own time column therefore says
        // nothing, and the real figures are the counters below.
        state.SetIterationTime(0.001);
    }
    if (failed)
        state.SkipWithError("the store or the tools failed");
    const double iterations = static_cast<double>(state.iterations());
    state.counters["store_ms"] = storeTotal / iterations;
    state.counters["sha256sum_cat_ms"] = toolsTotal / iterations;
    // Taken from the totals, as the iteration count cancels out: totals of 600 and 300 ms over 6
    // iterations give 100 ms, 50 ms and a ratio of 2.
    state.counters["ratio"] = storeTotal / toolsTotal;
}

} // namespace

// The count is fixed because the library would otherwise choose it from the constant manual time.
// Keep it even so that both orders occur equally often.
BENCHMARK(BM_ChunkedReadBesideSha256sumAndCat)->UseManualTime()->Iterations(6);
