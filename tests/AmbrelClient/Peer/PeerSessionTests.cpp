// The hub's share per peer: answers that no handler holds back, requests under a limit of
// concurrent handlers that stop() cancels, the waits that bound what a peer has in flight, and
// the channel and replay guard that outlive a stop.
#include "AmbrelClient/Peer/PeerHub.hpp"

#include "AmbrelClient/Peer/PeerHubTestSupport.hpp"
#include "AsyncTestSupport.hpp"
#include "TestSupport.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace PeerSessionTests {

using namespace AmbrelClient;
using namespace TestSupport;
using AmbrelProtocol::AppMessage;
using AmbrelProtocol::EnvelopeKind;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::RPCResponse;
using AmbrelProtocol::StreamFrame;
using Foundation::JSONValue;
using Seconds = std::chrono::duration<double>;

namespace {

const Seconds callTimeout{30};

// A gate that any thread may open, one passage at a time.
class Gate {
public:
    // Passages opened before anyone waits are stored, up to 1024 of them, so open() may come
    // before pass().
    explicit Gate(asio::any_io_executor executor)
        : passes_(std::move(executor), 1024)
    {
    }
    void open(int passages = 1)
    {
        // try_send does not wait for room: with the store full a passage is not kept, so unclaimed
        // ones must stay within the capacity.
        for (int index = 0; index < passages; ++index)
            passes_.try_send(boost::system::error_code{});
    }
    asio::awaitable<void> pass() { co_await passes_.async_receive(asio::use_awaitable); }

private:
    asio::experimental::concurrent_channel<void(boost::system::error_code)> passes_;
};

// Handlers that wait at gates, and counts of what they saw.
class GatedDelegate final : public PeerHubDelegate {
public:
    // Events and requests wait at separate gates, so a test can hold one kind while the other goes
    // on.
    explicit GatedDelegate(asio::any_io_executor executor)
        : events(executor)
        , requests(executor)
    {
    }

    // Only "host.info" waits at the gate; any other request is answered at once.
    asio::awaitable<RPCResponse> handleRequest(PeerHub&, RPCRequest request, Device) override
    {
        if (request.method != RPCMethod::HostInfo)
            co_return RPCResponse{request.id, JSONValue(request.params), std::nullopt};
        const int now = ++running;
        for (int seen = maxRunning; now > seen && !maxRunning.compare_exchange_weak(seen, now);) {
        }
        ++requestsStarted;
        try {
            if (requestsWaitForever) {
                asio::steady_timer minutes(co_await asio::this_coro::executor, std::chrono::hours(1));
                co_await minutes.async_wait(asio::use_awaitable);
            } else {
                co_await requests.pass();
            }
        } catch (const boost::system::system_error& error) {
            if (error.code() == asio::error::operation_aborted)
                ++cancellationsSeen;
            --running;
            throw;
        }
        --running;
        co_return RPCResponse{request.id, JSONValue(request.params), std::nullopt};
    }
    asio::awaitable<void> handleEvent(PeerHub&, HostEvent, Device) override
    {
        ++eventsStarted;
        co_await events.pass();
        ++eventsHandled;
    }
    asio::awaitable<void> handleStream(PeerHub&, StreamFrame, Device) override
    {
        ++framesHandled;
        co_return;
    }

    Gate events;
    Gate requests;
    // Read once as each request starts, so a change affects later requests and not one that
    // already waits.
    std::atomic<bool> requestsWaitForever = false;
    std::atomic<int> running = 0;
    std::atomic<int> maxRunning = 0;
    std::atomic<int> requestsStarted = 0;
    std::atomic<int> cancellationsSeen = 0;
    std::atomic<int> eventsStarted = 0;
    std::atomic<int> eventsHandled = 0;
    std::atomic<int> framesHandled = 0;
};

// A client and a proxy hub, paired and started.
struct PairedHubs {
    // The options apply to the proxy hub alone; the client hub keeps its defaults. The network is
    // declared first because both hubs are made from it.
    PairedHubs(asio::any_io_executor executor, PeerHubOptions proxyOptions = {})
        : net(executor)
        , client(net.hub(net.client))
        , proxy(net.hub(net.proxy, proxyOptions))
    {
    }

    // Both sides learn of the pairing before either starts. Tests set their delegates before this
    // call, so a handler is in place when the first message arrives.
    asio::awaitable<void> open()
    {
        {
            auto list = pairingsOf(activePairing(net.proxy.record, net.client.record));
            co_await client->updatePairings(std::move(list));
        }
        {
            auto list = pairingsOf(activePairing(net.proxy.record, net.client.record));
            co_await proxy->updatePairings(std::move(list));
        }
        co_await client->start();
        co_await proxy->start();
    }

    asio::awaitable<void> close()
    {
        co_await client->stop();
        co_await proxy->stop();
    }

    PeerNetwork net;
    std::shared_ptr<PeerHub> client;
    std::shared_ptr<PeerHub> proxy;
};

// A relay whose sends wait at a gate, as a socket that nobody reads does; counts the bytes that
// wait in it.
class StalledRelay final : public PeerRelay {
public:
    explicit StalledRelay(asio::any_io_executor executor)
        : events_(executor, 1024)
        , gate(executor)
    {
    }
    EventQueue& events() override { return events_; }
    asio::awaitable<void> send(AmbrelProtocol::EnvelopeFrame frame) override
    {
        const std::size_t bytes = frame.body.size();
        // The addition yields the new total in one atomic step, so concurrent sends each see a
        // total that includes their own bytes.
        const std::size_t now = waiting += bytes;
        for (std::size_t seen = highest; now > seen && !highest.compare_exchange_weak(seen, now);) {
        }
        // Counted once the bytes and the peak are recorded, and before the gate: arrived minus
        // sent is the number of frames held here.
        ++arrived;
        co_await gate.pass();
        waiting -= bytes;
        ++sent;
    }

    std::atomic<std::size_t> waiting = 0;
    // The largest total of body bytes that waited at once, which the test compares with the
    // budget.
    std::atomic<std::size_t> highest = 0;
    std::atomic<int> arrived = 0;
    std::atomic<int> sent = 0;

private:
    EventQueue events_;

public:
    Gate gate;
};

} // namespace

// Frames for a peer whose link does not drain wait for room in its budget rather than pile up
// at the transport; each one sent makes room for the next, and all go in the end.
TEST(PeerSession, SendsToAPeerWaitForRoomInItsByteBudget)
{
    runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto relay = std::make_shared<StalledRelay>(executor);
        PeerHubOptions options;
        options.session.outboundBytes = 3 * 100'000;
        auto hub = PeerHub::make(executor, relay, net.client.identity, net.client.record.id, options);
        co_await hub->start();
        {
            auto list = pairingsOf(activePairing(net.proxy.record, net.client.record));
            co_await hub->updatePairings(std::move(list));
        }
        constexpr int frames = 10;
        std::atomic<int> done = 0;
        for (int index = 0; index < frames; ++index) {
            auto sending = [](std::shared_ptr<PeerHub> hub, std::string peer, int index, std::atomic<int>& done) -> asio::awaitable<void> {
                StreamFrame frame{StreamFrame::TunnelData{static_cast<std::uint32_t>(index), Foundation::Bytes(100'000, 1)}};
                co_await hub->sendStream(std::move(frame), std::move(peer));
                ++done;
            };
            asio::co_spawn(executor, sending(hub, net.proxy.record.id, index, done), rethrowFailure);
        }
        co_await until([&] { return relay->arrived == 2; });
        co_await hub->pendingCallCount();
        EXPECT_EQ(relay->arrived, 2); // a third frame's 100,000 bytes and more would pass the budget
        relay->gate.open(frames);
        co_await until([&] { return done == frames; });
        EXPECT_EQ(relay->sent, frames);
        EXPECT_LE(relay->highest, options.session.outboundBytes);
        co_await hub->stop();
    });
}

// A sign-out or relay rebuild does not wait for a relay that does not read: the call whose
// request waits in it, and a send that waits for room behind it, fail in words, and later ones
// are refused.
TEST(PeerSession, StopReturnsWhileACallWaitsInARelayThatDoesNotRead)
{
    runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto relay = std::make_shared<StalledRelay>(executor);
        PeerHubOptions options;
        options.session.outboundBytes = 1000;
        auto hub = PeerHub::make(executor, relay, net.client.identity, net.client.record.id, options);
        {
            auto list = pairingsOf(activePairing(net.proxy.record, net.client.record));
            co_await hub->updatePairings(std::move(list));
        }
        co_await hub->start();
        const std::string proxyId = net.proxy.record.id;
        std::string callFailure;
        std::string sendFailure;
        auto calling = [](std::shared_ptr<PeerHub> hub, std::string peer, std::string& failure) -> asio::awaitable<void> {
            failure = co_await failureOf(hub->callRaw(RPCMethod::HostInfo, JSONValue(1), std::move(peer), callTimeout));
        };
        asio::co_spawn(executor, calling(hub, proxyId, callFailure), rethrowFailure);
        co_await until([&] { return relay->arrived == 1; });
        auto sending = [](std::shared_ptr<PeerHub> hub, std::string peer, std::string& failure) -> asio::awaitable<void> {
            StreamFrame frame{StreamFrame::TunnelData{1, Foundation::Bytes(2000, 1)}};
            failure = co_await failureOf(hub->sendStream(std::move(frame), std::move(peer)));
        };
        asio::co_spawn(executor, sending(hub, proxyId, sendFailure), rethrowFailure);
        co_await hub->pendingCallCount();

        co_await hub->stop();
        co_await until([&] { return !callFailure.empty() && !sendFailure.empty(); });
        EXPECT_EQ(callFailure, "Connection closed");
        EXPECT_EQ(sendFailure, "Connection closed");
        EXPECT_EQ(relay->arrived, 1);
        EXPECT_EQ(co_await failureOf(hub->callRaw(RPCMethod::HostInfo, JSONValue(2), proxyId, callTimeout)), "Connection closed");
        AppMessage event{HostEvent{HostEvent::SessionRemoved{"session"}}};
        auto sent = hub->send(std::move(event), proxyId, EnvelopeKind::Event, OutgoingOptions::none());
        EXPECT_EQ(co_await failureOf(std::move(sent)), "Connection closed");
    });
}

// Events are weighed as they are decoded, not as they were sent: a queue of events that each
// inflate a hundredfold holds about its budget, and the reader waits behind it.
TEST(PeerSession, WeighsQueuedEventsByTheirDecodedSize)
{
    runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        PeerHubOptions options;
        options.session.inboundBytes = 1024 * 1024;
        auto phone = net.hub(net.phone);
        auto mac = net.hub(net.client, options);
        auto delegate = std::make_shared<GatedDelegate>(executor);
        co_await mac->setDelegate(delegate);
        for (const auto& hub : {phone, mac}) {
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record));
            co_await hub->updatePairings(std::move(list));
        }
        co_await mac->start();
        constexpr int events = 20;
        constexpr std::size_t eventBytes = 100'000;
        for (int index = 0; index < events; ++index) {
            AppMessage event{HostEvent{HostEvent::SessionRemoved{std::string(eventBytes, 'a')}}};
            co_await phone->send(std::move(event), net.client.record.id, EnvelopeKind::Event, OutgoingOptions::none());
        }
        co_await until([&] { return delegate->eventsStarted == 1; });
        // One in the handler, the budget's worth queued and one with the reader.
        const std::size_t taken = 1 + options.session.inboundBytes / eventBytes + 1 + 1;
        co_await until([&] { return net.endpoints.at(net.client.record.id)->events().size() <= events - 1; });
        co_await mac->pendingCallCount();
        EXPECT_GE(net.endpoints.at(net.client.record.id)->events().size(), events - taken);

        delegate->events.open(events);
        co_await until([&] { return delegate->eventsHandled == events; });
        co_await mac->stop();
    });
}

// One peer whose handler is stuck with its queue full holds the reader for a while at most:
// then its later events are refused, the other peers' answers arrive, and once its queue has
// room it is heard again.
TEST(PeerSession, APeerWithAStuckHandlerDoesNotHoldTheOtherPeers)
{
    runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        PeerHubOptions options;
        options.session.inboundFrames = 2;
        auto phone = net.hub(net.phone);
        auto proxy = net.hub(net.proxy);
        auto mac = net.hub(net.client, options);
        auto delegate = std::make_shared<GatedDelegate>(executor);
        co_await mac->setDelegate(delegate);
        auto proxyDelegate = std::make_shared<RecordingDelegate>();
        co_await proxy->setDelegate(proxyDelegate);
        {
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record));
            co_await phone->updatePairings(std::move(list));
        }
        {
            auto list = pairingsOf(activePairing(net.proxy.record, net.client.record));
            co_await proxy->updatePairings(std::move(list));
        }
        {
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record), activePairing(net.proxy.record, net.client.record));
            co_await mac->updatePairings(std::move(list));
        }
        co_await proxy->start();
        co_await mac->start();
        const auto sendEvent = [&]() -> asio::awaitable<void> {
            AppMessage event{HostEvent{HostEvent::SessionRemoved{"session"}}};
            co_await phone->send(std::move(event), net.client.record.id, EnvelopeKind::Event, OutgoingOptions::none());
        };
        for (int index = 0; index < 5; ++index)
            co_await sendEvent();
        co_await until([&] { return delegate->eventsStarted == 1; });

        std::string answered;
        auto calling = [](std::shared_ptr<PeerHub> mac, std::string peer, std::string& answered) -> asio::awaitable<void> {
            answered = co_await failureOf(mac->callRaw(RPCMethod::HostInfo, JSONValue(1), std::move(peer), callTimeout));
        };
        asio::co_spawn(executor, calling(mac, net.proxy.record.id, answered), rethrowFailure);
        co_await net.clock->untilPending(seconds(options.session.stalledQueueSeconds.count()));
        net.clock->advance(seconds(options.session.stalledQueueSeconds.count()));
        co_await until([&] { return !answered.empty(); });
        EXPECT_EQ(answered, "no failure");

        // The handled one and the two queued are handed on; the two past the wait were refused.
        delegate->events.open(5);
        co_await until([&] { return delegate->eventsHandled == 3; });
        co_await sendEvent();
        co_await until([&] { return delegate->eventsHandled == 4; });
        co_await net.drained(net.client, mac);
        EXPECT_EQ(delegate->eventsStarted, 4);
        co_await mac->stop();
        co_await proxy->stop();
    });
}

// A stream frame has no resend, and a tunnel's bytes with a gap would arrive corrupted: past the
// stalled-queue time, where an event is refused, a frame still waits for room.
TEST(PeerSession, AStreamFrameWaitsForRoomHoweverLongTheQueueStaysFull)
{
    runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        PeerHubOptions options;
        options.session.inboundFrames = 2;
        // No time at all: an event would be refused the moment the queue is full.
        options.session.stalledQueueSeconds = std::chrono::seconds(0);
        auto phone = net.hub(net.phone);
        auto mac = net.hub(net.client, options);
        auto delegate = std::make_shared<GatedDelegate>(executor);
        co_await mac->setDelegate(delegate);
        for (const auto& hub : {phone, mac}) {
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record));
            co_await hub->updatePairings(std::move(list));
        }
        co_await mac->start();
        AppMessage event{HostEvent{HostEvent::SessionRemoved{"session"}}};
        co_await phone->send(std::move(event), net.client.record.id, EnvelopeKind::Event, OutgoingOptions::none());
        co_await until([&] { return delegate->eventsStarted == 1; });
        for (std::uint32_t index = 0; index < 3; ++index) {
            StreamFrame frame{StreamFrame::TunnelData{index, Foundation::Bytes(10, 1)}};
            co_await phone->sendStream(std::move(frame), net.client.record.id);
        }
        co_await net.drained(net.client, mac);

        delegate->events.open(1);
        co_await until([&] { return delegate->framesHandled == 3; });
        co_await mac->stop();
    });
}

TEST(PeerSession, AnAnswerArrivesWhileAnEventHandlerOfTheSamePeerIsStillBusy)
{
    runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        PairedHubs hubs(executor);
        auto clientDelegate = std::make_shared<GatedDelegate>(executor);
        auto proxyDelegate = std::make_shared<GatedDelegate>(executor);
        // Opened in advance, so the proxy's handler answers the call below without waiting; only
        // the client's event handler is held.
        proxyDelegate->requests.open(1);
        co_await hubs.client->setDelegate(clientDelegate);
        co_await hubs.proxy->setDelegate(proxyDelegate);
        co_await hubs.open();

        // The proxy's event reaches the client first and its handler stays busy.
        AppMessage event{HostEvent{HostEvent::SessionRemoved{"session-1"}}};
        co_await hubs.proxy->send(std::move(event), hubs.net.client.record.id, EnvelopeKind::Event, OutgoingOptions::none());
        // The handler must be at its gate before the call is made, or the answer might arrive
        // while nothing is busy.
        co_await until([&] { return clientDelegate->eventsStarted == 1; });

        const JSONValue answer = co_await hubs.client->callRaw(RPCMethod::HostInfo, JSONValue(7), hubs.net.proxy.record.id, callTimeout);
        EXPECT_EQ(answer, JSONValue(7));
        // Still zero after the answer, so the answer overtook a handler of the same peer that had
        // not finished.
        EXPECT_EQ(clientDelegate->eventsHandled, 0);

        // A second event waits behind the first, in order, and both are handled once free.
        AppMessage second{HostEvent{HostEvent::SessionRemoved{"session-2"}}};
        co_await hubs.proxy->send(std::move(second), hubs.net.client.record.id, EnvelopeKind::Event, OutgoingOptions::none());
        co_await hubs.net.drained(hubs.net.client, hubs.client);
        // The second event has left the client's queue, yet its handler has not begun, because
        // events of one peer are handled one at a time.
        EXPECT_EQ(clientDelegate->eventsStarted, 1);
        clientDelegate->events.open(2);
        co_await until([&] { return clientDelegate->eventsHandled == 2; });
        co_await hubs.close();
    });
}

// A request past the wait list is answered at once as busy: the reader waits for no peer's
// handlers. Control requests, direct or forwarded by a Client, run in a lane of their own
// beside the long ones.
TEST(PeerSession, RefusesRequestsBeyondTheWaitListAsBusyAndRunsControlRequestsBesideThem)
{
    runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerHubOptions options;
        options.session.handlers = 2;
        options.session.waitingRequests = 2;
        PairedHubs hubs(executor, options);
        auto proxyDelegate = std::make_shared<GatedDelegate>(executor);
        co_await hubs.proxy->setDelegate(proxyDelegate);
        co_await hubs.open();
        const std::string proxyId = hubs.net.proxy.record.id;

        // Two run, two wait in the session and the fifth is refused.
        std::vector<PeerRPCReceipt> receipts;
        for (int index = 0; index < 5; ++index)
            receipts.push_back(co_await hubs.client->enqueueCallRaw(RPCMethod::HostInfo, JSONValue(index), proxyId, callTimeout));
        EXPECT_EQ(co_await failureOf(receipts[4].value()), "The Mac is busy with other requests from this device. Try again in a moment.");

        const auto forwarding = [](std::string method) {
            return JSONValue::object({{"origin", "phone"}, {"name", "Phone"},
                {"request", JSONValue::object({{"id", "inner"}, {"method", std::move(method)}, {"params", nullptr}})}});
        };
        struct Row {
            RPCMethod method;
            JSONValue params;
            bool answered;
        };
        const std::vector<Row> rows{
            {RPCMethod::SessionCancel, JSONValue(1), true},
            {RPCMethod::ProxyRequest, forwarding("decision.respond"), true},
            {RPCMethod::ProxyRequest, forwarding("files.read"), false},
        };
        for (const Row& row : rows) {
            auto asking = hubs.client->callRaw(row.method, row.params, proxyId, callTimeout);
            if (row.answered)
                EXPECT_EQ(co_await std::move(asking), row.params);
            else
                EXPECT_NE(co_await failureOf(std::move(asking)), "no failure");
        }
        EXPECT_EQ(proxyDelegate->requestsStarted, 2);

        proxyDelegate->requests.open(4);
        for (int index = 0; index < 4; ++index)
            EXPECT_EQ(co_await receipts[static_cast<std::size_t>(index)].value(), JSONValue(index));
        EXPECT_EQ(proxyDelegate->maxRunning, 2);
        co_await hubs.close();
    });
}

TEST(PeerSession, StopCancelsARequestHandlerThatWouldRunForAnHour)
{
    runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        PairedHubs hubs(executor);
        auto proxyDelegate = std::make_shared<GatedDelegate>(executor);
        proxyDelegate->requestsWaitForever = true;
        co_await hubs.proxy->setDelegate(proxyDelegate);
        co_await hubs.open();

        auto receipt = co_await hubs.client->enqueueCallRaw(
            RPCMethod::HostInfo, JSONValue(1), hubs.net.proxy.record.id, callTimeout);
        // The handler must have entered its wait, or stop() would find nothing to cancel.
        co_await until([&] { return proxyDelegate->requestsStarted == 1; });
        co_await hubs.proxy->stop();
        // Read without polling, so stop() has to return only after the handler has unwound.
        EXPECT_EQ(proxyDelegate->cancellationsSeen, 1);
        EXPECT_EQ(proxyDelegate->running, 0);

        // Started again, the hub answers as before.
        proxyDelegate->requestsWaitForever = false;
        proxyDelegate->requests.open(1);
        co_await hubs.proxy->start();
        // The first request got no answer from its cancelled handler, so its receipt is given up
        // here rather than left to the 30-second timeout.
        receipt.cancel();
        EXPECT_EQ(co_await hubs.client->callRaw(RPCMethod::HostInfo, JSONValue(2), hubs.net.proxy.record.id, callTimeout),
            JSONValue(2));
        co_await hubs.close();
    });
}

// A relay rebuild stops and starts the hub: each peer keeps its channel and its replay guard, so
// an envelope it sent before is refused again, and so it is after a restart of the program, for
// every sender through their one file.
TEST(PeerSession, KeepsItsChannelAndReplayGuardAcrossARelayRebuildAndARestart)
{
    runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        TemporaryFolder folder;
        PeerNetwork net(executor);
        PeerHubOptions options;
        options.replay.file = folder.path() / "received-envelopes";
        auto phone = net.hub(net.phone);
        auto proxy = net.hub(net.proxy);
        {
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record));
            co_await phone->updatePairings(std::move(list));
        }
        {
            auto list = pairingsOf(activePairing(net.proxy.record, net.client.record));
            co_await proxy->updatePairings(std::move(list));
        }
        // Sends an event and returns its index among the relayed frames once the receiver saw it.
        const auto sendEvent = [&](std::shared_ptr<PeerHub> from, RecordingDelegate& seenBy, std::size_t seen) -> asio::awaitable<std::size_t> {
            AppMessage event{HostEvent{HostEvent::SessionRemoved{"session"}}};
            co_await from->send(std::move(event), net.client.record.id, EnvelopeKind::Event, OutgoingOptions::none());
            co_await until([&] { return seenBy.count("event") == seen; });
            co_return net.relay->relayed().size() - 1;
        };
        const auto startMac = [&](std::shared_ptr<RecordingDelegate> delegate) -> asio::awaitable<std::shared_ptr<PeerHub>> {
            auto mac = net.hub(net.client, options);
            co_await mac->setDelegate(delegate);
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record), activePairing(net.proxy.record, net.client.record));
            co_await mac->updatePairings(std::move(list));
            co_await mac->start();
            co_return mac;
        };

        auto before = std::make_shared<RecordingDelegate>();
        auto mac = co_await startMac(before);
        const std::size_t fromPhone = co_await sendEvent(phone, *before, 1);
        const std::size_t fromProxy = co_await sendEvent(proxy, *before, 2);

        co_await mac->stop();
        co_await mac->start();
        net.relay->redeliver(fromPhone);
        net.relay->redeliver(fromProxy);
        // Behind the repeats in the relay's order: once it is seen, they were refused.
        const std::size_t afterRebuild = co_await sendEvent(phone, *before, 3);
        co_await net.drained(net.client, mac);
        EXPECT_EQ(before->count("event"), 3u);
        EXPECT_EQ((co_await mac->peers()).size(), 2u);

        co_await mac->stop();
        mac.reset();
        auto after = std::make_shared<RecordingDelegate>();
        mac = co_await startMac(after);
        for (const std::size_t index : {fromPhone, fromProxy, afterRebuild})
            net.relay->redeliver(index);
        co_await sendEvent(proxy, *after, 1);
        co_await net.drained(net.client, mac);
        EXPECT_EQ(after->count("event"), 1u);
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
            ++files;
        EXPECT_EQ(files, 1u);
        co_await mac->stop();
        co_await phone->stop();
        co_await proxy->stop();
    });
}

} // namespace PeerSessionTests
