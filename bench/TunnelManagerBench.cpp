// 64 MiB go to an in-process echo server and back with at most 1 MiB in flight. Ours: a client
// socket writes into a port forwarded by the tunnel manager, whose frames travel through an
// in-memory transport to a loopback tunnel service and come back through the web inbox. Plain:
// socat relays the same bytes from a port of its own to the same echo server. Compare the two
// bytes-per-second figures of one run.
#include "Ambrel/Proxy/WebInbox.hpp"
#include "Ambrel/Tunnels/InMemoryMacTransport.hpp"
#include "Ambrel/Tunnels/TunnelManager.hpp"
#include "Ambrel/Tunnels/TunnelTestSupport.hpp"
#include "EchoRelayBench.hpp"

namespace {

using namespace EchoRelayBench;
using Ambrel::Proxy::WebInbox;
using Ambrel::Tunnels::TunnelManager;
using TunnelTestSupport::InMemoryMacTransport;

// The Client's side and the Proxy's side on one context that two threads run.
class ForwardedEcho {
public:
    ForwardedEcho()
        : transport_(std::make_shared<InMemoryMacTransport>(context_.executor()))
        , manager_(TunnelManager::create(context_.executor(), transport_))
        , inbox_(WebInbox::create(context_.executor(), manager_, nullptr))
    {
        transport_->inbox = inbox_;
        localPort = context_.call(manager_->strand(), manager_->forward(echoServer().port())).second;
    }
    ~ForwardedEcho()
    {
        context_.call(manager_->strand(), manager_->stopAll());
        context_.stop();
    }

    std::uint16_t localPort = 0;

private:
    TunnelTestSupport::ThreadedContext context_;
    std::shared_ptr<InMemoryMacTransport> transport_;
    std::shared_ptr<TunnelManager> manager_;
    std::shared_ptr<WebInbox> inbox_;
};

void TunnelManagerEcho(benchmark::State& state)
{
    ForwardedEcho forwarded;
    for (auto _ : state)
        throughSocket(forwarded.localPort);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

} // namespace

BENCHMARK(TunnelManagerEcho)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SocatEcho)->Unit(benchmark::kMillisecond)->UseRealTime();
