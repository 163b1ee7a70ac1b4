/*
 * Runs both ends of a remote screen session in one process against a real X display. The session
 * sends requests and input through the Client's routing and peer hub, and the Proxy's hub hands
 * them to its own routing, dispatcher and X services. Picture frames travel back between the same
 * two hubs. The result is checked at both ends: the size of the received picture, and the pointer
 * position read from the display. Pairings, the selected Proxy, both delegates and both hubs have
 * to be ready before the session starts.
 */
#include "Ambrel/Proxy/RoutingScreenLink.hpp"

#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Proxy/RoutingHarness.hpp"
#include "Ambrel/Screen/RemoteScreenSession.hpp"
#include "Ambrel/Screen/WatchdogControlLease.hpp"
#include "Ambrel/Screen/X11ScreenService.hpp"
#include "Ambrel/Screen/X11ScreenSource.hpp"
#include "Ambrel/Screen/XDesktop.hpp"
#include "Ambrel/Screen/XTestInputService.hpp"
#include "AmbrelClient/Peer/PeerHubTestSupport.hpp"
#include "AmbrelClient/Peer/PeerProxyGateway.hpp"
#include "AmbrelProtocol/ExecutionWorkspaceBinding.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AsyncTestSupport.hpp"
#include "Platform/Desktop/X11Display.hpp"
#include "Platform/Desktop/X11InputInjector.hpp"
#include "TestSupport.hpp"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <regex>
#include <string>

namespace RemoteScreenEndToEndTests {

namespace {

using namespace RoutingHarness;
using Ambrel::Proxy::ProxyRouting;
using Ambrel::Screen::RemoteScreenSession;
using AmbrelProtocol::MacRole;
using AmbrelProtocol::StreamFrame;
using TestSupport::TestDevice;
using namespace std::chrono_literals;

const char* const proxyMac = "4E5F6071-8293-44A5-B6B7-C8D9E0F1A2B3";

// A Mac's peer hub delegate: requests, events and frames go to its routing on the main strand.
class RoutingBridge : public AmbrelClient::PeerHubDelegate {
public:
    // The bridge keeps plain references, so the model and routing must outlive every call a hub
    // makes through it. The test stops both hubs before these locals go out of scope.
    RoutingBridge(FakeRoutingModel& model, ProxyRouting& routing)
        : model_(model)
        , routing_(routing)
    {
    }
    asio::awaitable<RPCResponse> handleRequest(AmbrelClient::PeerHub&, RPCRequest request, Device from) override
    {
        co_return co_await model_.onMain(routing_.receivePeerRequest(std::move(request), std::move(from)));
    }
    asio::awaitable<void> handleEvent(AmbrelClient::PeerHub&, AmbrelProtocol::HostEvent event, Device from) override
    {
        co_await model_.onMain(routing_.receivePeerEvent(std::move(event), std::move(from)));
    }
    asio::awaitable<void> handleStream(AmbrelClient::PeerHub&, StreamFrame frame, Device from) override
    {
        co_await model_.onMain(routing_.receivePeerStream(std::move(frame), std::move(from)));
    }

private:
    FakeRoutingModel& model_;
    ProxyRouting& routing_;
};

// Returns once `done` holds, looking every 10 ms; false when `limit` passed first.
asio::awaitable<bool> within(std::chrono::milliseconds limit, std::function<bool()> done)
{
    // The timer suspends the coroutine between looks instead of blocking a thread, so the work
    // being waited for can go on.
    asio::steady_timer look(co_await asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The deadline is checked after a failed look, so `done` runs at least once, even with a
        // limit of zero, and a condition that holds on a late last look still counts.
        if (std::chrono::steady_clock::now() > deadline)
            co_return false;
        look.expires_after(10ms);
        co_await look.async_wait(asio::use_awaitable);
    }
    co_return true;
}

// The pointer of the X display as xdotool reports it.
std::pair<int, int> pointer(const TestSupport::XDesktop& desktop)
{
    // Output such as "x:480 y:810 screen:0" gives {480, 810}. The call blocks its thread until
    // xdotool ends.
    const auto result = TestSupport::run("/usr/bin/xdotool", {"getmouselocation"}, desktop.environment());
    std::smatch match;
    const std::regex pattern("x:(-?\\d+) y:(-?\\d+)");
    // The match points into the searched text, so the output stays in `result` until both numbers
    // are read. Without a match the answer is {-1, -1}, which the polling caller takes as "not
    // there yet".
    if (!std::regex_search(result.standardOutput, match, pattern))
        return {-1, -1};
    return {std::stoi(match[1]), std::stoi(match[2])};
}

} // namespace

// A Client's remote screen session through its peer gateway, the relay and the Proxy's routing
// and dispatcher to the Proxy's X11 screen and input services on Xvfb.
TEST(RemoteScreenEndToEnd, WatchesAndDrivesAProxyDisplayAndStopsItsStream)
{
    TestSupport::XDesktop desktop;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        TestSupport::PeerNetwork net(executor);
        const TestDevice client{clientA, "Client", DeviceKind::Mac, MacRole::Client};
        const TestDevice proxy{proxyMac, "Proxy", DeviceKind::Mac, MacRole::Proxy};
        auto clientHub = net.hub(client);
        auto proxyHub = net.hub(proxy);
        {
            // Both hubs get the same pairing. The first call leaves `list` intact and the second
            // gives it away, so swapping copy and move would hand over an emptied list.
            auto list = TestSupport::pairingsOf(TestSupport::activePairing(proxy.record, client.record));
            co_await clientHub->updatePairings(list);
            co_await proxyHub->updatePairings(std::move(list));
        }

        // The Proxy: its dispatcher serves the screen with the X services of the display.
        std::shared_ptr<Ambrel::Screen::X11ScreenService> screen;
        Ambrel::Host::HostConfig proxyConfig;
        // A Client bound to a workspace on the Proxy, without a VM, sees the Proxy's own screen.
        Ambrel::Host::DevicePolicy clientPolicy;
        clientPolicy.executionWorkspace = AmbrelProtocol::ExecutionWorkspaceBinding{
            "5F607182-93A4-45B6-87C8-D9E0F1A2B3C4", (folder.path() / "workspace").string()};
        proxyConfig.policies[clientA] = clientPolicy;
        DispatchHarness::Harness dispatcher(executor, folder.path(), MacRole::Proxy, std::nullopt, proxyConfig, {},
            [&](Ambrel::Dispatch::HostServices& services, const Platform::Strand& main) {
                Ambrel::Screen::X11ScreenService::Options options;
                options.source = std::make_shared<Ambrel::Screen::X11ScreenSource>(
                    Platform::Desktop::X11Display::open(desktop.display()));
                // As the application sends a forwarded requester's frames: wrapped for its origin.
                options.send = [proxyHub](std::string peer, StreamFrame frame) -> asio::awaitable<void> {
                    // The peer name combines two parts: the gateway is the hub peer that gets the
                    // frame, and the origin travels inside the wrapper. A name that does not split
                    // has no such route, so its frame is dropped.
                    const auto parts = AmbrelProtocol::ProxyPrincipal::split(peer);
                    if (!parts)
                        co_return;
                    StreamFrame wrapped{StreamFrame::Proxy{parts->origin, frame.encoded()}};
                    co_await proxyHub->sendStream(std::move(wrapped), parts->gateway);
                };
                options.stopped = [](std::string, std::uint32_t, std::string) -> asio::awaitable<void> { co_return; };
                // A present `false` means "known to be unlocked", unlike an empty optional. Here
                // and for input the fixed answer keeps the test independent of the machine's own
                // session.
                options.consoleLocked = [] { return std::optional<bool>(false); };
                // The outer pointer lets the test question the service directly later on. The
                // harness must have run this callback before `screen` is first used.
                screen = Ambrel::Screen::X11ScreenService::create(executor, std::move(options));
                services.screen = screen;
                Ambrel::Screen::XTestInputService::Options inputOptions;
                inputOptions.injector = std::make_shared<Platform::Desktop::X11InputInjector>(
                    Platform::Desktop::X11Display::open(desktop.display()));
                inputOptions.consoleLocked = [] { return std::optional<bool>(false); };
                services.input = std::make_shared<Ambrel::Screen::XTestInputService>(std::move(inputOptions));
                Ambrel::Screen::WatchdogControlLease::Options leaseOptions;
                // The lease gets the same input service the dispatcher uses, so `services.input`
                // has to be set first.
                leaseOptions.input = services.input;
                leaseOptions.waitClock = Platform::bootWaitClock();
                services.nativeControl = Ambrel::Screen::WatchdogControlLease::create(main, std::move(leaseOptions));
            });
        FakeRoutingModel proxyModel(executor, MacRole::Proxy, std::nullopt);
        proxyModel.peerHub = proxyHub;
        // The lambda refers to the dispatcher, which is declared before the model and so is
        // destroyed after it.
        proxyModel.dispatcher = [&dispatcher](RPCRequest request, Device requester) {
            return dispatcher.handle(std::move(request), std::move(requester));
        };
        ProxyRouting proxyRouting(proxyModel.main, proxyModel);

        // The Client in Proxy mode, trusting the Proxy's key.
        FakeRoutingModel clientModel(executor, MacRole::Client, Ambrel::Host::ClientExecutionMode::Proxy);
        clientModel.config.upstreamProxyID = proxyMac;
        clientModel.config.trustedProxyKeys = {{proxyMac, proxy.record.agreementKey}};
        auto gateway = AmbrelClient::PeerProxyGateway::make(executor, clientHub);
        co_await gateway->select(std::string(proxyMac));
        clientModel.peerHub = clientHub;
        clientModel.proxyGateway = gateway;
        ProxyRouting clientRouting(clientModel.main, clientModel);
        Ambrel::Proxy::RoutingScreenLink link(clientRouting, [] { return true; });

        auto clientBridge = std::make_shared<RoutingBridge>(clientModel, clientRouting);
        auto proxyBridge = std::make_shared<RoutingBridge>(proxyModel, proxyRouting);
        // Both delegates are set before either hub starts, so the first incoming message already
        // has a bridge to go to.
        co_await clientHub->setDelegate(clientBridge);
        co_await proxyHub->setDelegate(proxyBridge);
        co_await clientHub->start();
        co_await proxyHub->start();

        const auto listing = co_await Platform::onStrand(screen->strand(), screen->list(120));
        EXPECT_FALSE(listing.displays.empty());
        // The checks in this coroutine are EXPECT, because the fatal ASSERT macros use a plain
        // return, which a coroutine cannot contain. Code after a failed check still runs and has
        // to guard itself, as with the fallback id 0 here.
        const std::uint32_t display = listing.displays.empty() ? 0 : listing.displays[0].id;
        Ambrel::Screen::RemoteScreenChoice choice{"choice-1", AmbrelProtocol::ScreenTarget::display(display),
            listing.desktopID, "Display"};
        auto session = RemoteScreenSession::make(clientModel.main, link, choice, {});
        session->video().setBounds({800, 800});
        co_await clientModel.onMain(session->start());

        EXPECT_TRUE(session->controlling.get()) << session->error.get().value_or("");
        EXPECT_TRUE(co_await within(20s, [&] { return session->picture()->received() > 0; }));
        const auto picture = session->picture()->newest();
        EXPECT_TRUE(picture);
        if (picture) {
            EXPECT_EQ(picture->width, 800);
            // The picture fits the 800 by 800 bounds with its proportions kept: a 1600 by 1000
            // screen would give 800 by 500. The tolerance of one pixel covers rounding.
            EXPECT_NEAR(picture->height, 800.0 * TestSupport::screenHeight / TestSupport::screenWidth, 1.0);
        }

        // The lambda is a temporary that lives until this whole co_await expression ends, which
        // keeps its captures valid. Storing the awaitable and awaiting it in a later statement
        // would leave them dangling.
        co_await clientModel.onMain([&]() -> asio::awaitable<void> {
            session->send(AmbrelProtocol::InputEvent{AmbrelProtocol::InputEvent::Move{0.25, 0.75}});
            co_return;
        }());
        // Move carries fractions of the display, not pixels. On a 1600 by 1000 screen, 0.25 and
        // 0.75 would mean x 400 and y 750.
        const int x = static_cast<int>(std::lround(0.25 * TestSupport::screenWidth));
        const int y = static_cast<int>(std::lround(0.75 * TestSupport::screenHeight));
        EXPECT_TRUE(co_await within(20s, [&] {
            const auto [px, py] = pointer(desktop);
            return std::abs(px - x) <= 2 && std::abs(py - y) <= 2;
        })) << "pointer at " << pointer(desktop).first << "," << pointer(desktop).second;
        EXPECT_TRUE(session->controlling.get()) << session->error.get().value_or("");

        // The id is taken before the session closes, so the same stream can be looked up
        // afterwards.
        const auto stream = session->streamID();
        // The Proxy's screen service knows the viewer by this combined name, not by the Client's
        // plain id.
        const std::string requester = AmbrelProtocol::ProxyPrincipal::id(clientA, "mac-ui");
        const auto target = [&]() -> asio::awaitable<bool> {
            co_return stream && co_await Platform::onStrand(screen->strand(), screen->streamTarget(*stream, requester));
        };
        // This must hold first: `target` also answers false when there is no stream id, and the
        // check after closing would then prove nothing.
        EXPECT_TRUE(co_await target());
        co_await clientModel.onMain(session->close());
        EXPECT_FALSE(co_await target());

        // The hubs stop before the last stream cleanup, while the display and the X services still
        // exist.
        co_await clientHub->stop();
        co_await proxyHub->stop();
        co_await Platform::onStrand(screen->strand(), screen->stopStreams(requester));
    });
}

} // namespace RemoteScreenEndToEndTests
