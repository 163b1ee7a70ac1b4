// 64 MiB go to an in-process echo server and back with at most 1 MiB in flight. Ours: written
// into a tunnel of the loopback tunnel service, whose relayed frames come back through its
// send function. Plain: socat relays the same bytes from a port of its own to the same echo
// server, reading 64 KiB at a time as the tunnel does. Compare the two bytes-per-second
// figures of one run.
#include "Ambrel/Tunnels/LoopbackTunnelService.hpp"
#include "EchoRelayBench.hpp"

#include <optional>

namespace {

using namespace EchoRelayBench;
using Ambrel::Tunnels::LoopbackTunnelService;
using AmbrelProtocol::StreamFrame;

asio::awaitable<void> feedTunnel(std::shared_ptr<LoopbackTunnelService> service, std::uint16_t port, Window& window)
{
    co_await service->open("bench", 1, port);
    const Foundation::Bytes chunk(chunkBytes, 'x');
    for (std::size_t sent = 0; sent < totalBytes; sent += chunkBytes) {
        if (sent + chunkBytes > windowBytes)
            co_await window.waitUntil(sent + chunkBytes - windowBytes);
        co_await service->write("bench", 1, chunk);
    }
    co_await window.waitUntil(totalBytes);
    co_await service->close("bench", 1);
}

asio::awaitable<void> takeFrame(Window& window, StreamFrame frame)
{
    if (const auto* data = std::get_if<StreamFrame::TunnelData>(&frame.value))
        window.received(data->data.size());
    co_return;
}

void throughTunnel(std::uint16_t port)
{
    asio::io_context context;
    // The window lives on the service's strand, where frames are relayed.
    std::optional<Window> window;
    auto service = LoopbackTunnelService::create(
        context.get_executor(), [&window](std::string, StreamFrame frame) { return takeFrame(*window, std::move(frame)); },
        [](std::string, std::uint32_t, std::optional<std::string>) -> asio::awaitable<void> { co_return; });
    window.emplace(service->strand());
    auto done = asio::co_spawn(service->strand(), feedTunnel(service, port, *window), asio::use_future);
    context.run();
    done.get();
}

void TunnelServiceEcho(benchmark::State& state)
{
    const std::uint16_t port = echoServer().port();
    for (auto _ : state)
        throughTunnel(port);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

} // namespace

BENCHMARK(TunnelServiceEcho)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SocatEcho)->Unit(benchmark::kMillisecond)->UseRealTime();
