// The manifest of 5,000 files (50 folders of 100) beside one sha256sum over the same files, in
// the same run with a warm cache: files of 64 KiB, and files of 1 KiB. Run by hand; read the
// counters (milliseconds per run, and ratio).
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "Platform/ProcessRun.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The paths are relative to root, such as dir0/file0.bin, so a program can take them as arguments
// only when it is started with root as its working folder.
struct Project {
    fs::path root;
    std::vector<std::string> paths;
};

const fs::path& benchFolder()
{
    // Both statics are set on the first call, so every size shares one folder. mkdtemp overwrites
    // the six X's in place, hence the writable string.
    static const fs::path top = [] {
        std::string pattern = (fs::temp_directory_path() / "ambrel-bench-XXXXXX").string();
        static const fs::path made = fs::canonical(mkdtemp(pattern.data()));
        // A handler for atexit cannot capture, so it reaches the folder through the static made.
        // It is registered after made is built and therefore runs before made is destroyed. The
        // error_code overload keeps a failed removal from throwing during exit.
        std::atexit([] {
            std::error_code error;
            fs::remove_all(made, error);
        });
        return made;
    }();
    return top;
}

// 50 folders of 100 files of random bytes, made once per size.
Project generatedProject(std::size_t fileBytes)
{
    Project project{benchFolder() / ("files-" + std::to_string(fileBytes)), {}};
    // The size is the seed, so a size gets the same bytes in every run; the generator runs on from
    // file to file, so their contents differ.
    std::mt19937_64 random(fileBytes);
    std::string content(fileBytes, '\0');
    for (int folder = 0; folder < 50; ++folder) {
        const std::string name = "dir" + std::to_string(folder);
        fs::create_directories(project.root / name);
        for (int file = 0; file < 100; ++file) {
            for (auto& byte : content)
                byte = static_cast<char>(random());
            const std::string path = name + "/file" + std::to_string(file) + ".bin";
            std::ofstream(project.root / path, std::ios::binary) << content;
            project.paths.push_back(path);
        }
    }
    return project;
}

using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<bool()>& work, bool& failed)
{
    const Clock::time_point start = Clock::now();
    // work() stands first so that it runs even after an earlier failure; failed, once true, stays
    // true.
    failed = !work() || failed;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Each iteration times both in turn, the order swapped every time, so that both see the same
// load on a shared machine.
void compare(benchmark::State& state, std::size_t fileBytes)
{
    static std::map<std::size_t, Project> projects;
    if (!projects.contains(fileBytes))
        projects.emplace(fileBytes, generatedProject(fileBytes));
    const Project& project = projects.at(fileBytes);
    // 5,000 is the 50 folders times 100 files of generatedProject; change them together.
    const auto manifest = [&] { return AmbrelClient::ProjectFileStates::manifest(project.root).size() == 5000; };
    const auto sha256sum = [&] {
        // All names go into one command line: 5,000 of at most 16 characters, under 90 KB.
        const auto run = Platform::runProcessToCompletion({.executable = "/usr/bin/sha256sum",
            .arguments = project.paths,
            .workingFolder = project.root,
            .timeout = std::chrono::seconds(120)});
        return run.exit && run.exit->number == 0;
    };
    bool failed = false;
    // The time is dropped, but a failure here still counts.
    millisecondsOf(manifest, failed); // Warms the cache.
    double manifestTotal = 0;
    double sumTotal = 0;
    bool manifestFirst = true;
    for (auto _ : state) {
        const auto manifestRun = [&] { manifestTotal += millisecondsOf(manifest, failed); };
        const auto sumRun = [&] { sumTotal += millisecondsOf(sha256sum, failed); };
        if (manifestFirst) {
            manifestRun();
            sumRun();
        } else {
            sumRun();
            manifestRun();
        }
        manifestFirst = !manifestFirst;
        // Manual timing needs a value for each iteration. This fixed millisecond only satisfies
        // the library; the measured times are in the counters.
        state.SetIterationTime(0.001);
    }
    if (failed)
        state.SkipWithError("the manifest or sha256sum failed");
    const double iterations = static_cast<double>(state.iterations());
    state.counters["manifest_ms"] = manifestTotal / iterations;
    state.counters["sha256sum_ms"] = sumTotal / iterations;
    // Both totals cover the same iterations, so the count cancels out; below 1 the manifest is the
    // faster.
    state.counters["ratio"] = manifestTotal / sumTotal;
}

void BM_Manifest64KiBBesideSha256sum(benchmark::State& state) { compare(state, 64 * 1024); }
void BM_Manifest1KiBBesideSha256sum(benchmark::State& state) { compare(state, 1024); }

} // namespace

// An even count lets each side go first equally often: the manifest in runs 1, 3 and 5, sha256sum
// in 2, 4 and 6.
BENCHMARK(BM_Manifest64KiBBesideSha256sum)->UseManualTime()->Iterations(6);
BENCHMARK(BM_Manifest1KiBBesideSha256sum)->UseManualTime()->Iterations(6);
