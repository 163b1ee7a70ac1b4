/*
 * Tests the way between a Mac's own tunnels and the gateway, in both directions. Outwards, a local
 * connection makes the TunnelManager call the ProxyMacTransport, which goes through ProxyRouting
 * to the scripted gateway. Inwards, the tests call the handlers that the transport registered with
 * the routing under its id, and these feed the WebInbox, which acts on the manager. Rig wires the
 * parts together and join() adds the tunnel half. Routing and transport are used on the model's
 * main strand and the manager on its own, so the tests reach them through context.call.
 */
#include "Ambrel/Proxy/ProxyMacTransport.hpp"

#include "Ambrel/Proxy/RoutingHarness.hpp"
#include "Ambrel/Tunnels/TunnelTestSupport.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace ProxyMacTransportTests {

using namespace RoutingHarness;
using Ambrel::Proxy::ProxyMacTransport;
using Ambrel::Proxy::ProxyRouting;
using Ambrel::Proxy::WebInbox;
using Ambrel::Tunnels::TunnelManager;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::StreamFrame;
using Foundation::JSONValue;
using TunnelTestSupport::LocalClient;
using TunnelTestSupport::ThreadedContext;

namespace {

// The scripted gateway that also writes down each frame it is asked to stream, and lets the
// test wait for a request.
class StreamingGateway : public ScriptedGateway {
public:
    asio::awaitable<RPCResponse> call(
        RPCRequest request, std::string origin, std::string name, std::chrono::duration<double> timeout) override
    {
        // The base call has finished, and with it the record that summary() reads, before the
        // waiters are woken.
        RPCResponse response
            = co_await ScriptedGateway::call(std::move(request), std::move(origin), std::move(name), timeout);
        std::lock_guard lock(mutex_); // So that no waiter misses the call.
        changed_.notify_all();
        co_return response;
    }

    // Wakes nobody: waitFor looks at requests, not at frames. Tests read `streams` once the
    // context.call that sent the frame has returned.
    asio::awaitable<void> stream(StreamFrame frame, std::string origin) override
    {
        std::lock_guard lock(mutex_);
        streams.emplace_back(std::move(frame), std::move(origin));
        co_return;
    }

    // Waits until the summary has a line that starts with `prefix`.
    bool waitFor(const std::string& prefix)
    {
        std::unique_lock lock(mutex_);
        // The predicate is tested before the first wait, so a request made earlier counts too.
        // After 30 seconds without a match the result is false, which the tests turn into a
        // failure.
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            const auto lines = summary();
            return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.starts_with(prefix); });
        });
    }

    // Matches by prefix because a summary line goes on after the method with the origin, the name
    // and the timeout, as in "tunnel.close mac-ui Mac 10".
    std::size_t count(const std::string& prefix) const
    {
        const auto lines = summary();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.starts_with(prefix); }));
    }

    std::vector<std::pair<StreamFrame, std::string>> streams;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// A Client in Proxy mode on a four-thread context: the routing with a scripted gateway, one
// transport and, once `join` ran, a tunnel manager and an inbox attached to it.
class Rig {
public:
    explicit Rig(Ambrel::Host::ClientExecutionMode mode = Ambrel::Host::ClientExecutionMode::Proxy)
        : model(context.executor(), AmbrelProtocol::MacRole::Client, mode)
        , gateway(std::make_shared<StreamingGateway>())
        , routing(std::make_shared<ProxyRouting>(model.main, model))
        , transport(std::make_shared<ProxyMacTransport>(model.main, routing))
    {
        model.proxyGateway = gateway;
    }
    ~Rig()
    {
        // stopAll runs through the context, so it has to come before context.stop(). Without
        // join() there is no manager to stop.
        if (manager)
            context.call(manager->strand(), manager->stopAll());
        context.stop(); // The routing refers to the model.
    }

    void join()
    {
        // The parts depend on each other in this order: the manager takes the transport, the inbox
        // takes the manager, and the transport is given the inbox last. The notice callback holds
        // `this`, so the rig must outlive its use.
        manager = TunnelManager::create(context.executor(), transport);
        inbox = WebInbox::create(context.executor(), manager, [this] { return countDisconnected(); });
        context.call(model.main, transport->attach(inbox));
    }

    // Opens one tunnel through the forwarded remote port 3000 and returns its client.
    std::unique_ptr<LocalClient> openTunnel()
    {
        // Connecting to the local port is what makes the manager ask for "tunnel.open". Waiting
        // for that request means that the tunnel is under way before a test hands in events or
        // frames for it. The tests address this first tunnel as id 1.
        const auto [remote, local] = context.call(manager->strand(), manager->forward(3000));
        auto client = std::make_unique<LocalClient>(local);
        EXPECT_TRUE(gateway->waitFor("tunnel.open"));
        return client;
    }

    // Calls this transport's registered handler on the main strand, as the routing does.
    void handEvent(HostEvent event) { context.call(model.main, callEventHandler(std::move(event))); }
    // Hands the whole batch over in one coroutine that does not suspend between frames, so nothing
    // else runs on the main strand until the last frame has been given to the handler.
    void handFrames(std::vector<StreamFrame> frames)
    {
        context.call(model.main, callStreamHandler(std::move(frames)));
    }

    bool waitForDisconnected()
    {
        std::unique_lock lock(disconnectedMutex_);
        return disconnected_.wait_for(lock, std::chrono::seconds(30), [&] { return disconnectedCalls > 0; });
    }

    // The order of these members matters, since they are built from top to bottom and destroyed in
    // reverse: the model takes the context's executor, the routing refers to the model, and the
    // transport takes the routing.
    ThreadedContext context{4};
    FakeRoutingModel model;
    std::shared_ptr<StreamingGateway> gateway;
    std::shared_ptr<ProxyRouting> routing;
    std::shared_ptr<ProxyMacTransport> transport;
    std::shared_ptr<TunnelManager> manager;
    std::shared_ptr<WebInbox> inbox;
    // Atomic because a test reads it without the mutex, while countDisconnected raises it on one
    // of the context's threads.
    std::atomic<int> disconnectedCalls = 0;

private:
    asio::awaitable<void> countDisconnected()
    {
        // The count changes under the mutex that waitForDisconnected holds while it tests it, so
        // the notice cannot fall between that test and the wait.
        std::lock_guard lock(disconnectedMutex_);
        ++disconnectedCalls;
        disconnected_.notify_all();
        co_return;
    }

    std::mutex disconnectedMutex_;
    std::condition_variable disconnected_;

    asio::awaitable<void> callEventHandler(HostEvent event)
    {
        // at() throws when no handler is registered under this id, so join() must have run before
        // a test hands in events or frames.
        routing->remoteEventHandlers().at(transport->id())(std::move(event));
        co_return;
    }
    asio::awaitable<void> callStreamHandler(std::vector<StreamFrame> frames)
    {
        const auto& handler = routing->remoteStreamHandlers().at(transport->id());
        for (auto& frame : frames)
            handler(std::move(frame));
        co_return;
    }
};

// Only the test's own tunnel: a stray connection from another test on this computer may land on
// a listener of ours.
asio::awaitable<bool> hasTunnel(std::shared_ptr<TunnelManager> manager, std::uint32_t tunnelId)
{
    co_return manager->hasTunnel(tunnelId);
}

// No listener for the remote port 3000 and no tunnel.
asio::awaitable<bool> isIdle(std::shared_ptr<TunnelManager> manager)
{
    co_return !manager->localPort(3000) && manager->tunnelCount() == 0;
}

// An attached transport counts 2, one event handler and one stream handler; after close() it
// counts 0. The maps belong to the routing, so this runs on the main strand.
asio::awaitable<std::size_t> handlerEntries(std::shared_ptr<ProxyRouting> routing, std::string id)
{
    co_return routing->remoteEventHandlers().count(id) + routing->remoteStreamHandlers().count(id);
}

// Turns the outcome into text that can be compared: the message of an RPCErrorInfo, or "no error"
// when the work returns. Exceptions of other types pass through and fail the test.
std::string errorMessageOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const RPCErrorInfo& error) {
        return error.message;
    }
    return "no error";
}

StreamFrame tunnelData(std::uint32_t tunnelId, const std::string& text)
{
    return StreamFrame{StreamFrame::TunnelData{tunnelId, Foundation::Bytes(text.begin(), text.end())}};
}

} // namespace

TEST(ProxyMacTransport, WithoutRoutingRequestsAndSendsFailAndAttachDoesNothing)
{
    Rig rig;
    // Drops the rig's reference. The errors expected below rest on the transport not keeping the
    // routing alive by itself.
    rig.routing.reset();
    const Platform::Strand main = rig.model.main;
    EXPECT_EQ(errorMessageOf([&] {
        rig.context.call(main, rig.transport->requestRaw(RPCMethod::PortsList, JSONValue::object({}), Seconds(5)));
    }), "Client disconnected");
    // Requests and frames fail with different messages, so a caller can tell the two paths apart.
    EXPECT_EQ(errorMessageOf([&] { rig.context.call(main, rig.transport->sendStream(tunnelData(1, "x"))); }),
        "Proxy Not Connected");
    // Without a routing there is nowhere to register handlers, so attach returns without needing
    // the inbox, and close has nothing to remove.
    rig.context.call(main, rig.transport->attach(nullptr));
    rig.context.call(main, rig.transport->close());
    EXPECT_TRUE(rig.gateway->calls().empty());
    EXPECT_TRUE(rig.gateway->streams.empty());
}

TEST(ProxyMacTransport, InLocalModeRequestsFailAtOnceWhileFramesReachTheGateway)
{
    Rig rig(Ambrel::Host::ClientExecutionMode::Local);
    // The request is refused before it gets to the gateway, as the empty call list shows.
    EXPECT_EQ(errorMessageOf([&] {
        rig.context.call(rig.model.main, rig.transport->requestRaw(RPCMethod::PortsList, JSONValue::object({}), Seconds(5)));
    }), "Proxy is not connected. Local execution is disabled.");
    EXPECT_TRUE(rig.gateway->calls().empty());

    // Sending a frame does not depend on the mode. It arrives unchanged, under the origin "mac-ui"
    // that stands for this Mac's own windows.
    rig.context.call(rig.model.main, rig.transport->sendStream(tunnelData(4, "bytes")));
    ASSERT_EQ(rig.gateway->streams.size(), 1u);
    EXPECT_EQ(rig.gateway->streams[0].first, tunnelData(4, "bytes"));
    EXPECT_EQ(rig.gateway->streams[0].second, "mac-ui");
}

TEST(ProxyMacTransport, ScreenInputWaitsAtMostTwoSecondsOtherMethodsTheirOwnTime)
{
    Rig rig;
    // The answer repeats the method, so each result can be matched to the request that caused it.
    rig.gateway->answer = [](const RPCRequest& request, const std::string&) {
        return RPCResponse{request.id, JSONValue::object({{"method", AmbrelProtocol::toWire(request.method)}}), std::nullopt};
    };
    // The limit is the smaller of the given time and 2 seconds for screen input: 10 becomes 2,
    // while 1 stays 1. The tunnel methods keep their 15 and 10. The last field of each summary
    // line shows the time that reached the gateway.
    const std::tuple<RPCMethod, double> cases[] = {
        {RPCMethod::ScreenInput, 10}, {RPCMethod::ScreenInput, 1}, {RPCMethod::TunnelOpen, 15}, {RPCMethod::TunnelClose, 10}};
    for (const auto& [method, seconds] : cases) {
        const JSONValue result = rig.context.call(rig.model.main, rig.transport->requestRaw(method, JSONValue::object({}), Seconds(seconds)));
        EXPECT_EQ(result, JSONValue::object({{"method", AmbrelProtocol::toWire(method)}}));
    }
    EXPECT_EQ(rig.gateway->summary(), (std::vector<std::string>{"screen.input mac-ui Mac 2", "screen.input mac-ui Mac 1",
                                          "tunnel.open mac-ui Mac 15", "tunnel.close mac-ui Mac 10"}));
}

TEST(ProxyMacTransport, CloseRemovesOnlyItsOwnHandlersAndCanBeRepeated)
{
    Rig rig;
    rig.join();
    EXPECT_EQ(rig.context.call(rig.model.main, handlerEntries(rig.routing, rig.transport->id())), 2u);
    // A second transport on the same routing. Its handlers are kept under its own id, so closing
    // the first one must leave them in place.
    ProxyMacTransport viewer(rig.model.main, rig.routing);
    rig.context.call(rig.model.main, viewer.attach(rig.inbox));

    // The second round closes a transport whose handlers are already gone, and must change
    // nothing.
    for (int round = 0; round < 2; ++round) {
        rig.context.call(rig.model.main, rig.transport->close());
        EXPECT_EQ(rig.context.call(rig.model.main, handlerEntries(rig.routing, rig.transport->id())), 0u);
        EXPECT_EQ(rig.context.call(rig.model.main, handlerEntries(rig.routing, viewer.id())), 2u);
    }
}

TEST(WebInbox, TheDisconnectSignalStopsEveryTunnelAndTellsThePreviewsOnce)
{
    Rig rig;
    rig.join();
    auto client = rig.openTunnel();

    // The end of an ordinary screen stream comes first and must have no effect on tunnels or
    // previews. The event after it, with stream 0 and the reason "Proxy Disconnected", is the
    // signal, so exactly one notice is expected.
    rig.handEvent(HostEvent{HostEvent::ScreenStopped{7, "Stream ended"}});
    rig.handEvent(HostEvent{HostEvent::ScreenStopped{0, "Proxy Disconnected"}});
    ASSERT_TRUE(rig.waitForDisconnected());
    EXPECT_EQ(rig.disconnectedCalls, 1) << "the other stream was not the signal";
    // An empty read up to the end means that the connection was closed without a byte having been
    // written to it.
    EXPECT_EQ(client->readToEnd(), "");
    // Tunnels stopped from this side are reported to the gateway, unlike one that the other side
    // has ended, as the next test shows.
    EXPECT_TRUE(rig.gateway->waitFor("tunnel.close"));
    EXPECT_TRUE(rig.context.call(rig.manager->strand(), isIdle(rig.manager)));
}

TEST(WebInbox, TheEndOfATunnelClosesItWithoutANotice)
{
    Rig rig;
    rig.join();
    auto client = rig.openTunnel();
    // The other side says that tunnel 1 is over, so asking it to close the tunnel again would be
    // pointless. The client sees its connection end, and no "tunnel.close" is sent.
    rig.handEvent(HostEvent{HostEvent::TunnelClosed{1, std::nullopt}});
    EXPECT_EQ(client->readToEnd(), "");
    EXPECT_EQ(rig.gateway->count("tunnel.close"), 0u);
}

TEST(WebInbox, ABurstOfFramesReachesTheClientInOrder)
{
    Rig rig;
    rig.join();
    auto client = rig.openTunnel();
    std::vector<StreamFrame> frames;
    std::string expected;
    for (int index = 0; index < 2000; ++index) {
        // Each line takes 11 characters, such as "frame 0042\n", and a terminating zero, which
        // fits into 16. The running number makes a lost or swapped frame visible in the
        // comparison.
        char line[16];
        std::snprintf(line, sizeof line, "frame %04d\n", index);
        frames.push_back(tunnelData(1, line));
        expected += line;
    }
    rig.handFrames(std::move(frames));
    // Reads exactly the 2000 * 11 = 22000 bytes that were sent; the tunnel stays open, so reading
    // to the end would not return.
    EXPECT_EQ(client->read(expected.size()), expected);
}

TEST(WebInbox, FramesBeyondTheBoundCloseTheirTunnelWithOneNotice)
{
    Rig rig;
    rig.join();
    auto client = rig.openTunnel(); // It never reads, so the frames pile up.
    const std::string megabyte(1024 * 1024, 'x');
    std::vector<StreamFrame> frames;
    // Twice the bound in frames of one megabyte, so the queue must overflow even if some frames
    // leave it for the socket in the meantime.
    const std::size_t count = 2 * WebInbox::maxQueuedFrameBytes / megabyte.size();
    for (std::size_t index = 0; index < count; ++index)
        frames.push_back(tunnelData(1, megabyte));
    rig.handFrames(std::move(frames));

    ASSERT_TRUE(rig.gateway->waitFor("tunnel.close"));
    const auto received = client->readToEnd();
    ASSERT_TRUE(received);
    // What was written before the overflow may still arrive, so the test does not ask for a fixed
    // amount, just for less than was sent.
    EXPECT_LT(received->size(), count * megabyte.size());
    // Frames of the same batch that come after the overflow must not cause a second notice.
    EXPECT_EQ(rig.gateway->count("tunnel.close"), 1u);
    EXPECT_FALSE(rig.context.call(rig.manager->strand(), hasTunnel(rig.manager, 1)));
}

} // namespace ProxyMacTransportTests
