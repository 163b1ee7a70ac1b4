#include "AmbrelClient/Peer/PeerHub.hpp"

#include "AmbrelClient/Peer/PeerHubTestSupport.hpp"
#include "AmbrelProtocol/PayloadCodec.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "AsyncTestSupport.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/Deflate.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <iterator>

namespace PeerHubTests {

using namespace AmbrelClient;
using namespace TestSupport;
using AmbrelProtocol::AppMessage;
using AmbrelProtocol::EnvelopeFrame;
using AmbrelProtocol::EnvelopeKind;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::RPCResponse;
using AmbrelProtocol::StreamFrame;
using Foundation::JSONValue;
using Seconds = std::chrono::duration<double>;

namespace {

// The index goes into the session id, so removed(7) names session-7 and comparing two events tells
// which of a series arrived.
HostEvent removed(int index)
{
    return HostEvent{HostEvent::SessionRemoved{"session-" + std::to_string(index)}};
}

// The index is both the frame's number and the value of its 16 bytes, so index 3 gives number 3
// with sixteen bytes of 3. The byte wraps at 256; the tests here stay below 40.
StreamFrame tunnelData(int index)
{
    return StreamFrame{StreamFrame::TunnelData{static_cast<std::uint32_t>(index), Foundation::Bytes(16, std::uint8_t(index))}};
}

// Sends the params back beside the sender's id. A caller that used its own params can thus tell
// its answer from that of another call, and can see which device the hub took it for.
RecordingDelegate::Answer echoParams()
{
    return [](const RPCRequest& request, const Device& from) {
        return RPCResponse{request.id, JSONValue::object({{"params", request.params}, {"from", from.id}}), std::nullopt};
    };
}

// Counted on the network's manual clock. In a test that doesn't advance the clock, such a call
// can't time out, and a missing answer shows up as the test's own deadline.
const Seconds callTimeout{30};

// Made to be spawned and left running: the hub and the peer's id are held by value because the
// spawning loop moves on. The counter is a reference, so the caller must wait for the full count
// before its own frame ends.
asio::awaitable<void> callAndCheck(std::shared_ptr<PeerHub> hub, std::string peerId, int index, std::atomic<int>& answered)
{
    const JSONValue result = co_await hub->callRaw(RPCMethod::HostInfo, JSONValue(index), std::move(peerId), callTimeout);
    EXPECT_EQ(result["params"], JSONValue(index));
    // Counted after the check, so a full count means that all comparisons are done. A call that
    // throws isn't counted; its exception goes to the completion handler given to co_spawn.
    ++answered;
}

} // namespace

// Four threads run the hubs, so the order of messages has to come from the hubs themselves and
// can't be a by-product of a single thread. Events and stream frames take turns because they are
// sent by different methods, yet must arrive in one common order.
TEST(PeerHub, CallsReachThePeerAndEventsAndFramesKeepTheirOrder)
{
    runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto client = net.hub(net.client);
        auto proxy = net.hub(net.proxy);
        auto delegate = std::make_shared<RecordingDelegate>(echoParams());
        co_await proxy->setDelegate(delegate);
        {
            // In a pairing of two Macs the proxy takes the Mac's place and the client that of the
            // joined device, iosDeviceId, although it is a Mac too. Both hubs need the pairing:
            // the sender to find the peer's key, the receiver to accept the sender.
            auto list = pairingsOf(activePairing(net.proxy.record, net.client.record));
            co_await client->updatePairings(std::move(list));
        }
        {
            auto list = pairingsOf(activePairing(net.proxy.record, net.client.record));
            co_await proxy->updatePairings(std::move(list));
        }
        co_await client->start();
        co_await proxy->start();

        const auto params = AmbrelProtocol::wire(AmbrelProtocol::SessionSyncParams{"session-1", 4});
        const JSONValue result = co_await client->callRaw(RPCMethod::SessionSync, params, net.proxy.record.id, callTimeout);
        EXPECT_EQ(result["params"], params);
        EXPECT_EQ(result["from"], JSONValue(net.client.record.id));
        const auto received = delegate->received();
        EXPECT_EQ(received.size(), 1u);
        // A failed EXPECT lets the test go on, and received[0] would then read past an empty list.
        // The ASSERT macros contain a plain return, which a coroutine can't have, so the test ends
        // with an exception instead.
        if (received.empty())
            throw std::runtime_error("The request did not arrive");
        EXPECT_EQ(received[0].request->method, RPCMethod::SessionSync);
        EXPECT_EQ(received[0].request->params, params);

        // Each send is awaited before the next begins, which fixes the order on the sender's side:
        // even numbers are events, odd ones stream frames.
        for (int index = 0; index < 40; ++index) {
            if (index % 2 == 0) {
                AppMessage event{removed(index)};
                co_await client->send(std::move(event), net.proxy.record.id, EnvelopeKind::Event, OutgoingOptions::none());
            } else {
                StreamFrame frame = tunnelData(index);
                co_await client->sendStream(std::move(frame), net.proxy.record.id);
            }
        }
        // One request and 40 messages make 41 entries.
        co_await until([&] { return delegate->received().size() == 41; });
        const auto ordered = delegate->received();
        for (int index = 0; index < 40; ++index) {
            // Entry 0 is the request from before, so message 0 is at position 1 and message 39 at
            // position 40.
            const auto& item = ordered[static_cast<std::size_t>(index) + 1];
            if (index % 2 == 0)
                EXPECT_EQ(item.event, removed(index)) << index;
            else
                EXPECT_EQ(item.stream, tunnelData(index)) << index;
            EXPECT_EQ(item.from, net.client.record.id);
        }

        // Many calls at once, each answered with its own parameters.
        std::atomic<int> answered = 0;
        // All 20 calls go over the same pair of hubs at once. An answer handed to the wrong call
        // would carry another index and fail in callAndCheck.
        for (int index = 0; index < 20; ++index)
            asio::co_spawn(executor, callAndCheck(client, net.proxy.record.id, index, answered), rethrowFailure);
        // Also keeps answered alive for as long as a spawned call may still write to it.
        co_await until([&] { return answered == 20; });
        // Each call's time-out ended with the call.
        co_await until([&] { return net.clock->pendingWaits().empty(); });
        co_await client->stop();
        co_await proxy->stop();
    });
}

// Two ways in which a frame from a paired device must have no effect: an answer with the right
// call id from the wrong device, and a second delivery of a request that was already run.
TEST(PeerHub, IgnoresAnswersFromOtherDevicesAndRunsARedeliveredRequestOnce)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto client = net.hub(net.client);
        auto proxy = net.hub(net.proxy);
        auto phone = net.hub(net.phone);
        std::optional<std::string> callId;
        std::atomic<bool> release = false;
        auto proxyDelegate = std::make_shared<RecordingDelegate>([&](const RPCRequest& request, const Device&) {
            return RPCResponse{request.id, JSONValue("from the proxy"), std::nullopt};
        });
        // Keeps the proxy's answer back until release is set, so the call is still open when the
        // phone's answer comes in. The flag stays set afterwards, so the later call is answered at
        // once.
        proxyDelegate->beforeAnswer = [&]() -> asio::awaitable<void> { co_await until([&] { return release.load(); }); };
        auto clientDelegate = std::make_shared<RecordingDelegate>();
        co_await proxy->setDelegate(proxyDelegate);
        co_await client->setDelegate(clientDelegate);
        {
            // The client is paired with both devices, so the phone's envelope is opened like any
            // other. What is left to stop it is the comparison of the sender with the peer that
            // was called.
            auto list = pairingsOf(activePairing(net.proxy.record, net.client.record), activePairing(net.client.record, net.phone.record));
            co_await client->updatePairings(std::move(list));
        }
        {
            auto list = pairingsOf(activePairing(net.proxy.record, net.client.record));
            co_await proxy->updatePairings(std::move(list));
        }
        {
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record));
            co_await phone->updatePairings(std::move(list));
        }
        co_await client->start();
        co_await proxy->start();

        auto receipt = co_await client->enqueueCallRaw(RPCMethod::SessionSync, JSONValue(nullptr), net.proxy.record.id, callTimeout);
        // When enqueueCallRaw returns, the request is already the relay's latest frame, so its
        // place is the last index. It is noted now because later frames are appended behind it.
        const auto requestFrame = net.relay->relayed().size() - 1;
        co_await until([&] { return proxyDelegate->count("request") == 1; });
        // The client's hub chose the id and the test learns it from the request as the proxy
        // received it. This needs the wait above; before it the list may be empty.
        callId = proxyDelegate->received()[0].request->id;

        // Another paired device answers the call in the Proxy's place: the answer is dropped.
        AppMessage forged{RPCResponse{*callId, JSONValue("from the phone"), std::nullopt}};
        co_await phone->send(std::move(forged), net.client.record.id, EnvelopeKind::RPC, OutgoingOptions::none());
        // Sent after the false answer by the same device, and a hub keeps a sender's order. Once
        // this event has reached the delegate, the answer before it has been dealt with, and the
        // pending count below means something.
        AppMessage marker{removed(1)};
        co_await phone->send(std::move(marker), net.client.record.id, EnvelopeKind::Event, OutgoingOptions::none());
        co_await until([&] { return clientDelegate->count("event") == 1; });
        EXPECT_EQ(co_await client->pendingCallCount(), 1u);
        release = true;
        EXPECT_EQ(co_await receipt.value(), JSONValue("from the proxy"));

        // The relay delivers the request again: it is refused before the delegate.
        net.relay->redeliver(requestFrame);
        // Serves as a marker too: it goes out after the redelivered frame, so its answer shows
        // that the frame has been handled. The count of 2 is the first request and this one; a
        // third would be the redelivery.
        const JSONValue after = co_await client->callRaw(RPCMethod::HostInfo, JSONValue(nullptr), net.proxy.record.id, callTimeout);
        EXPECT_EQ(after, JSONValue("from the proxy"));
        EXPECT_EQ(proxyDelegate->count("request"), 2u);
        co_await client->stop();
        co_await proxy->stop();
        co_await phone->stop();
    });
}

// The phone knows the client, but the client doesn't know the phone yet. Its frames must be kept,
// its id announced at intervals, and the frames handed over in order once the pairing comes.
TEST(PeerHub, HoldsEnvelopesOfUnknownSendersUntilTheyArePaired)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto client = net.hub(net.client);
        auto phone = net.hub(net.phone);
        auto delegate = std::make_shared<RecordingDelegate>();
        std::mutex mutex;
        std::vector<double> announced;
        co_await client->setDelegate(delegate);
        // Notes the manual clock's time of each announcement. The handler runs apart from the
        // test's coroutine, hence the lock around the list here and where it is polled.
        co_await client->setUnknownPeerHandler([&](std::string deviceId) -> asio::awaitable<void> {
            EXPECT_EQ(deviceId, net.phone.record.id);
            std::lock_guard lock(mutex);
            announced.push_back(std::chrono::duration<double>(net.clock->now()).count());
            co_return;
        });
        {
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record));
            co_await phone->updatePairings(std::move(list));
        }
        co_await client->start();
        // Draining after each send makes the client take the frame at the present clock time.
        // Without it, a later advance could change the time at which the frame is held.
        auto sendEvent = [&](int index) -> asio::awaitable<void> {
            AppMessage event{removed(index)};
            co_await phone->send(std::move(event), net.client.record.id, EnvelopeKind::Event, OutgoingOptions::none());
            co_await net.drained(net.client, client);
        };

        // Frames come at 0, 3 and 6 seconds. The first is announced, the second falls within the
        // pause after it and stays silent, and the third is announced again, which gives the times
        // 0 and 6.
        co_await sendEvent(0);
        net.clock->advance(seconds(3));
        co_await sendEvent(1);
        net.clock->advance(seconds(3));
        co_await sendEvent(2);
        co_await until([&] {
            std::lock_guard lock(mutex);
            return announced.size() == 2;
        });
        EXPECT_EQ(announced, (std::vector<double>{0, 6}));

        // With the three from before, 33 frames arrive while 32 can be held. Numbers 0 to 31 stay
        // and number 32 is refused, so a full store turns away the newest frame and keeps the
        // oldest.
        for (int index = 3; index < 33; ++index)
            co_await sendEvent(index);
        EXPECT_EQ((co_await client->heldCounts()).frames, 32u); // The 33rd was dropped.

        // The clock goes from 6 to 19 seconds, one short of the age at which the next test expects
        // a frame to be dropped.
        net.clock->advance(seconds(13)); // The first frame is 19 s old.
        {
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record));
            co_await client->updatePairings(std::move(list));
        }
        co_await until([&] { return delegate->count("event") == 32; });
        {
            // The same pairing once more must not hand over the held frames again. Event 100 would
            // then not be the 33rd event and the last in the list.
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record));
            co_await client->updatePairings(std::move(list));
        }
        co_await sendEvent(100);
        co_await until([&] { return delegate->count("event") == 33; });
        const auto received = delegate->received();
        // The released frames come in the order of their arrival, 0 to 31, before anything sent
        // later.
        for (int index = 0; index < 32; ++index)
            EXPECT_EQ(received[static_cast<std::size_t>(index)].event, removed(index));
        EXPECT_EQ(received.back().event, removed(100));
        co_await client->stop();
        co_await phone->stop();
    });
}

// The other side of the limit from the test above: a frame held for 19 seconds is still delivered,
// one held for exactly 20 is not.
TEST(PeerHub, DropsHeldEnvelopesAfterTwentySeconds)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto client = net.hub(net.client);
        auto phone = net.hub(net.phone);
        auto delegate = std::make_shared<RecordingDelegate>();
        co_await client->setDelegate(delegate);
        {
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record));
            co_await phone->updatePairings(std::move(list));
        }
        co_await client->start();
        AppMessage early{removed(1)};
        co_await phone->send(std::move(early), net.client.record.id, EnvelopeKind::Event, OutgoingOptions::none());
        // Makes sure that the frame is held at time 0 before the clock moves; taken later, it
        // would be younger than 20 seconds when the pairing comes.
        co_await net.drained(net.client, client);
        net.clock->advance(seconds(20));
        {
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record));
            co_await client->updatePairings(std::move(list));
        }
        // Shows that the hub delivers again now that the phone is paired, so the missing first
        // event was dropped and isn't merely late.
        AppMessage marker{removed(2)};
        co_await phone->send(std::move(marker), net.client.record.id, EnvelopeKind::Event, OutgoingOptions::none());
        co_await until([&] { return delegate->count("event") == 1; });
        // A count of 1 could also come from the early event. After draining, the marker has been
        // handled too, so a delivered early event would make the list two long.
        co_await net.drained(net.client, client);
        EXPECT_EQ(delegate->received().size(), 1u);
        EXPECT_EQ(delegate->received().back().event, removed(2));
        co_await client->stop();
        co_await phone->stop();
    });
}

// The sender in a header can be any text, so the memory spent on unknown senders must have a
// ceiling. Here 10,000 different senders put one frame each straight into the client's queue,
// about 10 MB of bodies in all.
TEST(PeerHub, ForgedSendersStayWithinTheLimits)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto client = net.hub(net.client);
        std::atomic<int> announced = 0;
        co_await client->setUnknownPeerHandler([&](std::string) -> asio::awaitable<void> {
            ++announced;
            co_return;
        });
        co_await client->start();
        for (int index = 0; index < 10000; ++index) {
            EnvelopeFrame frame;
            frame.header.id = Foundation::newUUIDText();
            frame.header.to = net.client.record.id;
            frame.header.from = "forged-" + std::to_string(index);
            // The body isn't sealed at all. The hub has no key for an unknown sender and so can't
            // tell this from a genuine envelope while it holds it.
            frame.body.assign(1024, 7);
            net.relay->inject(net.client.record.id, AmbrelConnectionEvent{std::move(frame)});
        }
        co_await net.drained(net.client, client);
        const auto counts = co_await client->heldCounts();
        // Reads the ceilings from the defaults instead of repeating their numbers, so the checks
        // follow when a default changes.
        const HeldEnvelopeLimits limits;
        EXPECT_LE(counts.frames, limits.frames);
        EXPECT_LE(counts.senders, limits.senders);
        EXPECT_LE(counts.bytes, limits.bytes);
        EXPECT_LE(counts.announced, limits.announcedSenders);
        // No sender comes twice, so each place in the table of announcements stands for one call
        // of the handler, and the rest of the 10,000 pass without one.
        co_await until([&] { return announced.load() == static_cast<int>(limits.announcedSenders); });

        // Once the pause has passed, the table of announcements empties again.
        net.clock->advance(seconds(6));
        EnvelopeFrame late;
        late.header.id = "late";
        late.header.to = net.client.record.id;
        late.header.from = "forged-late";
        net.relay->inject(net.client.record.id, AmbrelConnectionEvent{std::move(late)});
        co_await net.drained(net.client, client);
        // Just the late sender is in the table. Had the old entries stayed, the count would be
        // higher, or a full table would have no place for a new sender.
        EXPECT_EQ((co_await client->heldCounts()).announced, 1u);
        co_await client->stop();
    });
}

// Sends each text as params and gets it back in the answer, so every size is coded, sealed, opened
// and decoded in both directions. Each size is tried as one repeated letter and as a changing
// text.
TEST(PeerHub, CarriesMessagesOfEverySizeBothWays)
{
    runOnThreads(4, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto client = net.hub(net.client);
        auto proxy = net.hub(net.proxy);
        const auto delegate = std::make_shared<RecordingDelegate>(echoParams());
        co_await proxy->setDelegate(delegate);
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
        // Around the compression threshold, around the most decoded on the hub's strand, and
        // close to the largest a peer may send, compressible or not.
        const std::size_t sizes[] = {0, 1000, 1025, 128 * 1024 - 100, 128 * 1024 + 100, 1024 * 1024, 7 * 1024 * 1024};
        for (const std::size_t size : sizes) {
            for (const bool varied : {false, true}) {
                std::string text(size, 'p');
                if (varied)
                    for (std::size_t index = 0; index < size; ++index)
                        text[index] = static_cast<char>('a' + (index * 7919 + index / 13) % 26);
                const JSONValue params(text);
                const JSONValue result = co_await client->callRaw(RPCMethod::HostInfo, params, net.proxy.record.id, callTimeout);
                // Compares inside EXPECT_TRUE because EXPECT_EQ would print both values on
                // failure, up to 7 MiB each. The size and the kind of text are enough to find the
                // case.
                EXPECT_TRUE(result["params"] == params) << size << (varied ? " varied" : " repeated");
            }
        }
        co_await client->stop();
        co_await proxy->stop();
    });
}

// The hub decodes large payloads on a thread of its own, which ends with the hub.
TEST(PeerHub, LeavesNoThreadBehindOnceReleased)
{
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
    };
    const auto before = threads();
    runOnThreads(2, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto client = net.hub(net.client);
        auto proxy = net.hub(net.proxy);
        const auto delegate = std::make_shared<RecordingDelegate>(echoParams());
        co_await proxy->setDelegate(delegate);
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
        const JSONValue params(std::string(512 * 1024, 'p'));
        const JSONValue result = co_await client->callRaw(RPCMethod::HostInfo, params, net.proxy.record.id, callTimeout);
        EXPECT_TRUE(result["params"] == params);
        co_await client->stop();
        co_await proxy->stop();
    });
    EXPECT_EQ(threads(), before);
}

// A small frame that grows to 60 MiB must not reach the delegate, and must not keep the hub from
// serving another device in the meantime.
TEST(PeerHub, RefusesACompressionBombWhileAnsweringOtherPeers)
{
    // 60 MiB of JSON in about 60 KB on the wire: it passes the inflation limit.
    const std::string json = R"({"req":{"id":"bomb","method":"proxy.request","params":")" + std::string(60 * 1024 * 1024, 'a')
        + R"("},"t":"req"})";
    // Compressed once, before any hub exists, and used for all 20 frames; what differs between
    // them is the envelope id they are sealed under.
    auto deflated = Platform::deflateRaw(Foundation::textBytes(json));
    ASSERT_TRUE(deflated);
    ASSERT_LT(deflated->size(), 100u * 1024);
    Foundation::Bytes bomb{1};
    bomb.insert(bomb.end(), deflated->begin(), deflated->end());

    runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto proxy = net.hub(net.proxy);
        auto phone = net.hub(net.phone);
        auto delegate = std::make_shared<RecordingDelegate>(echoParams());
        co_await proxy->setDelegate(delegate);
        {
            // The proxy is paired with the client as well, so the client's frames come from a
            // known sender and open with the right key. The refusal therefore has to come from the
            // decoding of the content.
            auto list = pairingsOf(activePairing(net.proxy.record, net.client.record), activePairing(net.proxy.record, net.phone.record));
            co_await proxy->updatePairings(std::move(list));
        }
        {
            auto list = pairingsOf(activePairing(net.proxy.record, net.phone.record));
            co_await phone->updatePairings(std::move(list));
        }
        co_await proxy->start();
        co_await phone->start();

        // The client's bombs, sealed as its hub would, arrive between the phone's calls.
        const AmbrelProtocol::PairChannel attacker(
            net.client.identity, net.client.record.id, net.proxy.record.id, net.proxy.record.agreementKey);
        std::atomic<int> answered = 0;
        for (int index = 0; index < 20; ++index) {
            EnvelopeFrame frame;
            frame.header.id = Foundation::newUUIDText();
            frame.header.to = net.proxy.record.id;
            frame.header.from = net.client.record.id;
            frame.header.kind = EnvelopeKind::RPC;
            // The id and the kind go into the sealing, so both must have their final values in the
            // header first; the receiver opens the body with what the header says.
            frame.body = attacker.seal(bomb, frame.header.id, EnvelopeKind::RPC);
            net.relay->inject(net.proxy.record.id, AmbrelConnectionEvent{std::move(frame)});
            // One oversized frame goes in ahead of each call, so the phone's requests have to get
            // through while the proxy is busy with the client's frames.
            asio::co_spawn(executor, callAndCheck(phone, net.proxy.record.id, index, answered), rethrowFailure);
        }
        co_await until([&] { return answered == 20; });
        // The phone's answers don't show that the last oversized frame was handled. Draining the
        // proxy's queue comes before the check that nothing from the client got through.
        co_await net.drained(net.proxy, proxy);
        for (const auto& item : delegate->received())
            EXPECT_EQ(item.from, net.phone.record.id);
        EXPECT_EQ(delegate->count("request"), 20u);
        co_await proxy->stop();
        co_await phone->stop();
    });
}

// Each case begins with two open calls, one to silent and one to quiet, neither of which ever
// answers. One action then ends the first call, and the case states the error its caller sees and
// whether the second call lives on.
TEST(PeerHubCalls, EndWithTheHubsErrors)
{
    // otherPeerStillWaits separates what concerns one peer from what concerns the whole
    // connection: true leaves the call to quiet pending, false means that the action ended both.
    struct Case {
        const char* name;
        std::function<asio::awaitable<void>(PeerNetwork&, PeerHub&)> action;
        const char* message;
        bool otherPeerStillWaits;
    };
    using AmbrelClient::ConnectionState;
    const Case cases[] = {
        {"no answer",
            [](PeerNetwork& net, PeerHub&) -> asio::awaitable<void> { co_await net.clock->advanceWhenPending(seconds(30)); },
            "The Mac didn't answer in time", true},
        {"disconnected",
            [](PeerNetwork& net, PeerHub&) -> asio::awaitable<void> {
                // Losing the connection ends all open calls at once, whatever time they have left.
                // The Waiting state in the next case has the same effect and gives the same
                // message.
                net.relay->inject(net.client.record.id, AmbrelConnectionEvent{ConnectionState{ConnectionState::Disconnected{}}});
                co_return;
            },
            "Connection lost", false},
        {"waiting",
            [](PeerNetwork& net, PeerHub&) -> asio::awaitable<void> {
                net.relay->inject(net.client.record.id, AmbrelConnectionEvent{ConnectionState{ConnectionState::Waiting{2}}});
                co_return;
            },
            "Connection lost", false},
        {"stopped", [](PeerNetwork&, PeerHub& hub) -> asio::awaitable<void> { co_await hub.stop(); }, "Connection closed", false},
        {"calls cancelled",
            [](PeerNetwork& net, PeerHub& hub) -> asio::awaitable<void> { co_await hub.cancelCalls(net.silent.record.id); },
            "Proxy connection closed.", true},
        {"pairing removed",
            [](PeerNetwork& net, PeerHub& hub) -> asio::awaitable<void> {
                {
                    // The new list replaces the old one. It names quiet alone, so silent is no
                    // longer paired and its call ends, while the call to quiet goes on.
                    auto list = pairingsOf(activePairing(net.quiet.record, net.client.record));
                    co_await hub.updatePairings(std::move(list));
                }
            },
            "Proxy connection closed.", true},
        {"peer offline",
            [](PeerNetwork& net, PeerHub&) -> asio::awaitable<void> {
                // Silent counts as online in its pairing, so this frame is a change from online to
                // offline.
                ControlFrame presence{ControlFrame::Presence{net.silent.record.id, false, std::nullopt}};
                net.relay->inject(net.client.record.id, AmbrelConnectionEvent{presence});
                co_return;
            },
            "Proxy connection closed.", true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case has its own network, so neither the clock's position nor a stopped hub carries
        // over to the next.
        runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
            PeerNetwork net(executor);
            auto client = net.hub(net.client);
            {
                auto list = pairingsOf(activePairing(net.silent.record, net.client.record), activePairing(net.quiet.record, net.client.record));
                co_await client->updatePairings(std::move(list));
            }
            co_await client->start();
            std::optional<std::string> failure;
            // Spawned because the call doesn't return until it ends, and the action that ends it
            // is still to come. Its error is kept as text in failure, which the test polls.
            asio::co_spawn(executor,
                [&]() -> asio::awaitable<void> {
                    failure = co_await failureOf(
                        client->callRaw(RPCMethod::SessionSync, JSONValue(nullptr), net.silent.record.id, Seconds(30)));
                },
                rethrowFailure);
            // Runs 60 seconds where the call above has 30, so in the first case the advance of 30
            // seconds ends that one alone.
            auto other = co_await client->enqueueCallRaw(RPCMethod::HostInfo, JSONValue(nullptr), net.quiet.record.id, Seconds(60));
            // The relay records frames even for devices that never joined it. With both requests
            // on it, both calls are open, and the action can't come too early for one of them.
            co_await until([&] { return net.relay->relayed().size() == 2; });
            co_await testCase.action(net, *client);
            co_await until([&] { return failure.has_value(); });
            EXPECT_EQ(*failure, testCase.message);
            EXPECT_EQ(co_await client->pendingCallCount(), testCase.otherPeerStillWaits ? 1u : 0u);
            co_await client->stop();
            // The second call must have failed by now in all cases, through the action or through
            // the stop. Its receipt is first awaited here, so it has to keep an error that came
            // earlier.
            EXPECT_NE(co_await failureOf(other.value()), "no failure");
        });
    }
}

// The calls are made in an order that differs from that of their deadlines, so a hub that kept to
// the order of calling would end the wrong one first.
TEST(PeerHubCalls, TimeOutInTheOrderOfTheirDeadlines)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto client = net.hub(net.client);
        {
            auto list = pairingsOf(activePairing(net.silent.record, net.client.record));
            co_await client->updatePairings(std::move(list));
        }
        std::vector<PeerRPCReceipt> receipts;
        // The deadlines lie at 60, 20 and 40 seconds, for receipts 0, 1 and 2.
        for (const int timeout : {60, 20, 40})
            receipts.push_back(co_await client->enqueueCallRaw(
                RPCMethod::HostInfo, JSONValue(timeout), net.silent.record.id, Seconds(timeout)));
        // Each deadline is 20 seconds after the one before; the timer waits for one at a time.
        const std::pair<std::size_t, std::size_t> endings[] = {{1, 2}, {2, 1}, {0, 0}};
        for (const auto& [index, left] : endings) {
            co_await net.clock->advanceWhenPending(seconds(20));
            EXPECT_EQ(co_await failureOf(receipts[index].value()), "The Mac didn't answer in time");
            EXPECT_EQ(co_await client->pendingCallCount(), left);
        }
        // With the last call gone the hub must not leave a timer behind.
        co_await until([&] { return net.clock->pendingWaits().empty(); });
        co_await client->stop();
    });
}

// The proxy's delegate picks its answer by method: a result of the wrong shape, an error, or
// neither. The second half covers calls that fail before they ever reach a peer.
TEST(PeerHubCalls, PassOnThePeersAnswerOrRefuseIt)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto client = net.hub(net.client);
        auto proxy = net.hub(net.proxy);
        const RPCErrorInfo notFound{RPCErrorInfo::Code::NotFound, "No such session"};
        auto delegate = std::make_shared<RecordingDelegate>([&](const RPCRequest& request, const Device&) {
            if (request.method == RPCMethod::SessionSync)
                return RPCResponse{request.id, JSONValue::object({{"unexpected", 1}}), std::nullopt};
            if (request.method == RPCMethod::SessionCancel)
                return RPCResponse{request.id, std::nullopt, notFound};
            return RPCResponse{request.id, std::nullopt, std::nullopt};
        });
        co_await proxy->setDelegate(delegate);
        const auto pairing = activePairing(net.proxy.record, net.client.record);
        {
            auto list = pairingsOf(pairing);
            co_await client->updatePairings(std::move(list));
        }
        {
            auto list = pairingsOf(pairing);
            co_await proxy->updatePairings(std::move(list));
        }
        co_await client->start();
        co_await proxy->start();

        try {
            AmbrelProtocol::SessionSyncParams params{"session-1", 0};
            std::string proxyId = net.proxy.record.id;
            // The typed call decodes the result into SessionSyncResult. The object with just
            // "unexpected" doesn't fit, and the caller gets this as an RPCErrorInfo that names the
            // method, not as a decoding exception.
            co_await client->call<AmbrelProtocol::SessionSyncResult>(
                RPCMethod::SessionSync, std::move(params), std::move(proxyId), callTimeout);
            ADD_FAILURE() << "The ill-fitting result was taken";
        } catch (const RPCErrorInfo& error) {
            EXPECT_EQ(error.code, RPCErrorInfo::Code::InternalError);
            EXPECT_TRUE(error.message.starts_with("Bad response for session.sync: ")) << error.message;
        }
        try {
            co_await client->callRaw(RPCMethod::SessionCancel, JSONValue(nullptr), net.proxy.record.id, callTimeout);
            ADD_FAILURE() << "The peer's error was not thrown";
        } catch (const RPCErrorInfo& error) {
            // The peer's error arrives unchanged, with both code and message, so callers can act
            // on the code as if the error had arisen here.
            EXPECT_EQ(error, notFound);
        }
        // A response with neither result nor error counts as success with a null result.
        EXPECT_EQ(co_await client->callRaw(RPCMethod::HostInfo, JSONValue(1), net.proxy.record.id, callTimeout), JSONValue(nullptr));

        const std::string stranger = "stranger";
        EXPECT_EQ(co_await failureOf(client->callRaw(RPCMethod::HostInfo, JSONValue(nullptr), stranger, callTimeout)),
            "Not paired with this device");
        // With enqueueCallRaw the refusal comes from awaiting the call itself; no receipt is
        // handed out for an unpaired device.
        EXPECT_EQ(co_await failureOf(client->enqueueCallRaw(RPCMethod::HostInfo, JSONValue(nullptr), stranger, callTimeout)),
            "Not paired with this device");
        net.relay->refuseSends(true);
        EXPECT_EQ(co_await failureOf(client->callRaw(RPCMethod::HostInfo, JSONValue(nullptr), net.proxy.record.id, callTimeout)),
            "Can't reach the server");
        // A call whose send was refused must be taken out of the table again, or it would sit
        // there until its time-out.
        EXPECT_EQ(co_await client->pendingCallCount(), 0u);
        co_await client->stop();
        co_await proxy->stop();
    });
}

// The one who awaits a receipt owns the call's end: when that wait is cancelled, the hub must
// forget the call and its timer and not wait out the 30 seconds.
TEST(PeerHubCalls, CancellingTheReceiptsWaiterEndsTheCall)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto client = net.hub(net.client);
        {
            auto list = pairingsOf(activePairing(net.silent.record, net.client.record));
            co_await client->updatePairings(std::move(list));
        }
        auto receipt = co_await client->enqueueCallRaw(RPCMethod::HostInfo, JSONValue(nullptr), net.silent.record.id, callTimeout);
        EXPECT_EQ(co_await client->pendingCallCount(), 1u);
        asio::cancellation_signal cancel;
        std::optional<std::string> failure;
        // The slot ties the signal to this one coroutine. failureOf turns the exception of the
        // cancelled wait into text; the test checks that there was a failure and leaves its
        // wording open.
        asio::co_spawn(executor, failureOf(receipt.value()),
            asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, std::string message) { failure = message; }));
        // Real time, not the manual clock: the spawned coroutine needs a moment to reach its wait,
        // so that the signal meets a wait in progress.
        co_await pauseFor(std::chrono::milliseconds(5));
        // Coroutines started with co_spawn react to terminal cancellation by default and ignore
        // the weaker kinds.
        cancel.emit(asio::cancellation_type::terminal);
        co_await until([&] { return failure.has_value(); });
        EXPECT_NE(*failure, "no failure");
        co_await until([&] { return net.clock->pendingWaits().empty(); });
        EXPECT_EQ(co_await client->pendingCallCount(), 0u);
        co_await client->stop();
    });
}

// No hub runs for the phone. The frames are read from the relay's record and opened with a channel
// built for the phone's end, which shows what a receiver would find in them.
TEST(PeerHub, WritesEachHeaderAsAskedAndSealsTheAlertForThePeer)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto client = net.hub(net.client);
        {
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record));
            co_await client->updatePairings(std::move(list));
        }
        OutgoingOptions pushed;
        pushed.store = true;
        pushed.ttl = 600;
        pushed.push = OutgoingOptions::Push{AmbrelProtocol::PushHint::Category::Approval,
            AmbrelProtocol::AlertContent{"Approve?", "Run the tests", "s-1", "p-1", std::nullopt, std::nullopt}, "c-1", "t-1"};
        AppMessage first{removed(1)};
        co_await client->send(std::move(first), net.phone.record.id, EnvelopeKind::Event, pushed);
        AppMessage second{removed(2)};
        co_await client->send(std::move(second), net.phone.record.id, EnvelopeKind::Event, OutgoingOptions::none());
        StreamFrame third = tunnelData(3);
        co_await client->sendStream(std::move(third), net.phone.record.id);
        const std::string pending = "pending-phone";
        StreamFrame fourth = tunnelData(4);
        // The id belongs to no pairing, so there is no key to seal with. The send fails and leaves
        // nothing on the relay, which is why three frames are expected below and not four.
        EXPECT_EQ(co_await failureOf(client->sendStream(std::move(fourth), pending)), "Not paired with this device");

        const auto frames = net.relay->relayed();
        EXPECT_EQ(frames.size(), 3u);
        if (frames.size() != 3)
            throw std::runtime_error("Frames are missing");
        const AmbrelProtocol::PairChannel phoneSide(
            net.phone.identity, net.phone.record.id, net.client.record.id, net.client.record.agreementKey);
        const auto& header = frames[0].header;
        EXPECT_EQ(header.store, std::optional<bool>(true));
        EXPECT_EQ(header.ttl, std::optional<std::int64_t>(600));
        EXPECT_EQ(header.kind, EnvelopeKind::Event);
        EXPECT_FALSE(header.ack.has_value());
        EXPECT_EQ(header.push->category, AmbrelProtocol::PushHint::Category::Approval);
        EXPECT_EQ(header.push->collapseId, std::optional<std::string>("c-1"));
        // The alert is sealed apart from the body, but under the same envelope id, so it opens
        // with the id from the header and must equal what the caller passed in.
        EXPECT_EQ(AmbrelProtocol::PayloadCodec::openAlert(header.push->sealed, phoneSide, header.id), pushed.push->alert);
        for (const auto& frame : {frames[1], frames[2]}) {
            // An optional counts as true once it holds a value, even false, so this checks that
            // the fields are absent and not just switched off.
            EXPECT_FALSE(frame.header.store || frame.header.ttl || frame.header.push || frame.header.ack);
            EXPECT_TRUE(Foundation::isUUIDText(frame.header.id));
        }
        EXPECT_EQ(frames[2].header.kind, EnvelopeKind::Stream);
        for (const auto& frame : frames)
            EXPECT_EQ(std::count_if(frame.header.id.begin(), frame.header.id.end(), [](char c) { return std::isupper(c); }), 0);
        EXPECT_NE(frames[0].header.id, frames[1].header.id);
        // Opening takes the frame's own id and the kind Stream, the same values the hub must have
        // sealed with; others would not open the body.
        const auto opened = AmbrelProtocol::PayloadCodec::decode(phoneSide.open(frames[2].body, frames[2].header.id, EnvelopeKind::Stream));
        EXPECT_EQ(std::get<StreamFrame>(opened), tunnelData(3));
        co_await client->stop();
    });
}

// A handler that looks up a device because of a presence frame must find the new state. The test
// does this from inside the handler, so the hub also has to answer a question while it is waiting
// for that handler.
TEST(PeerHub, TheControlHandlerSeesPresenceAfterTheHubAppliedIt)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto client = net.hub(net.client);
        {
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record));
            co_await client->updatePairings(std::move(list));
        }
        std::vector<std::string> seen;
        co_await client->setControlHandler([&](AmbrelConnectionEvent event) -> asio::awaitable<void> {
            if (const auto* control = std::get_if<ControlFrame>(&event.value)) {
                // std::get throws on any other control frame; the test injects presence frames
                // alone.
                const auto& presence = std::get<ControlFrame::Presence>(control->value);
                const auto device = co_await client->peer(presence.deviceId);
                seen.push_back(std::string("presence ") + (device && device->online ? "online" : "offline"));
            } else {
                seen.push_back("state");
            }
        });
        co_await client->start();
        // The second start must change nothing. A second reader of the events would upset the list
        // of three entries expected below.
        co_await client->start();
        net.relay->inject(net.client.record.id, AmbrelConnectionEvent{ConnectionState{ConnectionState::Connecting{}}});
        // The phone's record starts as online, so "presence offline" can come only from this frame
        // having been applied before the handler ran.
        ControlFrame offline{ControlFrame::Presence{net.phone.record.id, false, Foundation::Date{5}}};
        net.relay->inject(net.client.record.id, AmbrelConnectionEvent{offline});
        net.relay->inject(net.client.record.id, AmbrelConnectionEvent{ConnectionState{ConnectionState::Connected{}}});
        co_await until([&] { return seen.size() == 3; });
        EXPECT_EQ(seen, (std::vector<std::string>{"state", "presence offline", "state"}));
        const auto phone = co_await client->peer(net.phone.record.id);
        EXPECT_EQ(phone->lastSeenAt, std::optional<Foundation::Date>(Foundation::Date{5}));
        co_await client->stop();
    });
}

// Reads the receivers from the relay's record, so no receiving hub is needed and the client can
// broadcast without being started.
TEST(PeerHub, BroadcastsToOnlinePeersThatTheFilterAccepts)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        PeerNetwork net(executor);
        auto client = net.hub(net.client);
        TestDevice offline{"offline-phone", "Offline", DeviceKind::IOS, std::nullopt, false};
        {
            // The client is the Mac in two of the pairings and the joined device in the one with
            // the proxy. A broadcast has to find the other device in either place.
            auto list = pairingsOf(activePairing(net.client.record, net.phone.record),
                activePairing(net.proxy.record, net.client.record), activePairing(net.client.record, offline.record));
            co_await client->updatePairings(std::move(list));
        }
        HostEvent toAll = removed(1);
        co_await client->broadcast(std::move(toAll), EnvelopeKind::Event);
        HostEvent toPhones = removed(2);
        // The offline phone passes this filter as well, so its absence from the targets shows that
        // being online is required in addition to the filter.
        std::function<bool(const Device&)> phonesOnly = [](const Device& device) { return device.kind == DeviceKind::IOS; };
        co_await client->broadcast(std::move(toPhones), EnvelopeKind::Event, std::move(phonesOnly));
        std::vector<std::string> targets;
        for (const auto& frame : net.relay->relayed())
            targets.push_back(frame.header.to);
        // The order of receivers within one broadcast is left open, so the two of the first are
        // sorted: "phone" before "proxy-mac". The third entry belongs to the second broadcast and
        // stays where it is.
        std::sort(targets.begin(), targets.begin() + 2);
        EXPECT_EQ(targets, (std::vector<std::string>{"phone", "proxy-mac", "phone"}));
        const auto peers = co_await client->peers();
        // Unlike a broadcast, the list of peers includes the offline device. By name the order is
        // Offline, Phone, Proxy.
        EXPECT_EQ(peers.size(), 3u);
        EXPECT_TRUE(std::is_sorted(peers.begin(), peers.end(), [](const Device& a, const Device& b) { return a.name < b.name; }));
        co_await client->stop();
    });
}

} // namespace PeerHubTests
