// A prompt with a receipt, from AgentSession::submitMessage to the first timeline operation of
// its turn at a device: the receipt made durable, the session's output stream, a consumer that
// broadcasts it through a peer hub (seal), an in-memory relay and the device's hub (open).
// Sessions of 1, 200 and 2,000 prior turns run in the same process; beside them the same event
// through the hubs alone. Goals: the 2,000-turn time at most 1.2x the 1-turn time, and at most
// 16 KiB written per prompt (the counters "written" and "storage", from /proc/self/io) at
// every length. The whole save that folds the journal runs once per save delay, off the
// prompt's path; its size shows as "fold".
//
// TurnCost runs whole turns with every change saved at once (no save delay), at sessions of 100
// and 10,000 prior turns; its "cpu" counter is the process's processor time per turn, saves and
// folds included. Goal: the 10,000-turn figure within 1.5x of the 100-turn one. TurnMemory
// measures the resident memory a session of 18,000 turns takes when loaded fresh and when grown
// turn by turn from an empty one (prompts without receipts, of which a session keeps 10,000),
// each above the process's memory before it; the goal:
// "grown" within 1.3x of "fresh".
#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Support/SharedJSON.hpp"
#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AmbrelClient/Relay/InMemoryRelay.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/UserDefaults.hpp"
#include "TestSupport.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <ctime>
#include <fstream>
#include <malloc.h>
#include <semaphore>
#include <string>
#include <thread>

namespace {

using namespace AmbrelClient;
using namespace AmbrelProtocol;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using Ambrel::Sessions::AgentSession;
using Ambrel::Sessions::SessionOutput;

constexpr const char* sessionId = "5d1f7a2c-3b4e-4f60-8a9b-0c1d2e3f4a5b";

// Waits for the user's message of each turn to arrive.
class DeviceStub final : public PeerHubDelegate {
public:
    asio::awaitable<AmbrelProtocol::RPCResponse> handleRequest(PeerHub&, AmbrelProtocol::RPCRequest request, Device) override
    {
        co_return AmbrelProtocol::RPCResponse{request.id, Foundation::JSONValue(nullptr), std::nullopt};
    }
    asio::awaitable<void> handleEvent(PeerHub&, HostEvent event, Device) override
    {
        const auto* timeline = std::get_if<HostEvent::Timeline>(&event.value);
        if (!timeline)
            co_return;
        for (const auto& op : timeline->ops)
            if (const auto* upsert = std::get_if<AmbrelProtocol::TimelineOp::Upsert>(&op.value))
                if (upsert->item.id.starts_with("user-"))
                    userMessages.release();
    }
    asio::awaitable<void> handleStream(PeerHub&, AmbrelProtocol::StreamFrame, Device) override { co_return; }
    std::counting_semaphore<> userMessages{0};
};

Device deviceOf(const std::string& id, const DeviceIdentity& identity)
{
    Device device;
    device.id = id;
    device.name = id;
    device.online = true;
    device.macRole = MacRole::Proxy;
    device.agreementKey = identity.publicAgreementKey();
    return device;
}

// A session of `turns` earlier turns: each a user message, a reply of about a kilobyte and a
// receipt (for the last 5,000); the record keeps its last 200 turns and inputs, as the program does.
Ambrel::Store::SessionFile sessionOf(int turns)
{
    Ambrel::Store::SessionFile file;
    file.record.id = sessionId;
    file.record.projectId = "p";
    file.record.agentId = "claude";
    file.record.title = "Project";
    file.record.promptReceipts.emplace();
    file.record.turnInputs.emplace();
    const std::string reply(1000, 'r');
    for (int turn = 0; turn < turns; ++turn) {
        const std::string turnId = "turn-" + std::to_string(turn);
        const Foundation::Date date{1'700'000'000.0 + turn};
        const std::string text = "Please look at step " + std::to_string(turn);
        file.items.push_back({"user-" + turnId, 2 * turn + 1, turnId, date, {TimelineBody::User{text, {}, {}}}});
        file.items.push_back({"msg-" + turnId, 2 * turn + 2, turnId, date, {TimelineBody::Agent{reply}}});
        // Half the receipts a session may hold, so that longer sessions still take prompts.
        if (turns - turn <= static_cast<int>(Ambrel::Store::SessionRecord::maxReceipts / 2))
            (*file.record.promptReceipts)[Foundation::newUUIDText()] = std::string(64, 'f');
        if (turns - turn <= static_cast<int>(Ambrel::Store::SessionRecord::maxTurns)) {
            file.record.turns.push_back({turnId, std::nullopt, std::nullopt, date, date});
            (*file.record.turnInputs)[turnId] = {text, {}, {}, {}};
        }
    }
    file.record.rev = 2 * turns;
    return file;
}

struct ProcessIO {
    std::int64_t written = 0; // bytes handed to write calls
    std::int64_t storage = 0; // bytes sent to the storage layer
};

ProcessIO processIO()
{
    std::ifstream io("/proc/self/io");
    ProcessIO counters;
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value) {
        if (key == "wchar:")
            counters.written = value;
        else if (key == "write_bytes:")
            counters.storage = value;
    }
    return counters;
}

// A Proxy's hub and a device's, joined by the in-memory relay, and one session whose outputs
// the Proxy broadcasts to the device; two threads run the context.
struct PromptRig {
    // A session of `turns` made-up turns, or the session file `from` when given.
    explicit PromptRig(int turns, std::chrono::steady_clock::duration saveDelay = std::chrono::hours(1),
        std::optional<std::filesystem::path> from = std::nullopt)
    {
        services.sessionsDirectory = folder.path() / "sessions";
        services.vmModelStateDirectory = folder.path() / "vm-model-state";
        services.defaults = &defaults;
        // The fold is measured on its own below; prompts must not meet one by chance.
        services.saveDelay = saveDelay;
        services.runTurn = [](AgentSession& session, std::string turnId, AmbrelProtocol::PromptInput) -> asio::awaitable<void> {
            session.upsertItem({"msg-" + turnId, 0, turnId, Foundation::Date{1'700'000'000}, {TimelineBody::Agent{"Done."}}});
            co_return;
        };
        const Device proxy = deviceOf("proxy", proxyIdentity);
        const Device phone = deviceOf("phone", phoneIdentity);
        Pairing pairing;
        pairing.id = "pairing";
        pairing.macDeviceId = proxy.id;
        pairing.iosDeviceId = phone.id;
        pairing.status = PairingStatus::Active;
        pairing.mac = proxy;
        pairing.ios = phone;
        proxyHub = PeerHub::make(context.get_executor(), relay->join(proxy.id, context.get_executor()), proxyIdentity, proxy.id);
        phoneHub = PeerHub::make(context.get_executor(), relay->join(phone.id, context.get_executor()), phoneIdentity, phone.id);
        for (int index = 0; index < 2; ++index)
            runners.emplace_back([this] { context.run(); });
        run([this, pairing]() -> asio::awaitable<void> {
            std::vector<Pairing> forProxy{pairing};
            std::vector<Pairing> forPhone{pairing};
            co_await proxyHub->updatePairings(std::move(forProxy));
            co_await phoneHub->updatePairings(std::move(forPhone));
            co_await phoneHub->setDelegate(device);
            co_await proxyHub->start();
            co_await phoneHub->start();
        });
        if (from) {
            std::filesystem::create_directories(services.sessionsDirectory);
            std::filesystem::copy_file(*from, Ambrel::Store::sessionFilePath(services.sessionsDirectory, sessionId));
        } else {
            Ambrel::Store::writeSessionFile(sessionOf(turns), services.sessionsDirectory);
        }
        session = AgentSession::make(context.get_executor(),
            *Ambrel::Store::readSessionFile(Ambrel::Store::sessionFilePath(services.sessionsDirectory, sessionId)),
            project(), agent(), std::make_shared<Ambrel::Host::HostConfigSnapshot>(Ambrel::Host::HostConfig{}), outbox, services);
        asio::co_spawn(context, consume(), asio::detached);
    }
    ~PromptRig()
    {
        outbox->close();
        run([this]() -> asio::awaitable<void> {
            co_await proxyHub->stop();
            co_await phoneHub->stop();
        });
        work.reset();
        context.stop();
        for (auto& runner : runners)
            runner.join();
    }

    static Ambrel::Host::Project project()
    {
        Ambrel::Host::Project project;
        project.id = "p";
        project.name = "Project";
        project.path = "/p";
        return project;
    }
    static Ambrel::Agents::AgentDefinition agent()
    {
        Ambrel::Agents::AgentDefinition definition;
        definition.id = "claude";
        definition.name = "Claude";
        definition.launch = Ambrel::Agents::AgentDefinition::Native{"claude", {}};
        return definition;
    }

    // The Proxy's consumer: every timeline output goes to the device as an event.
    asio::awaitable<void> consume()
    {
        while (auto output = co_await outbox->pop()) {
            auto* ops = std::get_if<SessionOutput::Ops>(&output->value);
            if (!ops)
                continue;
            HostEvent event{HostEvent::Timeline{ops->sessionId, std::move(ops->ops)}};
            co_await proxyHub->broadcast(std::move(event), AmbrelProtocol::EnvelopeKind::Event);
        }
    }

    template <typename Start>
    void run(Start start)
    {
        asio::co_spawn(context, start(), asio::use_future).get();
    }

    template <typename Work>
    auto onStrand(Work work)
    {
        using Result = decltype(work());
        return asio::co_spawn(session->strand(), [&work]() -> asio::awaitable<Result> { co_return work(); }, asio::use_future)
            .get();
    }

    // With a receipt unless told otherwise: a session holds at most 10,000.
    void prompt(bool receipt = true)
    {
        onStrand([this, receipt] {
            session->submitMessage({"Next step, please", {}, {}, {}},
                receipt ? std::optional<std::string>(Foundation::newUUIDText()) : std::nullopt, std::nullopt, false);
            return 0;
        });
        device->userMessages.acquire();
    }

    void awaitTurnEnd()
    {
        while (onStrand([this] { return session->isTurnRunning(); }))
            std::this_thread::yield();
    }

    TestSupport::TemporaryFolder folder;
    Platform::UserDefaults defaults{folder.path() / "defaults.json"};
    Ambrel::Sessions::SessionServices services;
    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{context.get_executor()};
    std::shared_ptr<Ambrel::Sessions::SessionOutbox> outbox = std::make_shared<Ambrel::Sessions::SessionOutbox>(context.get_executor());
    std::shared_ptr<TestSupport::InMemoryRelay> relay = std::make_shared<TestSupport::InMemoryRelay>(false);
    DeviceIdentity proxyIdentity = DeviceIdentity::generate();
    DeviceIdentity phoneIdentity = DeviceIdentity::generate();
    std::shared_ptr<PeerHub> proxyHub;
    std::shared_ptr<PeerHub> phoneHub;
    std::shared_ptr<DeviceStub> device = std::make_shared<DeviceStub>();
    std::shared_ptr<AgentSession> session;
    std::vector<std::thread> runners;
};

void PromptToFirstEvent(benchmark::State& state)
{
    PromptRig rig(static_cast<int>(state.range(0)));
    // The first durable moment after a load writes the whole file and starts the journal.
    rig.prompt();
    rig.awaitTurnEnd();
    ProcessIO spent;
    for (auto _ : state) {
        const ProcessIO before = processIO();
        rig.prompt();
        const ProcessIO after = processIO();
        spent.written += after.written - before.written;
        spent.storage += after.storage - before.storage;
        state.PauseTiming();
        rig.awaitTurnEnd();
        state.ResumeTiming();
    }
    const auto prompts = static_cast<double>(state.iterations());
    state.counters["written"] = static_cast<double>(spent.written) / prompts;
    state.counters["storage"] = static_cast<double>(spent.storage) / prompts;
    const ProcessIO before = processIO();
    rig.onStrand([&] {
        rig.session->saveNow();
        return 0;
    });
    state.counters["fold"] = static_cast<double>(processIO().written - before.written);
}

double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double residentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void TurnCost(benchmark::State& state)
{
    PromptRig rig(static_cast<int>(state.range(0)), std::chrono::steady_clock::duration::zero());
    rig.prompt();
    rig.awaitTurnEnd();
    const double before = processSeconds();
    for (auto _ : state) {
        rig.prompt();
        rig.awaitTurnEnd();
    }
    state.counters["cpu"] = (processSeconds() - before) / static_cast<double>(state.iterations());
}

void TurnMemory(benchmark::State& state)
{
    constexpr int turns = 18'000;
    // The program's own mapping threshold (see main), so that large buffers are measured as
    // the program keeps them.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    TestSupport::TemporaryFolder kept;
    const auto file = kept.path() / "session.json";
    for (auto _ : state) {
        malloc_trim(0);
        double grown = 0;
        {
            const double base = residentMiB();
            PromptRig rig(0, std::chrono::steady_clock::duration::zero());
            for (int turn = 0; turn < turns; ++turn) {
                rig.prompt(false);
                rig.awaitTurnEnd();
            }
            grown = residentMiB() - base;
            rig.onStrand([&] {
                rig.session->saveNow();
                return 0;
            });
            std::filesystem::copy_file(Ambrel::Store::sessionFilePath(rig.services.sessionsDirectory, sessionId), file,
                std::filesystem::copy_options::overwrite_existing);
        }
        malloc_trim(0);
        const double base = residentMiB();
        PromptRig rig(0, std::chrono::steady_clock::duration::zero(), file);
        rig.prompt();
        rig.awaitTurnEnd();
        const double fresh = residentMiB() - base;
        state.counters["fresh_MiB"] = fresh;
        state.counters["grown_MiB"] = grown;
        state.counters["ratio"] = fresh > 0 ? grown / fresh : 0;
    }
}

// The same first event through the hubs alone.
void HubEventAlone(benchmark::State& state)
{
    PromptRig rig(1);
    const TimelineItem item{"user-turn", 1, "turn", Foundation::Date{1'700'000'000}, {TimelineBody::User{"Next step, please", {}, {}}}};
    for (auto _ : state) {
        rig.outbox->push({SessionOutput::Ops{sessionId, "p", {AmbrelProtocol::TimelineOp{AmbrelProtocol::TimelineOp::Upsert{item}}}}});
        rig.device->userMessages.acquire();
    }
}

} // namespace

BENCHMARK(PromptToFirstEvent)->Arg(1)->Arg(200)->Arg(2000)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(TurnCost)->Arg(100)->Arg(10000)->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(TurnMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(HubEventAlone)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);
