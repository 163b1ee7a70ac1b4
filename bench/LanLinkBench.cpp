// 64 KiB data records between two linked LanLinks on loopback: sealed, written, read, opened and
// decoded back into envelope frames. Bare: one LanSession sealing and another opening the same
// plaintext in a loop, without sockets. Compare the two bytes-per-second figures of one run; the
// goal is at least 0.6 of the bare one.
#include "AmbrelClient/Lan/LanLink.hpp"
#include "AmbrelClient/Lan/LanLinkTestSupport.hpp"
#include "AmbrelProtocol/EnvelopeFrame.hpp"
#include "AmbrelProtocol/LanHello.hpp"
#include "AmbrelProtocol/LanSession.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <stdexcept>
#include <thread>

namespace {

using AmbrelProtocol::EnvelopeFrame;
using Foundation::Bytes;

// Measures how much of the raw sealing speed is left once records travel through real links. The
// linked benchmark runs a sender and a receiver at the same time on a context served by two
// threads, while the main thread waits on their futures. The bare one seals and opens in turn on a
// single thread. Both count 64 records of 64 KiB, 4 MiB of plaintext, per iteration, so their
// rates compare directly.
constexpr std::size_t recordBytes = 64 * 1024;
constexpr int recordsPerBatch = 64;

EnvelopeFrame benchFrame()
{
    EnvelopeFrame frame;
    frame.header.id = "6f1c2a9e-0000-4000-8000-000000000000";
    frame.header.to = "mac-0123456789";
    frame.header.from = "phone-0123456789";
    frame.header.kind = AmbrelProtocol::EnvelopeKind::Stream;
    // Measured with the header filled in and the body still empty. The extra 1 is the leading byte
    // that receiveBatch skips. If the empty frame took 200 bytes, the body would get 65,536 - 201
    // = 65,335.
    const std::size_t overhead = 1 + frame.encoded().size();
    frame.body = Bytes(recordBytes - overhead, 0x5a);
    return frame;
}

// Takes the link and the frame by value, so the coroutine keeps both alive while it is suspended.
asio::awaitable<void> sendBatch(std::shared_ptr<AmbrelClient::LanLink> link, EnvelopeFrame frame)
{
    for (int index = 0; index < recordsPerBatch; ++index)
        co_await link->send(frame);
}

// Runs on the link's strand, as the hub's reader does.
asio::awaitable<void> receiveBatch(std::shared_ptr<AmbrelClient::LanLink> link)
{
    for (int index = 0; index < recordsPerBatch; ++index) {
        const auto plaintext = co_await link->receiveInPlace();
        const auto frame = EnvelopeFrame::decode(plaintext.subspan(1));
        benchmark::DoNotOptimize(frame.body.data());
    }
}

void BM_LinkedLanLinks(benchmark::State& state)
{
    asio::io_context context(2);
    // Keeps run() from returning in both threads while no work is pending, as between two batches.
    auto work = asio::make_work_guard(context);
    std::thread first([&] { context.run(); });
    std::thread second([&] { context.run(); });
    const TestSupport::LanPair devices;
    // The lambda captures devices by reference; waiting on the future in the same statement keeps
    // the closure and the captured objects alive until the link is made.
    auto linked = asio::co_spawn(context,
        [&]() -> asio::awaitable<TestSupport::LinkedPair> {
            AmbrelClient::LanLinkOptions options;
            co_return co_await TestSupport::linkOverLoopback(devices, std::move(options));
        },
        asio::use_future)
                      .get();
    const EnvelopeFrame frame = benchFrame();
    for (auto _ : state) {
        // The receiver is spawned first and both run concurrently, so sending and receiving
        // overlap in the measured time.
        auto received = asio::co_spawn(linked.mac->strand(), receiveBatch(linked.mac), asio::use_future);
        auto sent = asio::co_spawn(context, sendBatch(linked.phone, frame), asio::use_future);
        sent.get();
        received.get();
    }
    state.SetBytesProcessed(state.iterations() * recordsPerBatch * static_cast<std::int64_t>(recordBytes));
    linked.mac->close();
    linked.phone->close();
    // run() can return only after the guard is released, so this must precede the joins.
    work.reset();
    first.join();
    second.join();
}

void BM_BareLanSessions(benchmark::State& state)
{
    const TestSupport::LanPair devices;
    const Bytes macNonce = AmbrelProtocol::LanHello::freshNonce();
    const Bytes phoneNonce = AmbrelProtocol::LanHello::freshNonce();
    // Each side passes its own nonce first and the peer's second, hence the swapped order in the
    // two constructors.
    AmbrelProtocol::LanSession mac(*devices.macChannel, AmbrelProtocol::LanRole::Listener, macNonce, phoneNonce);
    AmbrelProtocol::LanSession phone(*devices.phoneChannel, AmbrelProtocol::LanRole::Dialer, phoneNonce, macNonce);
    const Bytes plaintext(recordBytes, 0x5a);
    for (auto _ : state) {
        for (int index = 0; index < recordsPerBatch; ++index) {
            const Bytes opened = mac.open(phone.seal(plaintext));
            benchmark::DoNotOptimize(opened.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * recordsPerBatch * static_cast<std::int64_t>(recordBytes));
}

// Real time is needed because the work happens on the two context threads, while the main thread
// mostly waits.
BENCHMARK(BM_LinkedLanLinks)->UseRealTime();
BENCHMARK(BM_BareLanSessions)->UseRealTime();

} // namespace
