// 100,000 "session/update" values of one turn: runs of agent message chunks between tool call
// updates that each carry a diff of a small file. Ours: each value read with
// ACP::SessionUpdate::read and handed to AgentSession::agentSessionUpdate, which hops onto the
// session's strand, changes the timeline and yields SessionOutput operations into the outbox
// (drained and counted afterwards); the save delay is an hour, so only the saves that keep the
// revision margin write the file: every 10,000 changes, the whole timeline. With the argument 0
// those saves still encode the whole timeline but write nothing, which leaves the session's own
// work and the encoding without the file system. Plain:
// ACP::SessionUpdate::read of the same values alone. Compare the items-per-second figures of
// one run.
#include "ACP/ACPAgent.hpp"
#include "ACP/ACPTransport.hpp"
#include "Ambrel/Sessions/AgentSession.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/UserDefaults.hpp"
#include "TestSupport.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Ambrel::Sessions::AgentSession;

constexpr int updateCount = 100'000;
constexpr const char* agentSessionId = "acp-bench";

Foundation::JSONValue update(int index)
{
    if (index % 10 < 8)
        return Foundation::JSONValue::parse(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text",)"
                                            R"("text":"Reading the module and checking step )"
            + std::to_string(index) + " \"}}");
    const std::string file = "/work/project/src/module" + std::to_string(index % 40) + ".cpp";
    const std::string before = "int value = " + std::to_string(index) + ";\\nint other = 2;\\nreturn value;\\n";
    const std::string after = "int value = " + std::to_string(index + 1) + ";\\nint other = 2;\\nreturn value;\\n";
    return Foundation::JSONValue::parse(R"({"sessionUpdate":"tool_call_update","toolCallId":"call-)"
        + std::to_string(index / 10) + R"(","status":"in_progress","kind":"edit","rawInput":{"file_path":")" + file
        + R"("},"content":[{"type":"diff","path":")" + file + R"(","oldText":")" + before + R"(","newText":")" + after
        + R"("}]})");
}

const std::vector<Foundation::JSONValue>& updates()
{
    static const std::vector<Foundation::JSONValue> values = [] {
        std::vector<Foundation::JSONValue> made;
        made.reserve(updateCount);
        for (int index = 0; index < updateCount; ++index)
            made.push_back(update(index));
        return made;
    }();
    return values;
}

// Removed when the program ends.
const std::filesystem::path& benchFolder()
{
    static const TestSupport::TemporaryFolder folder;
    return folder.path();
}

class SilentTransport : public ACP::ACPTransport {
public:
    explicit SilentTransport(asio::any_io_executor executor)
        : incoming_(std::move(executor), 1)
    {
    }
    ACP::IncomingBodies& incoming() override { return incoming_; }
    asio::awaitable<void> send(std::string) override { co_return; }
    asio::awaitable<void> close() override { co_return; }

private:
    ACP::IncomingBodies incoming_;
};

asio::awaitable<void> feed(std::shared_ptr<AgentSession> session, std::shared_ptr<ACP::ACPAgent> agent)
{
    for (const auto& value : updates()) {
        ACP::SessionNotification notification{agentSessionId, ACP::SessionUpdate::read(value)};
        co_await session->agentSessionUpdate(*agent, std::move(notification));
    }
}

void SessionUpdateReadAlone(benchmark::State& state)
{
    const auto& values = updates();
    for (auto _ : state)
        for (const auto& value : values)
            benchmark::DoNotOptimize(ACP::SessionUpdate::read(value));
    state.SetItemsProcessed(state.iterations() * updateCount);
}

void AgentSessionUpdateIntoOutput(benchmark::State& state)
{
    updates();
    Platform::UserDefaults defaults(benchFolder() / "defaults.json");
    std::size_t operations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        asio::io_context context;
        Ambrel::Sessions::SessionServices services;
        services.sessionsDirectory = benchFolder() / "sessions";
        services.defaults = &defaults;
        services.saveDelay = std::chrono::hours(1);
        if (state.range(0) == 0)
            services.writeFile = [](const std::filesystem::path&, std::string_view) {};
        // Read only after the run: room for every operation, so that none coalesces.
        auto outbox = std::make_shared<Ambrel::Sessions::SessionOutbox>(context.get_executor(), updateCount);
        Ambrel::Store::SessionFile file;
        file.record.id = "bench-session";
        file.record.title = "Project";
        file.record.acpSessionId = agentSessionId;
        Ambrel::Host::Project project{"p", "Project", "/work/project", {}, {}, {}};
        Ambrel::Agents::AgentDefinition definition{"claude", "Claude", Ambrel::Agents::AgentDefinition::Native{"c", {}}, {}, "", ""};
        auto session = AgentSession::make(context.get_executor(), file, project, definition,
            std::make_shared<Ambrel::Host::HostConfigSnapshot>(Ambrel::Host::HostConfig{}), outbox,
            services);
        auto agent = ACP::ACPAgent::make(context.get_executor(), std::make_shared<SilentTransport>(context.get_executor()),
            ACP::ImplementationInfo{"ambrel", std::nullopt, std::nullopt}, session);
        state.ResumeTiming();

        auto done = asio::co_spawn(context, feed(session, agent), asio::use_future);
        while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            context.run_one();
        done.get();
        while (auto output = outbox->tryPop())
            if (const auto* ops = std::get_if<Ambrel::Sessions::SessionOutput::Ops>(&output->value))
                operations += ops->ops.size();
    }
    if (operations != static_cast<std::size_t>(state.iterations()) * updateCount)
        state.SkipWithError("not one operation per update");
    state.SetItemsProcessed(state.iterations() * updateCount);
}

BENCHMARK(SessionUpdateReadAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(AgentSessionUpdateIntoOutput)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
