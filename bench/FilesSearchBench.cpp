// "files.search" over a warm index of a 30,000-file project. Ours: the request answered through
// HostController::handle, the ranked search over the cached index included. Plain: a loop that
// lower-cases each path of the same index and looks for the query in it. Compare the
// items-per-second figures of one run.
#include "DispatchHarness.hpp"

#include "Ambrel/Support/ProjectFileIndex.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace DispatchHarness;

constexpr int folderCount = 300;
constexpr int filesPerFolder = 100;
// Must be lower case, since the plain loop lowers the paths but not the query. It matches
// ReadMe7.swift and ReadMe77.swift in each of the 300 folders but not ReadMe17.swift, so the plain
// loop finds 600 paths.
const std::string query = "readme7";

// Builds the tree on disk and a harness whose configuration names it as project p1, and removes
// both at the end. The context is declared before the harness because the harness is built on its
// executor and must not outlive it.
struct Project {
    Project()
        : folder(std::filesystem::temp_directory_path() / ("ambrel-search-bench-" + std::to_string(::getpid())))
    {
        for (int module = 0; module < folderCount; ++module) {
            const auto sub = folder / "project" / ("Module" + std::to_string(module)) / "Sources";
            std::filesystem::create_directories(sub);
            for (int index = 0; index < filesPerFolder; ++index) {
                // Indexes 7, 17 up to 97 become ReadMe files, ten per folder, and the other ninety
                // Component files. The files stay empty, as the search looks at paths.
                const auto path = sub / ((index % 10 == 7 ? "ReadMe" : "Component") + std::to_string(index) + ".swift");
                ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
            }
        }
        Ambrel::Host::HostConfig config;
        config.projects.push_back(Ambrel::Host::Project{"p1", "One", (folder / "project").string(), std::nullopt, {}, std::nullopt});
        harness = std::make_unique<Harness>(context.get_executor(), folder, AmbrelProtocol::MacRole::Client,
            Ambrel::Host::ClientExecutionMode::Local, config, Harness::Probe{},
            [](Ambrel::Dispatch::HostServices& services, const Platform::Strand&) {
                // A clock that stands still keeps the index warm however long the run.
                services.steadyNow = [] { return std::chrono::steady_clock::time_point{}; };
            });
    }
    ~Project()
    {
        // The harness goes first, while the folder it was given still exists.
        harness.reset();
        std::filesystem::remove_all(folder);
    }

    // Runs one request to its end on the calling thread. A context that ran out of work stays
    // stopped, so without the restart a second search would never run and get() would wait
    // forever.
    RPCResponse search()
    {
        // The query is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
        auto call = request("r-1", RPCMethod::FilesSearch, R"({"projectId":"p1","query":")" + query + R"(","limit":40})");
        auto done = asio::co_spawn(context, harness->handle(std::move(call), device("phone-1")), asio::use_future);
        context.restart();
        context.run();
        return done.get();
    }

    asio::io_context context;
    std::filesystem::path folder;
    std::unique_ptr<Harness> harness;
};

void throughHandle(benchmark::State& state)
{
    Project project;
    // This untimed first search leaves the index warm for the loop and shows that the request
    // works at all.
    if (!project.search().result)
        state.SkipWithError("the search failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(project.search());
    state.SetItemsProcessed(state.iterations());
}

void plainLowerCaseLoop(benchmark::State& state)
{
    Project project;
    // Loading happens once, before the timing, so the loop measures lower-casing and matching
    // alone.
    auto entries = asio::co_spawn(project.context,
        Ambrel::Support::ProjectFileIndex::load({project.folder / "project"}), asio::use_future);
    project.context.run();
    const auto paths = entries.get();
    for (auto _ : state) {
        std::size_t found = 0;
        std::string lower;
        for (const auto& entry : paths) {
            lower = entry.relative;
            // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative
            // values, which it does not accept.
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            found += lower.find(query) != std::string::npos;
        }
        benchmark::DoNotOptimize(found);
    }
    // One item is a whole search over the index, as in the other benchmark, not one path.
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(throughHandle);
BENCHMARK(plainLowerCaseLoop);

} // namespace
