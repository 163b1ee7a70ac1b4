// A 16 MiB file moved by the synchronizer's transfer up to a loopback Proxy and back down, each
// chunk coded to and from the wire as a request and a reply, beside cp of the same file twice,
// in one run. Run by hand; read the counters (milliseconds, and ratio).
#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AsyncTestSupport.hpp"
#include "Platform/ProcessRun.hpp"
#include "SyncHarness.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using Ambrel::Sync::FileTransfer;
using Ambrel::Sync::TransferDirection;
using Clock = std::chrono::steady_clock;

// 16,777,216 bytes, held in memory as one string while the file is written.
constexpr std::size_t fileBytes = 16 * 1024 * 1024;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void writeRandomFile(const fs::path& file)
{
    // The fixed seed gives the same file in every run.
    std::mt19937_64 random(16);
    std::string content(fileBytes, '\0');
    for (auto& byte : content)
        byte = static_cast<char>(random());
    std::ofstream(file, std::ios::binary) << content;
}

bool copyWithCp(const fs::path& from, const fs::path& to)
{
    // A run that reports no exit, or a number other than 0, counts as a failed copy.
    const auto run = Platform::runProcessToCompletion({.executable = "/bin/cp",
        .arguments = {from.string(), to.string()},
        .timeout = std::chrono::seconds(120)});
    return run.exit && run.exit->number == 0;
}

void BM_TransferUpAndDownBesideCp(benchmark::State& state)
{
    double transferMs = 0;
    double cpMs = 0;
    bool failed = false;
    for (auto _ : state) {
        // The fixture lives inside the coroutine, so each iteration starts with a new one; the
        // totals and failed live outside and are filled by reference.
        TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
            SyncHarness::Fixture fixture(executor);
            writeRandomFile(fixture.local() / "large.bin");
            // The state taken before any transfer serves twice: as the content the transfers are
            // told to bring, and as the measure for the downloaded file at the end.
            const auto desired = AmbrelClient::ProjectFileStates::fileState(fixture.local() / "large.bin", false);
            FileTransfer upload{"large.bin", *desired, std::nullopt, "binding-1", fixture.local(), fixture.local(),
                TransferDirection::Upload, false};
            // Copied before upload is moved from below. Only the direction and the folder written
            // to differ, so the original in local() is left alone and the result can be compared
            // with it.
            FileTransfer download = upload;
            download.direction = TransferDirection::Download;
            download.writeRoot = fixture.folder.path() / "downloaded";
            fs::create_directories(download.writeRoot);

            // The clock covers both directions, one after the other: the download fetches what the
            // upload has just put on the Proxy, so it cannot start earlier.
            const Clock::time_point start = Clock::now();
            auto uploading = fixture.synchronizer->transferFile(std::move(upload), fixture.model);
            co_await fixture.onMain(std::move(uploading));
            auto downloading = fixture.synchronizer->transferFile(std::move(download), fixture.model);
            co_await fixture.onMain(std::move(downloading));
            transferMs += millisecondsSince(start);

            const Clock::time_point copyStart = Clock::now();
            // The second cp reads the first one's result, which mirrors up and then down; if the
            // first fails, the second is skipped.
            failed = !copyWithCp(fixture.local() / "large.bin", fixture.folder.path() / "cp-up.bin")
                || !copyWithCp(fixture.folder.path() / "cp-up.bin", fixture.folder.path() / "cp-down.bin");
            cpMs += millisecondsSince(copyStart);
            // Checked after both clocks have been read, so hashing the result costs neither side
            // time.
            failed = failed
                || AmbrelClient::ProjectFileStates::fileState(fixture.folder.path() / "downloaded" / "large.bin", false)
                    != desired;
        });
        state.SetIterationTime(0.001);
    }
    if (failed)
        state.SkipWithError("the transfer or cp failed");
    // The counters are sums, not averages; with the single iteration registered below they are the
    // figures of one run.
    state.counters["transfer_ms"] = transferMs;
    state.counters["cp_ms"] = cpMs;
    state.counters["ratio"] = transferMs / cpMs;
}

} // namespace

BENCHMARK(BM_TransferUpAndDownBesideCp)->UseManualTime()->Iterations(1);
