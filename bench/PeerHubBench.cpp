// Envelopes from one peer hub to another through seal, frame, an in-memory relay, open and
// dispatch, beside the bare work of the protocol units in the same run: 64 KiB stream frames
// against a bare pair-channel seal and open, and 1 KiB requests, answered, against a bare
// encode, seal, open and decode of the request and of its answer. Compare the throughputs;
// every row is timed in real time, as the hubs' work runs on threads of their own.
#include "AmbrelClient/Peer/PeerHub.hpp"
#include "TwoPeerHubs.hpp"
#include "AmbrelProtocol/PayloadCodec.hpp"

#include <benchmark/benchmark.h>

#include <semaphore>

namespace {

using namespace AmbrelClient;
using namespace AmbrelProtocol;
using TwoPeerHubs::TwoHubs;
using Foundation::JSONValue;

constexpr std::size_t frameBytes = 64 * 1024;
constexpr std::size_t requestBytes = 1024;
constexpr int batch = 16;

// Counts the stream frames that reach it and answers every request with a small result.
class CountingDelegate final : public PeerHubDelegate {
public:
    asio::awaitable<RPCResponse> handleRequest(PeerHub&, RPCRequest request, Device) override
    {
        co_return RPCResponse{request.id, JSONValue(true), std::nullopt};
    }
    asio::awaitable<void> handleEvent(PeerHub&, HostEvent, Device) override { co_return; }
    asio::awaitable<void> handleStream(PeerHub&, StreamFrame, Device) override
    {
        // The benchmark's thread wakes once per batch: a wake-up per frame would take a core
        // from the hubs.
        if (++streamed % batch == 0)
            batchReceived.release();
        co_return;
    }
    int streamed = 0;
    std::counting_semaphore<> batchReceived{0};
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
    const auto delegate = std::make_shared<CountingDelegate>();
    TwoHubs hubs(delegate);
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
        delegate->batchReceived.acquire();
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
    TwoHubs hubs(std::make_shared<CountingDelegate>());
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
BENCHMARK(BarePairChannelFrames)->UseRealTime();
BENCHMARK(HubRequests)->UseRealTime();
BENCHMARK(BareRequests)->UseRealTime();
