// Timeline operations of one session on a Proxy: a reply streamed in 10,000 pieces through the
// session, the registry's stream and the model's consumer (owner gate, recipients, a queue per
// device, wrapping for the gateway) to four origins behind one Client Mac, over the tests'
// in-memory relay, until every origin holds the reply's last revision (a device that falls
// behind gets the reply as it is, so fewer events may carry it). Beside it, in the same run,
// the Proxy's hub sends the 10,000 wrapped events to each origin alone. Compare the
// items-per-second figures (goal: at least 0.7 of the hub's).
#include "AmbrelClient/Peer/PeerHubTestSupport.hpp"
#include "AmbrelClient/Relay/InMemoryRelay.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "AppModelTestAccess.hpp"
#include "ModelRelayRig.hpp"
#include "TestSupport.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ModelHarness;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::TimelineOp;

constexpr int outputCount = 10'000;
constexpr const char* gatewayId = RoutingHarness::clientA;
const std::vector<std::string> origins{"11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222",
    "33333333-3333-4333-8333-333333333333", "44444444-4444-4444-8444-444444444444"};

// Counts the events that reach the Client Mac.
class CountingDelegate final : public AmbrelClient::PeerHubDelegate {
public:
    asio::awaitable<AmbrelProtocol::RPCResponse> handleRequest(
        AmbrelClient::PeerHub&, AmbrelProtocol::RPCRequest request, AmbrelClient::Device) override
    {
        co_return AmbrelProtocol::RPCResponse{request.id, Foundation::JSONValue(nullptr), std::nullopt};
    }
    asio::awaitable<void> handleEvent(AmbrelClient::PeerHub&, HostEvent event, AmbrelClient::Device) override
    {
        received.release();
        if (const auto* wrapped = std::get_if<HostEvent::ProxyEvent>(&event.value)) {
            const auto inner = AmbrelProtocol::wireDecode<HostEvent>(wrapped->payload);
            if (const auto* timeline = std::get_if<HostEvent::Timeline>(&inner.value)) {
                std::lock_guard lock(mutex_);
                for (const auto& op : timeline->ops)
                    revs_[wrapped->origin] = std::max(revs_[wrapped->origin], op.rev());
                reached_.notify_all();
            }
        }
        co_return;
    }
    asio::awaitable<void> handleStream(AmbrelClient::PeerHub&, AmbrelProtocol::StreamFrame, AmbrelClient::Device) override
    {
        co_return;
    }
    std::counting_semaphore<> received{0};

    void awaitEvents(int count)
    {
        for (int index = 0; index < count; ++index)
            received.acquire();
    }

    // Until every origin has seen the revision.
    void awaitRevision(std::int64_t rev, std::size_t origins)
    {
        std::unique_lock lock(mutex_);
        reached_.wait(lock, [&] {
            return revs_.size() == origins
                && std::ranges::all_of(revs_, [rev](const auto& entry) { return entry.second >= rev; });
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable reached_;
    std::map<std::string, std::int64_t> revs_;
};

std::vector<TimelineOp> oneAppend(int index)
{
    return {TimelineOp{TimelineOp::AppendText{"item-1", index, "Some streamed text of the agent's answer. "}}};
}

// A Proxy model with four online origins of the gateway, that may view every project, and one
// session the gateway opened; the model's hub and the gateway's meet over the in-memory relay.
// Two threads run the context.
struct ProxyWithOrigins {
    ProxyWithOrigins()
    {
        for (int index = 0; index < 2; ++index)
            runners.emplace_back([this] { context.run(); });
        run(build());
    }
    ~ProxyWithOrigins()
    {
        run(tearDown());
        work.reset();
        for (auto& runner : runners)
            runner.join();
    }

    template <typename T>
    T run(asio::awaitable<T> task)
    {
        return asio::co_spawn(context, std::move(task), asio::use_future).get();
    }

    asio::awaitable<void> build()
    {
        const auto executor = context.get_executor();
        Ambrel::Host::HostConfig config;
        config.policies[gatewayId].defaultAccess = AmbrelProtocol::AccessLevel::View;
        fixture.emplace(executor, folder.path(), MacRole::Proxy, std::nullopt, config);
        net.emplace(executor);
        // Nothing kept: the runs relay a great many frames.
        net->relay = std::make_shared<TestSupport::InMemoryRelay>(false);
        proxyHub = net->hub(proxy);
        clientHub = net->hub(client);
        co_await clientHub->setDelegate(atClient);
        {
            auto list = TestSupport::pairingsOf(TestSupport::activePairing(proxy.record, client.record));
            co_await proxyHub->updatePairings(std::move(list));
        }
        {
            auto list = TestSupport::pairingsOf(TestSupport::activePairing(proxy.record, client.record));
            co_await clientHub->updatePairings(std::move(list));
        }
        co_await clientHub->start();
        Ambrel::App::AppModelTestAccess::relay(*fixture->model).hub = proxyHub;
        for (const std::string& origin : origins)
            co_await fixture->admitOrigin(RoutingHarness::clientMac(gatewayId), origin);
        co_await signIn(*fixture);
        session = co_await enterOwnedSession(*fixture, "s-1", 10, std::string(gatewayId));
        asio::co_spawn(fixture->harness.main,
            Ambrel::App::AppModelTestAccess::consumeSessionOutputs(*fixture->model), asio::detached);
    }

    asio::awaitable<void> tearDown()
    {
        fixture->harness.sessions->outputs()->close();
        co_await clientHub->stop();
        co_await proxyHub->stop();
        co_await fixture->shutDownSessions();
    }

    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{context.get_executor()};
    std::vector<std::thread> runners;
    TestSupport::TemporaryFolder folder;
    std::optional<ModelFixture> fixture;
    std::optional<TestSupport::PeerNetwork> net;
    TestSupport::TestDevice proxy{ModelRelayRig::proxyId, "Proxy", AmbrelClient::DeviceKind::Mac, MacRole::Proxy};
    TestSupport::TestDevice client{gatewayId, "Client", AmbrelClient::DeviceKind::Mac, MacRole::Client};
    std::shared_ptr<AmbrelClient::PeerHub> proxyHub;
    std::shared_ptr<AmbrelClient::PeerHub> clientHub;
    std::shared_ptr<CountingDelegate> atClient = std::make_shared<CountingDelegate>();
    std::shared_ptr<Ambrel::Sessions::AgentSession> session;
};

void ConsumerToFourOrigins(benchmark::State& state)
{
    ProxyWithOrigins proxy;
    int reply = 0;
    for (auto _ : state) {
        const auto session = proxy.session;
        const std::string itemId = "msg-" + std::to_string(++reply);
        const std::int64_t last = proxy.run(Platform::onStrand(session->strand(), [&] {
            AmbrelProtocol::TimelineItem item;
            item.id = itemId;
            item.createdAt = Foundation::Date{1};
            item.body.value = AmbrelProtocol::TimelineBody::Agent{""};
            session->upsertItem(std::move(item));
            for (int index = 1; index < outputCount; ++index)
                session->appendText(itemId, "Some streamed text of the agent's answer. ");
            return session->record().rev;
        }));
        proxy.atClient->awaitRevision(last, origins.size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * outputCount));
}

void HubAloneToFourOrigins(benchmark::State& state)
{
    ProxyWithOrigins proxy;
    const auto& main = proxy.fixture->harness.main;
    for (auto _ : state) {
        // The wrapped events are made outside the measured time, as the consumer's stream holds
        // its outputs ready.
        state.PauseTiming();
        std::vector<AmbrelProtocol::AppMessage> messages;
        for (int index = 0; index < outputCount; ++index) {
            const HostEvent inner{HostEvent::Timeline{"s-1", oneAppend(index)}};
            for (const std::string& origin : origins) {
                HostEvent::ProxyEvent wrapped{origin, AmbrelProtocol::wire(inner), std::nullopt};
                messages.push_back(AmbrelProtocol::AppMessage{HostEvent{std::move(wrapped)}});
            }
        }
        state.ResumeTiming();
        auto sending = [](std::shared_ptr<AmbrelClient::PeerHub> hub,
                           std::vector<AmbrelProtocol::AppMessage> all) -> asio::awaitable<void> {
            for (auto& message : all) {
                std::string target = gatewayId;
                auto one = hub->send(std::move(message), std::move(target), AmbrelProtocol::EnvelopeKind::Event,
                    AmbrelClient::OutgoingOptions::none());
                co_await std::move(one);
            }
        };
        proxy.run(Platform::onStrand(main, sending(proxy.proxyHub, std::move(messages))));
        proxy.atClient->awaitEvents(outputCount * static_cast<int>(origins.size()));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * outputCount));
}

} // namespace

BENCHMARK(ConsumerToFourOrigins)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(HubAloneToFourOrigins)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
