// takeCodeSnapshot of a generated 20,000-file project, first (new history repository) and
// again unchanged, beside plain "git add -A" and "git write-tree" into a scratch index of a
// scratch bare repository. Run by hand; compare the pairs.
#include "Ambrel/Store/CodeHistory.hpp"
#include "Ambrel/Support/Shell.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

void snapshot(benchmark::State& state, bool fresh)
{
    const fs::path& project = generatedProject();
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            fs::remove_all(Ambrel::Store::codeHistoryRepository(project));
            state.ResumeTiming();
        }
        if (!runToEnd(Ambrel::Store::takeCodeSnapshot(project, true))) {
            state.SkipWithError("no snapshot");
            break;
        }
    }
}

void plainGit(benchmark::State& state, bool fresh)
{
    const fs::path& project = generatedProject();
    const fs::path scratch = project.parent_path() / "scratch.git";
    const fs::path index = project.parent_path() / "scratch-index";
    const auto git = [&](std::vector<std::string> arguments) {
        std::vector<std::string> full{"--git-dir=" + scratch.string(), "--work-tree=" + project.string()};
        full.insert(full.end(), arguments.begin(), arguments.end());
        Ambrel::Support::Shell::RunOptions options{.cwd = project,
            .env = std::map<std::string, std::string>{{"GIT_INDEX_FILE", index.string()}, {"PATH", "/usr/bin:/bin"}},
            .timeout = std::chrono::seconds(120)};
        return runToEnd(Ambrel::Support::Shell::run(Ambrel::Support::Shell::git(), std::move(full), options)).status;
    };
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(index);
        if (fresh || !fs::exists(scratch)) {
            fs::remove_all(scratch);
            Ambrel::Support::Shell::RunOptions options{.timeout = std::chrono::seconds(30)};
            runToEnd(Ambrel::Support::Shell::run(
                Ambrel::Support::Shell::git(), {"init", "-q", "--bare", scratch.string()}, options));
        }
        state.ResumeTiming();
        if (git({"add", "-A"}) != 0 || git({"write-tree"}) != 0) {
            state.SkipWithError("git failed");
            break;
        }
    }
}

void BM_TakeCodeSnapshotFirst(benchmark::State& state) { snapshot(state, true); }
void BM_TakeCodeSnapshotAgain(benchmark::State& state) { snapshot(state, false); }
void BM_GitAddWriteTreeFirst(benchmark::State& state) { plainGit(state, true); }
void BM_GitAddWriteTreeAgain(benchmark::State& state) { plainGit(state, false); }

} // namespace

BENCHMARK(BM_TakeCodeSnapshotFirst)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GitAddWriteTreeFirst)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TakeCodeSnapshotAgain)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GitAddWriteTreeAgain)->Unit(benchmark::kMillisecond)->Iterations(5);
