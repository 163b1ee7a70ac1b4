// Envelopes from one peer hub to another through seal, frame, an in-memory relay, open and
// dispatch, beside the bare work of the protocol units in the same run: 64 KiB stream frames
// against a bare pair-channel seal and open, and 1 KiB requests, answered, against a bare
// encode, seal, open and decode of the request and of its answer. Compare the throughputs.
#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AmbrelClient/Relay/InMemoryRelay.hpp"
#include "AmbrelProtocol/PayloadCodec.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <semaphore>
#include <thread>

namespace {

using namespace AmbrelClient;
using namespace AmbrelProtocol;
using Foundation::JSONValue;

constexpr std::size_t frameBytes = 64 * 1024;
constexpr std::size_t requestBytes = 1024;
constexpr int batch = 16;

// Counts what reaches it and answers every request with a small result.
class CountingDelegate final : public PeerHubDelegate {
public:
    asio::awaitable<RPCResponse> handleRequest(PeerHub&, RPCRequest request, Device) override
    {
        co_return RPCResponse{request.id, JSONValue(true), std::nullopt};
    }
    asio::awaitable<void> handleEvent(PeerHub&, HostEvent, Device) override { co_return; }
    asio::awaitable<void> handleStream(PeerHub&, StreamFrame, Device) override
    {
        received.release();
        co_return;
    }
    std::counting_semaphore<> received{0};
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

// Two hubs, A and B, joined by the in-memory relay, on two threads.
struct TwoHubs {
    TwoHubs()
    {
        const Device a = deviceOf("device-a", identityA);
        const Device b = deviceOf("device-b", identityB);
        Pairing pairing;
        pairing.id = "pairing";
        pairing.macDeviceId = b.id;
        pairing.iosDeviceId = a.id;
        pairing.status = PairingStatus::Active;
        pairing.mac = b;
        pairing.ios = a;
        hubA = PeerHub::make(context.get_executor(), relay->join(a.id, context.get_executor()), identityA, a.id);
        hubB = PeerHub::make(context.get_executor(), relay->join(b.id, context.get_executor()), identityB, b.id);
        for (int index = 0; index < 2; ++index)
            runners.emplace_back([this] { context.run(); });
        run([this, pairing]() -> asio::awaitable<void> {
            std::vector<Pairing> forA{pairing};
            std::vector<Pairing> forB{pairing};
            co_await hubA->updatePairings(std::move(forA));
            co_await hubB->updatePairings(std::move(forB));
            co_await hubB->setDelegate(delegate);
            co_await hubA->start();
            co_await hubB->start();
        });
    }
    ~TwoHubs()
    {
        run([this]() -> asio::awaitable<void> {
            co_await hubA->stop();
            co_await hubB->stop();
        });
        work.reset();
        context.stop();
        for (auto& runner : runners)
            runner.join();
    }

    template <typename Start>
    void run(Start start)
    {
        asio::co_spawn(context, start(), asio::use_future).get();
    }

    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{context.get_executor()};
    std::shared_ptr<TestSupport::InMemoryRelay> relay = std::make_shared<TestSupport::InMemoryRelay>(false);
    DeviceIdentity identityA = DeviceIdentity::generate();
    DeviceIdentity identityB = DeviceIdentity::generate();
    std::shared_ptr<PeerHub> hubA;
    std::shared_ptr<PeerHub> hubB;
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    std::vector<std::thread> runners;
};

Foundation::Bytes filled(std::size_t size)
{
    Foundation::Bytes bytes(size);
    for (std::size_t index = 0; index < size; ++index)
        bytes[index] = static_cast<std::uint8_t>(index * 31);
    return bytes;
}

void HubStreamFrames(benchmark::State& state)
{
    TwoHubs hubs;
    const StreamFrame frame{StreamFrame::TunnelData{1, filled(frameBytes - 5)}};
    for (auto _ : state) {
        // The caller's frames are made outside the measured time.
        state.PauseTiming();
        std::vector<StreamFrame> frames(batch, frame);
        state.ResumeTiming();
        hubs.run([&]() -> asio::awaitable<void> {
            for (auto& next : frames) {
                std::string peer = "device-b";
                co_await hubs.hubA->sendStream(std::move(next), std::move(peer));
            }
        });
        for (int index = 0; index < batch; ++index)
            hubs.delegate->received.acquire();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch * frameBytes));
}

void BarePairChannelFrames(benchmark::State& state)
{
    const DeviceIdentity a = DeviceIdentity::generate();
    const DeviceIdentity b = DeviceIdentity::generate();
    const PairChannel sender(a, "device-a", "device-b", b.publicAgreementKey());
    const PairChannel receiver(b, "device-b", "device-a", a.publicAgreementKey());
    const Foundation::Bytes body = filled(frameBytes);
    const std::string envelopeId = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    for (auto _ : state)
        for (int index = 0; index < batch; ++index) {
            const Foundation::Bytes box = sender.seal(body, envelopeId, EnvelopeKind::Stream);
            benchmark::DoNotOptimize(receiver.open(box, envelopeId, EnvelopeKind::Stream));
        }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch * frameBytes));
}

JSONValue requestParams()
{
    return JSONValue::object({{"text", std::string(requestBytes, 'x')}});
}

void HubRequests(benchmark::State& state)
{
    TwoHubs hubs;
    const JSONValue params = requestParams();
    for (auto _ : state) {
        hubs.run([&]() -> asio::awaitable<void> {
            std::vector<PeerRPCReceipt> receipts;
            for (int index = 0; index < batch; ++index) {
                JSONValue copy = params;
                std::string peer = "device-b";
                receipts.push_back(co_await hubs.hubA->enqueueCallRaw(
                    RPCMethod::HostInfo, std::move(copy), std::move(peer), std::chrono::seconds(30)));
            }
            for (auto& receipt : receipts)
                benchmark::DoNotOptimize(co_await receipt.value());
        });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}

// One leg: what the sender and the receiver of a message do with it, without the hub.
void bareLeg(const AppMessage& message, const PairChannel& sender, const PairChannel& receiver)
{
    const std::string envelopeId = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    const Foundation::Bytes box = sender.seal(PayloadCodec::encodeMessage(message), envelopeId, EnvelopeKind::RPC);
    benchmark::DoNotOptimize(PayloadCodec::decode(receiver.open(box, envelopeId, EnvelopeKind::RPC)));
}

void BareRequests(benchmark::State& state)
{
    const DeviceIdentity a = DeviceIdentity::generate();
    const DeviceIdentity b = DeviceIdentity::generate();
    const PairChannel aToB(a, "device-a", "device-b", b.publicAgreementKey());
    const PairChannel bFromA(b, "device-b", "device-a", a.publicAgreementKey());
    const AppMessage request{RPCRequest{"1b4e28ba-2fa1-11d2-883f-0016d3cca428", RPCMethod::HostInfo, requestParams()}};
    const AppMessage answer{RPCResponse{"1b4e28ba-2fa1-11d2-883f-0016d3cca428", JSONValue(true), std::nullopt}};
    for (auto _ : state)
        for (int index = 0; index < batch; ++index) {
            bareLeg(request, aToB, bFromA);
            bareLeg(answer, bFromA, aToB);
        }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}

} // namespace

BENCHMARK(HubStreamFrames)->UseRealTime();
BENCHMARK(BarePairChannelFrames);
BENCHMARK(HubRequests)->UseRealTime();
BENCHMARK(BareRequests);
