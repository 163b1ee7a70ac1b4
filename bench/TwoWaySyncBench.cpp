// The file-by-file two-way sync of 5,000 unchanged 4 KiB files through a loopback Proxy (staged,
// hashed on both sides, compared and verified) beside rsync comparing the same trees by
// checksum without copying, in one run. Run by hand; read the counters (milliseconds, ratio).
#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "AsyncTestSupport.hpp"
#include "Platform/ProcessRun.hpp"
#include "SyncHarness.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int fileCount = 5000;
constexpr std::size_t fileBytes = 4096;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The same files in both folders, 50 to a folder.
void writeTrees(const fs::path& first, const fs::path& second)
{
    // The fixed seed gives the same contents in every run, while the generator running on from
    // file to file makes the files differ from each other.
    std::mt19937_64 random(5);
    std::string content(fileBytes, '\0');
    for (int index = 0; index < fileCount; ++index) {
        for (auto& byte : content)
            byte = static_cast<char>(random());
        char name[32];
        // Index 137 becomes "d002/f0137.txt"; 5,000 files fill 100 folders.
        std::snprintf(name, sizeof name, "d%03d/f%04d.txt", index / 50, index);
        for (const fs::path& root : {first, second}) {
            fs::create_directories((root / name).parent_path());
            std::ofstream(root / name, std::ios::binary) << content;
        }
    }
}

// The slash after each path makes rsync compare what is in the folders. True means that it ended
// with code 0, not that it found no differences; a run without an exit counts as failed.
bool compareWithRsync(const fs::path& from, const fs::path& to)
{
    const auto run = Platform::runProcessToCompletion({.executable = "/usr/bin/rsync",
        .arguments = {"-a", "--checksum", "--dry-run", from.string() + "/", to.string() + "/"},
        .timeout = std::chrono::seconds(300)});
    return run.exit && run.exit->number == 0;
}

void BM_UnchangedManifestSyncBesideRsync(benchmark::State& state)
{
    double syncMs = 0;
    double rsyncMs = 0;
    bool failed = false;
    for (auto _ : state) {
        TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            SyncHarness::Fixture fixture(executor);
            fixture.model.proxyHost->executionWorkspaceBound = true;
            // Written before either clock starts, so making the files is in neither figure.
            writeTrees(fixture.local(), fixture.remote());

            const Clock::time_point start = Clock::now();
            auto syncing = fixture.synchronizer->syncBothSides("binding-1", fixture.model);
            co_await fixture.onMain(std::move(syncing));
            syncMs += millisecondsSince(start);
            // The sync counts as done only if its baseline lists all 5,000 files, so one that left
            // files out can't pass as a fast one.
            failed = fixture.synchronizer->bindings().get()[0].baseline.size() != fileCount;

            const Clock::time_point rsyncStart = Clock::now();
            // The comparison stands left of the "or", so rsync runs and is timed even after a
            // failed sync, whose failure is kept.
            failed = !compareWithRsync(fixture.local(), fixture.remote()) || failed;
            rsyncMs += millisecondsSince(rsyncStart);
        }, std::chrono::seconds(600));
        // Manual timing needs some value, so a fixed millisecond is given; the measured times are
        // in the counters alone.
        state.SetIterationTime(0.001);
    }
    if (failed)
        state.SkipWithError("the sync or rsync failed");
    state.counters["sync_ms"] = syncMs;
    state.counters["rsync_ms"] = rsyncMs;
    // Above 1 the sync is the slower one: 900 ms beside 300 ms gives 3.
    state.counters["ratio"] = syncMs / rsyncMs;
}

} // namespace

BENCHMARK(BM_UnchangedManifestSyncBesideRsync)->UseManualTime()->Iterations(1);
