// The first publish of 5,000 files (50 folders of 100 files of 4 KiB) through the history sync
// store to the loopback git remote, beside git init, add -A, commit and push of a copy of the
// same folder to another empty repository of that remote; and the first download of such a
// published project by another folder's store, beside git clone of the same repository from
// the same remote, in the same run. Run by hand; read the counters (milliseconds per run, and
// ratio).
#include "AmbrelClient/HistorySync/GitCLIProjectStore.hpp"
#include "AmbrelClient/HistorySync/GitHttpRemote.hpp"
#include "AmbrelClient/ProjectSync/FolderProjectSyncStore.hpp"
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

const std::string benchToken = "bench-token";

fs::path makeBenchRoot()
{
    std::string pattern = (fs::temp_directory_path() / "ambrel-bench-XXXXXX").string();
    static const fs::path root = fs::canonical(mkdtemp(pattern.data()));
    std::atexit([] {
        std::error_code error;
        fs::remove_all(root, error);
    });
    return root;
}

void writeProject(const fs::path& folder)
{
    std::mt19937_64 random(5000);
    std::string content(4096, '\0');
    for (int directory = 0; directory < 50; ++directory) {
        const fs::path sub = folder / ("dir" + std::to_string(directory));
        fs::create_directories(sub);
        for (int file = 0; file < 100; ++file) {
            for (auto& byte : content)
                byte = static_cast<char>('a' + random() % 26);
            std::ofstream(sub / ("file" + std::to_string(file) + ".txt"), std::ios::binary) << content;
        }
    }
}

bool runShell(const fs::path& folder, const std::string& script)
{
    std::map<std::string, std::string> environment{{"PATH", "/usr/bin:/bin"}, {"HOME", folder.string()},
        {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    const auto run = Platform::runProcessToCompletion({.executable = "/bin/sh", .arguments = {"-c", script},
        .workingFolder = folder, .environment = environment, .timeout = std::chrono::seconds(600)});
    return run.exit && run.exit->number == 0;
}

using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<bool()>& work, bool& failed)
{
    const Clock::time_point start = Clock::now();
    failed = !work() || failed;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The store's and git's times of the same work, the order of the two swapped every run.
struct SideBySide {
    bool failed = false;
    double storeTotal = 0;
    double gitTotal = 0;

    void time(int run, const std::function<bool()>& storeWork, const std::function<bool()>& gitWork)
    {
        const auto storeRun = [&] { storeTotal += millisecondsOf(storeWork, failed); };
        const auto gitRun = [&] { gitTotal += millisecondsOf(gitWork, failed); };
        if (run % 2 == 1) {
            storeRun();
            gitRun();
        } else {
            gitRun();
            storeRun();
        }
    }

    void report(benchmark::State& state, const std::string& gitCounter) const
    {
        if (failed)
            state.SkipWithError("the store or git failed");
        const double iterations = static_cast<double>(state.iterations());
        state.counters["store_ms"] = storeTotal / iterations;
        state.counters[gitCounter] = gitTotal / iterations;
        state.counters["ratio"] = storeTotal / gitTotal;
    }
};

// Each iteration publishes to fresh repositories, the order of the two swapped every time.
void BM_FirstPublishBesideGitPush(benchmark::State& state)
{
    // The loopback remote must be reached directly.
    ::unsetenv("http_proxy");
    ::unsetenv("https_proxy");
    const fs::path root = makeBenchRoot();
    TestSupport::GitHttpRemote remote(root / "remote", benchToken);
    writeProject(root / "source");
    asio::io_context context;
    AmbrelClient::FolderProjectSyncStore syncStore(context.get_executor());
    AmbrelClient::GitCLIProjectStore store(context.get_executor(), syncStore);
    int run = 0;
    SideBySide times;
    for (auto _ : state) {
        ++run;
        const std::string name = "run" + std::to_string(run);
        const fs::path project = root / ("store-" + name);
        const fs::path copy = root / ("git-" + name);
        fs::copy(root / "source", project, fs::copy_options::recursive);
        fs::copy(root / "source", copy, fs::copy_options::recursive);
        const auto publish = [&] {
            auto done = asio::co_spawn(context,
                Platform::onStrand(store.strand(), store.synchronize(project, root / "sync" / (name + ".git"),
                                                                     remote.url("store-" + name), benchToken, true, {}, std::nullopt)),
                asio::use_future);
            context.restart();
            context.run();
            return !done.get().empty();
        };
        const auto push = [&] {
            return runShell(copy, "git init -q --initial-branch=main && git add -A && git -c user.name=Bench -c "
                                  "user.email=bench@example.invalid commit -q -m bench && git -c "
                                  "'http.extraHeader=Authorization: Bearer "
                                      + benchToken + "' push -q " + remote.url("git-" + name) + " HEAD:refs/heads/main");
        };
        times.time(run, publish, push);
        state.SetIterationTime(0.001);
    }
    times.report(state, "git_push_ms");
}

// A's project is published once; each iteration downloads it into fresh folders, the order of
// the two swapped every time.
void BM_FirstDownloadBesideGitClone(benchmark::State& state)
{
    ::unsetenv("http_proxy");
    ::unsetenv("https_proxy");
    const fs::path root = makeBenchRoot() / "download";
    TestSupport::GitHttpRemote remote(root / "remote", benchToken);
    writeProject(root / "A");
    asio::io_context context;
    AmbrelClient::FolderProjectSyncStore syncStore(context.get_executor());
    AmbrelClient::GitCLIProjectStore store(context.get_executor(), syncStore);
    const auto synchronize = [&](const fs::path& project, const fs::path& metadata, bool publish) {
        auto done = asio::co_spawn(context,
            Platform::onStrand(store.strand(),
                store.synchronize(project, metadata, remote.url("proj"), benchToken, publish, {}, std::nullopt)),
            asio::use_future);
        context.restart();
        context.run();
        return !done.get().empty();
    };
    SideBySide times;
    times.failed = !synchronize(root / "A", root / "sync" / "A.git", true);
    int run = 0;
    for (auto _ : state) {
        ++run;
        const std::string name = "run" + std::to_string(run);
        const auto download = [&] { return synchronize(root / ("B-" + name), root / "sync" / ("B-" + name + ".git"), false); };
        const auto clone = [&] {
            return runShell(root, "git -c 'http.extraHeader=Authorization: Bearer " + benchToken + "' clone -q "
                                      + remote.url("proj") + " clone-" + name);
        };
        times.time(run, download, clone);
        state.SetIterationTime(0.001);
    }
    times.report(state, "git_clone_ms");
}

} // namespace

BENCHMARK(BM_FirstPublishBesideGitPush)->UseManualTime()->Iterations(4);
BENCHMARK(BM_FirstDownloadBesideGitClone)->UseManualTime()->Iterations(4);
