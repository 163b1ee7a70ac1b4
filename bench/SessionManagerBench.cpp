// 500 session files of 200 timeline items each (user messages, agent replies and tool calls
// with a small diff). Ours: SessionManager::loadSessions of a fresh registry, which reads and
// decodes every file into a SessionFile and builds its session. Plain: each file read and
// parsed with nlohmann::json alone. Compare the items-per-second figures of one run.
#include "Ambrel/Sessions/SessionManager.hpp"
#include "Ambrel/Support/SharedJSON.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/UserDefaults.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using AmbrelProtocol::TimelineBody;

constexpr int fileCount = 500;
constexpr int itemCount = 200;

// The last digit of the index picks the kind: 0 is a user message, 1 to 5 an agent reply, 6 to 9 a
// tool call. Index 27 becomes "tool-call-27" in "turn-2", and 200 items make 20 messages, 100
// replies and 80 tool calls.
AmbrelProtocol::TimelineItem item(int index)
{
    const std::string turnId = "turn-" + std::to_string(index / 10);
    const Foundation::Date date{1'700'000'000.0 + index};
    if (index % 10 == 0)
        return {"user-" + turnId, index, turnId, date, {TimelineBody::User{"Please fix step " + std::to_string(index), {}, {}}}};
    if (index % 10 < 6)
        return {"msg-" + std::to_string(index), index, turnId, date,
            {TimelineBody::Agent{"Reading the module and checking step " + std::to_string(index) + " before the edit."}}};
    AmbrelProtocol::ToolCallItem tool;
    tool.toolCallId = "call-" + std::to_string(index);
    tool.title = "Edit src/module.cpp";
    tool.category = AmbrelProtocol::ToolCategory::Edit;
    tool.state = AmbrelProtocol::ToolState::Completed;
    tool.subject = "src/module.cpp";
    tool.diffs.push_back({"src/module.cpp", AmbrelProtocol::DiffStat::Change::Modified, 1, 1,
        "@@ -1,3 +1,3 @@\n-int value = 1;\n+int value = 2;\n int other = 2;\n return value;\n", false});
    // The id is built from the tool before the tool is moved, because a braced list is evaluated
    // left to right.
    return {"tool-" + tool.toolCallId, index, turnId, date, {TimelineBody::Tool{std::move(tool)}}};
}

// The folder of session files, written once per process.
struct SessionFolder {
    // The process id in the folder's name keeps two runs at the same time from writing into, or
    // removing, each other's files.
    SessionFolder()
        : root(std::filesystem::temp_directory_path() / ("ambrel-session-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(root / "project");
        Ambrel::Store::SessionFile file;
        for (int index = 0; index < itemCount; ++index)
            file.items.push_back(item(index));
        // This id must match the project that BM_LoadSessions puts into its configuration.
        file.record.projectId = "p";
        file.record.agentId = "claude";
        file.record.title = "Bench";
        file.record.ownerUserId = "user-1";
        file.record.acpSessionId = "acp-bench";
        for (int index = 0; index < fileCount; ++index) {
            // Only the record's id differs between the files; the items are built once and written
            // 500 times.
            file.record.id = Foundation::newUUIDText();
            Ambrel::Store::writeSessionFile(file, root / "sessions");
        }
    }
    ~SessionFolder() { std::filesystem::remove_all(root); }

    std::filesystem::path root;
};

// The folder is made on the first call and removed at normal exit. Both benchmarks call this ahead
// of their timed loops, so writing the files is not measured and both read the same ones.
const SessionFolder& folder()
{
    static const SessionFolder made;
    return made;
}

void BM_LoadSessions(benchmark::State& state)
{
    const auto& files = folder();
    Platform::UserDefaults defaults(files.root / "defaults.json");
    Ambrel::Sessions::SessionServices services;
    services.sessionsDirectory = files.root / "sessions";
    services.defaults = &defaults;
    services.catalog.localExecutionAllowed = [] { return true; };
    Ambrel::Host::HostConfig config;
    Ambrel::Host::Project project;
    project.id = "p";
    project.name = "Project";
    project.path = (files.root / "project").string();
    config.projects.push_back(project);
    auto shared = std::make_shared<Ambrel::Host::HostConfigSnapshot>(config);
    for (auto _ : state) {
        // Declared before the registry, so the context outlives the registry that uses its
        // executor.
        asio::io_context context;
        Ambrel::Sessions::SessionManager registry(context.get_executor(), shared, services);
        // Spawning only queues the work; it runs inside context.run(), which returns once nothing
        // is left to do. The get() after it rethrows whatever loading threw.
        auto done = asio::co_spawn(context, Platform::onStrand(registry.strand(), registry.loadSessions()), asio::use_future);
        context.run();
        done.get();
        auto loaded = asio::co_spawn(context, Platform::onStrand(registry.strand(), registry.loadedSessions()), asio::use_future);
        // A context that ran out of work stays stopped until restarted. Without this the second
        // run() would return at once and loaded.get() would wait forever.
        context.restart();
        context.run();
        if (loaded.get().size() != fileCount)
            state.SkipWithError("not every session loaded");
    }
    // One iteration counts as 500 * 200 = 100,000 items here and in the plain benchmark, which
    // makes the two rates comparable.
    state.SetItemsProcessed(state.iterations() * fileCount * itemCount);
}
BENCHMARK(BM_LoadSessions)->Unit(benchmark::kMillisecond);

void BM_ParseWithNlohmann(benchmark::State& state)
{
    const auto& files = folder();
    for (auto _ : state) {
        std::size_t parsed = 0;
        for (const auto& entry : std::filesystem::directory_iterator(files.root / "sessions")) {
            std::ifstream stream(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
            const auto document = nlohmann::json::parse(text);
            parsed += document["items"].size();
        }
        // The sum depends on every parsed document, so the compiler cannot drop the parsing as
        // unused.
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * fileCount * itemCount);
}
BENCHMARK(BM_ParseWithNlohmann)->Unit(benchmark::kMillisecond);

} // namespace
