// The sessions' outputs to two devices over 10,000 turns of one session, each turn a user
// message, a reply streamed in eight pieces, a change of the summary and the turn's end, all
// through the session's own primitives and the registry's stream. BesideStalled: one device
// takes nothing for the whole run (its first send never returns); BesideLive: both take each
// event at once. Counters: the live device's latency per turn, from the first change to the
// turn's end reaching it ("p50_ms", "p99_ms"), and the resident memory the run added
// ("grown_MiB"). Goals: BesideStalled's latencies within 1.5x of BesideLive's, its memory
// within 64 MiB of it.
#include "Ambrel/App/SessionOutputPublisher.hpp"
#include "ModelHarness.hpp"
#include "TestSupport.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ModelHarness;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using Ambrel::App::SessionOutputPorts;
using Ambrel::App::SessionOutputPublisher;
using Ambrel::Sessions::SessionOutput;

constexpr int turns = 10'000;
constexpr int piecesPerReply = 8;

// Takes the number behind "VmRSS:", which the kernel gives in kB, and divides it by 1024: "VmRSS:
// 204800 kB" gives 200. Without that line or the file it returns 0.
double residentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The far ends of the sends: "slow" waits in its sends until released unless it is live too;
// each turn's end at "live" is counted.
class Devices {
public:
    // The gate's expiry is the farthest time point, so in practice a wait on it ends only when
    // release() cancels it.
    Devices(asio::any_io_executor executor, bool slowIsLive)
        : gate_(std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max()))
        , released_(slowIsLive)
    {
    }

    asio::awaitable<void> receive(HostEvent event, std::string deviceId, AmbrelClient::OutgoingOptions options)
    {
        if (deviceId == "slow") {
            // Waking is not enough to go on: the flag is read again after each wait, and a send
            // that starts after the release doesn't wait at all.
            while (!released_.load())
                co_await gate_->async_wait(Platform::noThrow);
            co_return;
        }
        // Item and text events arrive here as well and are ignored; only a session change sent
        // with the push option counts as a turn's end.
        if (options.push && std::holds_alternative<HostEvent::SessionChanged>(event.value))
            turnEnds.release();
    }

    // On the executor given.
    void release()
    {
        // The flag goes up before the cancel. A waiter woken first could still read false and wait
        // again on a gate that nobody cancels a second time. The cancel touches the timer, which
        // isn't thread-safe, hence the executor rule above.
        released_.store(true);
        gate_->cancel();
    }

    // Released on the context's threads and acquired by the benchmark's own thread, once per turn.
    std::counting_semaphore<> turnEnds{0};

private:
    std::shared_ptr<asio::steady_timer> gate_;
    std::atomic<bool> released_;
};

// A coroutine keeps its parameters in its own frame, so the shared pointer taken by value keeps
// the devices alive for as long as a stalled send is suspended.
asio::awaitable<void> receiveAt(
    std::shared_ptr<Devices> devices, HostEvent event, std::string deviceId, AmbrelClient::OutgoingOptions options)
{
    co_await devices->receive(std::move(event), std::move(deviceId), std::move(options));
}

TimelineItem itemOf(std::string id, TimelineBody body)
{
    TimelineItem item;
    item.id = std::move(id);
    item.createdAt = Foundation::Date{1};
    item.body = std::move(body);
    return item;
}

struct PublisherRig {
    explicit PublisherRig(bool slowIsLive)
    {
        // The threads must run before build() is started, since run() blocks the constructor until
        // the context has finished the task.
        for (int index = 0; index < 2; ++index)
            runners.emplace_back([this] { context.run(); });
        run(build(slowIsLive));
    }
    ~PublisherRig()
    {
        // The order matters: the teardown still needs the running threads, dropping the work guard
        // then lets context.run() return once nothing is left, and the joins end all use of the
        // members before they are destroyed.
        run(tearDown());
        work.reset();
        for (auto& runner : runners)
            runner.join();
    }

    template <typename T>
    T run(asio::awaitable<T> task)
    {
        // Blocks the calling thread and rethrows what the task threw. Call it from outside the
        // context: on a runner it would hold one of the two threads.
        return asio::co_spawn(context, std::move(task), asio::use_future).get();
    }

    asio::awaitable<void> build(bool slowIsLive)
    {
        fixture.emplace(context.get_executor(), folder.path(), MacRole::Proxy, std::nullopt);
        co_await signIn(*fixture);
        session = co_await enterOwnedSession(*fixture, "s-1", 10, std::string(RoutingHarness::clientA));
        devices = std::make_shared<Devices>(fixture->harness.main, slowIsLive);
        SessionOutputPorts ports;
        ports.owner = fixture->model;
        ports.ownedSession = [sessions = fixture->harness.sessions](const std::string& id) {
            return sessions->ownedSessionNow(id);
        };
        // Both devices are recipients of every output and always online, so the two benchmarks
        // differ only in whether the slow one's sends return.
        ports.recipients = [](AmbrelProtocol::AccessLevel, const std::string&, const Ambrel::Sessions::AgentSession&) {
            std::vector<Device> both(2);
            both[0].id = "slow";
            both[1].id = "live";
            both[0].online = both[1].online = true;
            return both;
        };
        ports.access = [](const std::string&, const std::string&) { return AmbrelProtocol::AccessLevel::View; };
        // The ports for this computer's own timeline, summary and session list do nothing, which
        // keeps their cost out of the latencies.
        ports.localTimeline = [](const std::string&, const std::vector<AmbrelProtocol::TimelineOp>&) {};
        ports.updateLocalSummary = [](std::shared_ptr<Ambrel::Sessions::AgentSession>) -> asio::awaitable<void> { co_return; };
        ports.sessionsChanged = []() -> asio::awaitable<void> { co_return; };
        ports.turnFinished = [] {};
        ports.send = [held = devices](HostEvent event, std::string deviceId, AmbrelClient::OutgoingOptions options) {
            return receiveAt(held, std::move(event), std::move(deviceId), std::move(options));
        };
        publisher = std::make_shared<SessionOutputPublisher>(fixture->harness.main, std::move(ports));
        asio::co_spawn(fixture->harness.main, publisher->consume(fixture->harness.sessions->outputs()), asio::detached);
    }

    asio::awaitable<void> tearDown()
    {
        // The stalled sends are let go first, on the executor their timer belongs to; otherwise
        // they would still be waiting when the outputs are closed and the sessions shut down.
        co_await Platform::onStrand(fixture->harness.main, [this] { devices->release(); });
        fixture->harness.sessions->outputs()->close();
        co_await fixture->shutDownSessions();
    }

    // One turn's changes, as a turn makes them, on the session's strand.
    void turn(int index)
    {
        const std::string number = std::to_string(index);
        // The number may be captured by reference because run() below returns only after this work
        // is done.
        auto changing = Platform::onStrand(session->strand(), [this, &number] {
            session->upsertItem(itemOf("user-" + number, TimelineBody{TimelineBody::User{"Question " + number, {}, {}}}));
            // The reply starts empty and the pieces find it by the same id, so it must be entered
            // before the first appendText.
            session->upsertItem(itemOf("msg-" + number, TimelineBody{TimelineBody::Agent{""}}));
            for (int piece = 0; piece < piecesPerReply; ++piece)
                session->appendText("msg-" + number, "A piece of the streamed answer. ");
            session->touch();
        });
        run(std::move(changing));
        AmbrelProtocol::AlertContent alert{"Project", "Done " + number, "s-1", {}, {}, {}};
        // Pushed only after the changes above have finished, so the end can't get into the stream
        // ahead of them.
        fixture->harness.sessions->outputs()->push(SessionOutput{SessionOutput::Finished{"s-1", "p", std::move(alert)}});
    }

    // Members are destroyed in reverse order, so the context, whose executors the others use, goes
    // last.
    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{context.get_executor()};
    std::vector<std::thread> runners;
    TestSupport::TemporaryFolder folder;
    std::optional<ModelFixture> fixture;
    std::shared_ptr<Ambrel::Sessions::AgentSession> session;
    std::shared_ptr<Devices> devices;
    std::shared_ptr<SessionOutputPublisher> publisher;
};

double percentile(std::vector<double> values, double fraction)
{
    std::ranges::sort(values);
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void run(benchmark::State& state, bool slowIsLive)
{
    for (auto _ : state) {
        // Hands freed heap pages back to the system, so that memory left from an earlier benchmark
        // in this process doesn't raise the base.
        malloc_trim(0);
        const double base = residentMiB();
        std::vector<double> latencies;
        latencies.reserve(turns);
        {
            PublisherRig rig(slowIsLive);
            for (int index = 0; index < turns; ++index) {
                const auto start = std::chrono::steady_clock::now();
                rig.turn(index);
                // The next turn starts only when the live device has this one's end, so turns
                // never overlap and a latency holds no waiting behind earlier turns. The wait has
                // no time limit.
                rig.devices->turnEnds.acquire();
                latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            // Read while the rig still lives, so that whatever is held back for a stalled device
            // is counted.
            state.counters["grown_MiB"] = residentMiB() - base;
        }
        state.counters["p50_ms"] = percentile(latencies, 0.5);
        state.counters["p99_ms"] = percentile(latencies, 0.99);
    }
}

void BesideStalled(benchmark::State& state)
{
    run(state, false);
}

void BesideLive(benchmark::State& state)
{
    run(state, true);
}

} // namespace

// One iteration is already 10,000 turns, and another would overwrite the counters. Real time is
// used because the work happens on other threads.
BENCHMARK(BesideLive)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BesideStalled)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
