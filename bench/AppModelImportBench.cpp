// The import sheet's way through the application model: 500 two-line Claude Code transcripts in
// 20 folders, imported one per call as the sheet does for its progress, into a model that
// already holds the argument's sessions (2,000 or 5,000). "ListReadWithTheLast" reads the session
// list again only with the last call, as the sheet asks; "ListReadAfterEach" reads it after every
// call, as the sheet did before, for the first 100 only (it takes some 15 times as long). Compare
// the items-per-second figures (goal: at least 50 imports a second at 5,000 sessions).
#include "Ambrel/Store/ClaudeImport.hpp"
#include "ModelHarness.hpp"
#include "TestSupport.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ModelHarness;
using Ambrel::App::AppModel;
using Ambrel::Store::ClaudeImport::Candidate;

// The scan must offer exactly this many candidates before a run is timed.
constexpr int transcriptCount = 500;
constexpr int folderCount = 20;

// The transcripts' working directory and the configured projects' paths both come from here, so
// each import can meet a known project. Index 23 gives project-3; with 500 transcripts each folder
// gets 25.
std::filesystem::path folderOf(const std::filesystem::path& root, int index)
{
    return root / ("project-" + std::to_string(index % folderCount));
}

void writeTranscripts(const std::filesystem::path& root)
{
    for (int index = 0; index < transcriptCount; ++index) {
        const auto project = folderOf(root, index);
        std::filesystem::create_directories(project);
        // The name has 36 characters plus the terminator, so 48 is enough; index 7 ends in
        // 000000000007. Only this name tells the transcripts of one folder apart, as the uuids
        // inside are the same in each.
        char id[48];
        std::snprintf(id, sizeof id, "0f1e2d3c-4b5a-4978-8695-%012d", index);
        const auto folder = root / "transcripts" / ("-project-" + std::to_string(index % folderCount));
        std::filesystem::create_directories(folder);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement.
        std::ofstream(folder / (std::string(id) + ".jsonl"))
            << nlohmann::json{{"type", "user"}, {"uuid", "u"}, {"timestamp", "2025-06-01T10:00:00.000Z"},
                   {"cwd", project.string()}, {"message", {{"role", "user"}, {"content", "Hello"}}}}
                   .dump()
            << "\n"
            << nlohmann::json{{"type", "assistant"}, {"uuid", "a"}, {"timestamp", "2025-06-01T10:00:01.000Z"},
                   {"message", {{"id", "m"}, {"role", "assistant"},
                                   {"content", nlohmann::json::array({{{"type", "text"}, {"text", "Hi"}}})}}}}
                   .dump()
            << "\n";
    }
}

// A Proxy model that may run agents, knows the 20 folders as projects and holds `sessions`
// sessions of the signed-in user; two threads run it.
struct ImportingModel {
    ImportingModel(const std::filesystem::path& root, int sessions)
        : root(root)
        , sessionsBefore(sessions)
    {
        // The runners must start before run(), which blocks this thread until the context has
        // finished the task.
        for (int index = 0; index < 2; ++index)
            runners.emplace_back([this] { context.run(); });
        run(build());
    }
    ~ImportingModel()
    {
        // Needs the runners still at work. Giving up the guard afterwards lets context.run()
        // return once nothing is left to do, and the joins come before any member is destroyed.
        run(fixture->shutDownSessions());
        work.reset();
        for (auto& runner : runners)
            runner.join();
    }

    template <typename T>
    T run(asio::awaitable<T> task)
    {
        // Call it from outside the runners, since it holds its thread until the task ends; an
        // exception of the task is rethrown here.
        return asio::co_spawn(context, std::move(task), asio::use_future).get();
    }

    asio::awaitable<void> build()
    {
        const auto executor = context.get_executor();
        Ambrel::Host::HostConfig config;
        for (int index = 0; index < folderCount; ++index)
            config.appendProject({"project-" + std::to_string(index), "project-" + std::to_string(index),
                folderOf(root, index).string(), std::nullopt, Foundation::Date::now(), std::nullopt});
        const auto transcripts = root / "transcripts";
        // The fixture can only be made here, once the configuration with its projects is complete.
        fixture.emplace(executor, home.path(), MacRole::Proxy, std::nullopt, config,
            std::function<void(Ambrel::Sessions::SessionServices&)>{},
            [executor, transcripts, home = home.path()](Ambrel::App::AppModelServices& services) {
                // Background work shares the two runner threads with everything else.
                services.background = executor;
                // Captures by value, so the scan doesn't depend on this coroutine's locals. It
                // reads the written transcripts in place of the user's own.
                services.importScan = [=](const std::set<std::string>& excluding) {
                    return Ambrel::Store::ClaudeImport::scan(
                        excluding, Foundation::Date::now(), transcripts, home / "no-desktop");
                };
            });
        co_await signIn(*fixture);
        for (int index = 0; index < sessionsBefore; ++index)
            co_await enterOwnedSession(*fixture, "existing-" + std::to_string(index), 1'000 + index);
        // Scanned once, as part of the untimed setup; the timed calls only pick from this list.
        candidates = co_await fixture->onMain(fixture->model->importCandidates());
    }

    // One call per candidate, as the sheet makes them.
    asio::awaitable<int> importOneByOne(bool readListWithTheLastOnly, std::size_t count)
    {
        // Expects count to be no larger than the number of candidates, as the index isn't checked.
        int imported = 0;
        for (std::size_t index = 0; index < count; ++index) {
            const bool last = index + 1 == count;
            // With the flag set and a count of 500, calls 0 to 498 put the list off and call 499
            // reads it; without the flag each call reads it. Either way the last call leaves the
            // list read.
            const auto refresh = readListWithTheLastOnly && !last ? AppModel::ImportListRefresh::WithALaterCall
                                                                  : AppModel::ImportListRefresh::AfterThis;
            auto importing = fixture->model->importClaudeSessions({candidates[index]}, refresh);
            imported += (co_await fixture->onMain(std::move(importing))).imported;
        }
        co_return imported;
    }

    std::filesystem::path root;
    int sessionsBefore;
    TestSupport::TemporaryFolder home;
    // Declared before the guard, the threads and the fixture, so that it is destroyed after them.
    asio::io_context context;
    // Keeps the runners inside context.run() while no task is queued, as between two calls of
    // run().
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{context.get_executor()};
    std::vector<std::thread> runners;
    std::optional<ModelFixture> fixture;
    std::vector<Candidate> candidates;
};

void importAsTheSheetDoes(benchmark::State& state, bool readListWithTheLastOnly, int count)
{
    TestSupport::TemporaryFolder root;
    // Written once and shared by the iterations; the model is made anew each time, because
    // importing changes what it holds.
    writeTranscripts(root.path());
    for (auto _ : state) {
        state.PauseTiming();
        // Held in an optional so that reset() can tear it down while the timing is paused.
        std::optional<ImportingModel> model(std::in_place, root.path(), int(state.range(0)));
        if (model->candidates.size() != static_cast<std::size_t>(transcriptCount)) {
            state.SkipWithError("the scan did not offer every transcript");
            return;
        }
        state.ResumeTiming();
        const int imported = model->run(model->importOneByOne(readListWithTheLastOnly, count));
        state.PauseTiming();
        if (imported != count)
            state.SkipWithError("not every transcript was imported");
        model.reset();
        state.ResumeTiming();
    }
    // Counting imports makes runs of 500 and of 100 comparable per second.
    state.SetItemsProcessed(state.iterations() * count);
}

void ListReadWithTheLast(benchmark::State& state)
{
    importAsTheSheetDoes(state, true, transcriptCount);
}

void ListReadAfterEach(benchmark::State& state)
{
    importAsTheSheetDoes(state, false, 100);
}

} // namespace

// Real time, because the imports run on the model's threads while the benchmark's own thread
// waits.
BENCHMARK(ListReadWithTheLast)->Arg(2'000)->Arg(5'000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ListReadAfterEach)->Arg(2'000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
