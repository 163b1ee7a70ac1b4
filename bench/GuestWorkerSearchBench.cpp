// "files_search" of a 30,000-file project, where nothing is cached: ours, the execution component
// asked over its standard input and output (it lists and searches the tree on every request);
// plain, the host's own load and search of the same tree in this process. Compare the
// items-per-second figures of one run. A third figure sends the search through a workspace
// execution, as the host's file browsing does.
#include "ExecutionHarness.hpp"
#include "GuestWorkerDriver.hpp"

#include "Ambrel/Support/ProjectFileIndex.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int folderCount = 300;
constexpr int filesPerFolder = 100;
constexpr int searchLimit = 40;
const std::string query = "readme7";

void makeTree(const std::filesystem::path& root)
{
    for (int module = 0; module < folderCount; ++module) {
        const auto sub = root / ("Module" + std::to_string(module)) / "Sources";
        std::filesystem::create_directories(sub);
        for (int index = 0; index < filesPerFolder; ++index) {
            const auto path = sub / ((index % 10 == 7 ? "ReadMe" : "Component") + std::to_string(index) + ".swift");
            ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        }
    }
}

struct Tree {
    Tree()
        : folder(std::filesystem::temp_directory_path() / ("ambrel-worker-search-bench-" + std::to_string(::getpid())))
        , root(folder / "project")
    {
        makeTree(root);
    }
    ~Tree() { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    std::filesystem::path root;
};

void throughComponent(benchmark::State& state)
{
    Tree tree;
    TestSupport::GuestWorkerDriver worker({"--workspace", "R", tree.root.string(), "L"},
        {{"PATH", "/usr/bin:/bin"}, {"HOME", tree.folder.string()}});
    const nlohmann::json params{{"query", query}, {"limit", searchLimit}};
    if (!worker.call("files_search", params).contains("result"))
        state.SkipWithError("the search failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(worker.call("files_search", params));
    state.SetItemsProcessed(state.iterations());
}

asio::awaitable<Foundation::JSONValue> search(std::shared_ptr<Ambrel::Execution::GuestWorkerExecution> execution)
{
    Foundation::JSONValue params = Foundation::JSONValue::object({{"query", query}, {"limit", searchLimit}});
    auto asking = execution->request("files_search", std::move(params), std::chrono::seconds(30));
    co_return co_await std::move(asking);
}

// The same, sent as a bounded request of a workspace execution.
void throughExecution(benchmark::State& state)
{
    TestSupport::Execution::RunningContext context;
    {
        TestSupport::Execution::Harness host(context.executor());
        host.installRealComponent();
        makeTree(host.root("app"));
        const auto execution = host.workspaceExecution();
        context.wait(execution->start());
        for (auto _ : state)
            benchmark::DoNotOptimize(context.wait(search(execution)));
        context.wait(execution->close());
    }
    state.SetItemsProcessed(state.iterations());
}

void hostLoadAndSearch(benchmark::State& state)
{
    Tree tree;
    for (auto _ : state) {
        asio::io_context context;
        auto loading = asio::co_spawn(context, Ambrel::Support::ProjectFileIndex::load({tree.root}), asio::use_future);
        context.run();
        benchmark::DoNotOptimize(Ambrel::Support::ProjectFileIndex::search(loading.get(), query, searchLimit));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(throughComponent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(throughExecution)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(hostLoadAndSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
