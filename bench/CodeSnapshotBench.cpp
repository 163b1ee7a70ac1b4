// takeCodeSnapshot of a generated 20,000-file project, first (new history repository) and
// again unchanged, beside plain "git add -A" and "git write-tree" into a scratch index of a
// scratch bare repository. Run by hand; read the counters (milliseconds per run, and ratio).
#include "Ambrel/Store/CodeHistory.hpp"
#include "Ambrel/Support/Shell.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

template <typename T>
T runToEnd(boost::asio::awaitable<T> work)
{
    boost::asio::io_context context;
    auto done = boost::asio::co_spawn(context, std::move(work), boost::asio::use_future);
    context.run();
    return done.get();
}

// A folder with 20,000 small files in 200 folders, made once; the data root lies beside it.
const fs::path& generatedProject()
{
    static const fs::path project = [] {
        std::string pattern = (fs::temp_directory_path() / "ambrel-bench-XXXXXX").string();
        static const fs::path top = fs::canonical(mkdtemp(pattern.data()));
        std::atexit([] {
            std::error_code error;
            fs::remove_all(top, error);
        });
        setenv("XDG_DATA_HOME", (top / "data").c_str(), 1);
        const fs::path root = top / "project";
        for (int folder = 0; folder < 200; ++folder) {
            const fs::path dir = root / ("dir" + std::to_string(folder));
            fs::create_directories(dir);
            for (int file = 0; file < 100; ++file)
                std::ofstream(dir / ("file" + std::to_string(file) + ".txt"))
                    << "folder " << folder << " file " << file << "\n" << std::string(200, 'x') << "\n";
        }
        return root;
    }();
    return project;
}

using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<bool()>& work, bool& failed)
{
    const Clock::time_point start = Clock::now();
    failed = !work() || failed;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool takeSnapshot()
{
    return runToEnd(Ambrel::Store::takeCodeSnapshot(generatedProject(), true)).has_value();
}

fs::path scratchRepository()
{
    return generatedProject().parent_path() / "scratch.git";
}

fs::path scratchIndex()
{
    return generatedProject().parent_path() / "scratch-index";
}

// A new index, and for a first run a new scratch repository; not timed, like the removal of
// the history repository before a first snapshot.
void prepareScratch(bool fresh)
{
    fs::remove(scratchIndex());
    if (!fresh && fs::exists(scratchRepository()))
        return;
    fs::remove_all(scratchRepository());
    Ambrel::Support::Shell::RunOptions options{.timeout = std::chrono::seconds(30)};
    runToEnd(Ambrel::Support::Shell::run(
        Ambrel::Support::Shell::git(), {"init", "-q", "--bare", scratchRepository().string()}, options));
}

bool addAndWriteTree()
{
    const fs::path& project = generatedProject();
    const auto git = [&](std::vector<std::string> arguments) {
        std::vector<std::string> full{"--git-dir=" + scratchRepository().string(), "--work-tree=" + project.string()};
        full.insert(full.end(), arguments.begin(), arguments.end());
        Ambrel::Support::Shell::RunOptions options{.cwd = project,
            .env = std::map<std::string, std::string>{{"GIT_INDEX_FILE", scratchIndex().string()},
                                                      {"PATH", "/usr/bin:/bin"}},
            .timeout = std::chrono::seconds(120)};
        return runToEnd(Ambrel::Support::Shell::run(Ambrel::Support::Shell::git(), std::move(full), options)).status;
    };
    return git({"add", "-A"}) == 0 && git({"write-tree"}) == 0;
}

// Each iteration times the snapshot and plain git in turn, the order swapped every time, so
// both see the same load on a shared machine. Plain git always stages on a new index.
void compare(benchmark::State& state, bool fresh)
{
    bool failed = false;
    if (!fresh) {
        millisecondsOf(takeSnapshot, failed);
        prepareScratch(true);
        millisecondsOf(addAndWriteTree, failed);
    }
    double snapshotTotal = 0;
    double gitTotal = 0;
    bool snapshotFirst = true;
    for (auto _ : state) {
        if (fresh)
            fs::remove_all(Ambrel::Store::codeHistoryRepository(generatedProject()));
        prepareScratch(fresh);
        const auto snapshotRun = [&] { snapshotTotal += millisecondsOf(takeSnapshot, failed); };
        const auto gitRun = [&] { gitTotal += millisecondsOf(addAndWriteTree, failed); };
        if (snapshotFirst) {
            snapshotRun();
            gitRun();
        } else {
            gitRun();
            snapshotRun();
        }
        snapshotFirst = !snapshotFirst;
        state.SetIterationTime(0.001);
    }
    if (failed)
        state.SkipWithError("a snapshot or git failed");
    const double iterations = static_cast<double>(state.iterations());
    state.counters["snapshot_ms"] = snapshotTotal / iterations;
    state.counters["git_ms"] = gitTotal / iterations;
    state.counters["ratio"] = snapshotTotal / gitTotal;
}

void BM_FirstSnapshotBesideGit(benchmark::State& state) { compare(state, true); }
void BM_UnchangedSnapshotBesideGit(benchmark::State& state) { compare(state, false); }

} // namespace

BENCHMARK(BM_FirstSnapshotBesideGit)->UseManualTime()->Iterations(6);
BENCHMARK(BM_UnchangedSnapshotBesideGit)->UseManualTime()->Iterations(10);
