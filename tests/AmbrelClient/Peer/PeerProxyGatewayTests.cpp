/*
 * Checks how a gateway on a client hub forwards requests, input and stream frames to the one Proxy
 * chosen with select(), over an in-memory network of paired devices. A setup object builds both
 * hubs, their pairings and a recording delegate that plays the Proxy; its start() must finish
 * before the gateway is used, and stop() ends both hubs. The tests then follow a call outward, by
 * its wrapped parameters and expiry, and back, by the id and error inside the answer. The last two
 * change the upstream while a call is under way, before and after its answer has reached the
 * client hub.
 */
#include "AmbrelClient/Peer/PeerProxyGateway.hpp"

#include "AmbrelClient/Peer/PeerHubTestSupport.hpp"
#include "AmbrelProtocol/ProxyRequestParams.hpp"
#include "AsyncTestSupport.hpp"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace PeerProxyGatewayTests {

using namespace AmbrelClient;
using namespace TestSupport;
using AmbrelProtocol::ProxyRequestParams;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::RPCResponse;
using AmbrelProtocol::StreamFrame;
using Foundation::JSONValue;
using Seconds = std::chrono::duration<double>;

namespace {

// The gateway's clock stands still at this value, so expiry times can be compared exactly: a
// timeout of 30 gives 1030.
const Foundation::Date now{1000};
const RPCErrorInfo refused{RPCErrorInfo::Code::Forbidden, "Not allowed here"};

// How the Proxy answers a forwarded request.
enum class Reply { Done, WrongId, Refused };

// A Client Mac with its gateway, paired with Macs of both roles, a phone and an offline Proxy.
struct GatewaySetup {
    // Only the network exists after construction. The hubs, the delegate and the gateway are null
    // until start() has run.
    explicit GatewaySetup(asio::any_io_executor executor)
        : net(executor)
    {
    }

    asio::awaitable<void> start()
    {
        client = net.hub(net.client);
        proxy = net.hub(net.proxy);
        // The handler captures this setup and reads the reply mode anew for each request, so a
        // test can change the mode between calls. The setup must outlive the hubs' use of the
        // delegate.
        delegate = std::make_shared<RecordingDelegate>([this](const RPCRequest& request, const Device&) {
            // A detach carries no wrapped request, so it is answered before the parameters are
            // decoded as one.
            if (request.method == RPCMethod::ProxyDetach)
                return RPCResponse{request.id, JSONValue(nullptr), std::nullopt};
            const auto forwarded = AmbrelProtocol::wireDecode<ProxyRequestParams>(request.params);
            // Two ids are in play: the outer one ties the answer to the hub's call, the inner one
            // to the forwarded request. Only the inner id is falsified, so the hub's call still
            // completes and the mismatch is left for the gateway to find.
            const std::string innerId = reply == Reply::WrongId ? "another" : forwarded.request.id;
            const RPCResponse inner = reply == Reply::Refused ? RPCResponse{innerId, std::nullopt, refused}
                                                              : RPCResponse{innerId, JSONValue("done"), std::nullopt};
            // Even a refusal travels as the result of a successful outer response; the outer error
            // stays empty.
            return RPCResponse{request.id, AmbrelProtocol::wire(inner), std::nullopt};
        });
        co_await proxy->setDelegate(delegate);
        {
            // The list mixes usable upstreams with paired devices that must not serve as one, so a
            // refusal in the tests cannot be put down to a missing pairing.
            auto list = pairingsOf(activePairing(net.proxy.record, net.client.record),
                activePairing(net.silent.record, net.client.record), activePairing(net.otherClient.record, net.client.record),
                activePairing(net.client.record, net.phone.record), activePairing(net.offline.record, net.client.record));
            co_await client->updatePairings(std::move(list));
        }
        {
            auto list = pairingsOf(activePairing(net.proxy.record, net.client.record));
            co_await proxy->updatePairings(std::move(list));
        }
        co_await client->start();
        co_await proxy->start();
        // The gateway works on the client hub, which has its pairings and is started by now.
        gateway = PeerProxyGateway::make(net.executor, client, [] { return now; });
    }

    asio::awaitable<void> stop()
    {
        co_await client->stop();
        co_await proxy->stop();
    }

    // The parameters of the forwarded requests the Proxy received, oldest first.
    std::vector<ProxyRequestParams> forwarded() const
    {
        // Stream frames and detach requests are skipped, since their contents would not decode as
        // forwarded requests.
        std::vector<ProxyRequestParams> list;
        for (const auto& item : delegate->received())
            if (item.request && item.request->method == RPCMethod::ProxyRequest)
                list.push_back(AmbrelProtocol::wireDecode<ProxyRequestParams>(item.request->params));
        return list;
    }

    // Declared before the hubs, the network is destroyed after the setup has released its pointers
    // to them.
    struct Devices : PeerNetwork {
        using PeerNetwork::PeerNetwork;
        TestDevice otherClient{"other-client", "Other Client", DeviceKind::Mac, AmbrelProtocol::MacRole::Client};
        TestDevice offline{"offline-proxy", "Offline", DeviceKind::Mac, AmbrelProtocol::MacRole::Proxy, false};
    } net;
    std::shared_ptr<PeerHub> client;
    std::shared_ptr<PeerHub> proxy;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<PeerProxyGateway> gateway;
    // Atomic because the test writes it while a handler may read it on another thread.
    std::atomic<Reply> reply = Reply::Done;
};

// Equal arguments give equal requests, which lets a test compare what arrived with a freshly built
// one.
RPCRequest syncRequest(std::string id = "inner-1")
{
    return RPCRequest{std::move(id), RPCMethod::SessionSync, JSONValue::object({{"sessionId", "s"}, {"afterRev", 0}})};
}

// The work starts only when the result is awaited, so the gateway behind the reference must live
// until then. The default timeout lies above the cap of 120 seconds that the expiry test expects
// for this request.
asio::awaitable<RPCResponse> forward(PeerProxyGateway& gateway, RPCRequest request, double timeout = 300)
{
    co_return co_await gateway.call(std::move(request), "mac-ui", "This Mac", Seconds(timeout));
}

} // namespace

TEST(PeerProxyGateway, RefusesWhenNoProxyIsConnected)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        GatewaySetup setup(executor);
        co_await setup.start();
        const char* notConnected = "Remote Proxy is not connected. Local execution is disabled.";
        // In turn: no choice, a paired Mac in the Client role, a phone, a Proxy that is offline,
        // and an id with no pairing. select() takes each without an error; the failure comes when
        // the upstream is used.
        const std::optional<std::string> upstreams[] = {
            std::nullopt, "other-client", "phone", "offline-proxy", "unknown-device"};
        for (const auto& upstream : upstreams) {
            SCOPED_TRACE(upstream.value_or("none"));
            co_await setup.gateway->select(upstream);
            EXPECT_EQ(co_await failureOf(forward(*setup.gateway, syncRequest())), notConnected);
            StreamFrame frame{StreamFrame::KeyframeRequest{1}};
            EXPECT_EQ(co_await failureOf(setup.gateway->stream(std::move(frame), "mac-ui")), notConnected);
        }
        // The refusal leaves no call behind in the hub. The paired and connected Proxy received
        // nothing either, so the gateway does not fall back to it when the chosen upstream is
        // unusable.
        EXPECT_EQ(co_await setup.client->pendingCallCount(), 0u);
        EXPECT_TRUE(setup.delegate->received().empty());
        co_await setup.stop();
    });
}

TEST(PeerProxyGateway, ForwardsWithTheOriginAndACappedExpiry)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        GatewaySetup setup(executor);
        co_await setup.start();
        co_await setup.gateway->select(std::string("proxy-mac"));

        const RPCResponse answer = co_await forward(*setup.gateway, syncRequest(), 300);
        // The caller gets the inner response with its own request id, not the outer one.
        EXPECT_EQ(answer, (RPCResponse{"inner-1", JSONValue("done"), std::nullopt}));
        RPCRequest input{"inner-2", RPCMethod::ScreenInput, JSONValue::object({})};
        co_await forward(*setup.gateway, std::move(input), 300);
        co_await forward(*setup.gateway, syncRequest("inner-3"), 30);
        const auto forwarded = setup.forwarded();
        EXPECT_EQ(forwarded.size(), 3u);
        // EXPECT_EQ does not end the test, and the ASSERT macros use a plain return, which a
        // coroutine does not allow. The throw keeps the indexing below within bounds.
        if (forwarded.size() != 3)
            throw std::runtime_error("Not every request was forwarded");
        EXPECT_EQ(forwarded[0].origin, "mac-ui");
        EXPECT_EQ(forwarded[0].name, "This Mac");
        EXPECT_EQ(forwarded[0].request, syncRequest());
        // The requested 300 seconds are cut to 120: 1000 + 120 = 1120.
        EXPECT_EQ(forwarded[0].expiresAt.secondsSince1970, 1120);
        // Screen input has a tighter cap of 2 seconds, so the same 300 gives 1002.
        EXPECT_EQ(forwarded[1].expiresAt.secondsSince1970, 1002);
        // A timeout below the cap is kept: 1000 + 30.
        EXPECT_EQ(forwarded[2].expiresAt.secondsSince1970, 1030);

        // An error from the Proxy comes back inside the answer.
        setup.reply = Reply::Refused;
        EXPECT_EQ((co_await forward(*setup.gateway, syncRequest())).error, refused);
        setup.reply = Reply::WrongId;
        EXPECT_EQ(co_await failureOf(forward(*setup.gateway, syncRequest())), "Proxy response does not match the request.");

        // Selecting the same upstream again keeps the generation: nothing fails.
        co_await setup.gateway->select(std::string("proxy-mac"));
        // With the wrong id still in force the next call would fail for that reason and say
        // nothing about the repeated selection.
        setup.reply = Reply::Done;
        EXPECT_EQ((co_await forward(*setup.gateway, syncRequest())).result, JSONValue("done"));
        co_await setup.stop();
    });
}

TEST(PeerProxyGateway, QueuesInputStreamsFramesAndDetaches)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        GatewaySetup setup(executor);
        co_await setup.start();
        co_await setup.gateway->detach("phone"); // No upstream: nothing happens.
        co_await setup.gateway->select(std::string("proxy-mac"));

        AmbrelProtocol::ScreenInputParams input;
        input.streamId = 3;
        // Awaiting enqueueInput() yields a receipt, and the Proxy's verdict comes from its wait().
        // The first wait must end before the reply mode changes, or the first input could be
        // refused as well.
        auto accepted = co_await setup.gateway->enqueueInput(input, "phone", "Phone");
        co_await accepted.wait();
        setup.reply = Reply::Refused;
        auto refusedInput = co_await setup.gateway->enqueueInput(input, "phone", "Phone");
        // Here a refusal is thrown with the Proxy's message, whereas call() returns it in the
        // response.
        EXPECT_EQ(co_await failureOf(refusedInput.wait()), refused.message);
        const auto forwarded = setup.forwarded();
        EXPECT_EQ(forwarded.back().request.method, RPCMethod::ScreenInput);
        EXPECT_EQ(forwarded.back().expiresAt.secondsSince1970, 1002);

        StreamFrame inner{StreamFrame::KeyframeRequest{9}};
        co_await setup.gateway->stream(inner, "phone");
        // A frame has no answer to await, so the test polls for its arrival. This also ensures
        // that the search below finds an entry.
        co_await until([&] { return setup.delegate->count("stream") == 1; });
        const auto received = setup.delegate->received();
        const auto stream = std::find_if(received.begin(), received.end(), [](const auto& item) { return item.stream.has_value(); });
        // The frame arrives encoded inside a Proxy frame that names its origin.
        EXPECT_EQ(stream->stream, (StreamFrame{StreamFrame::Proxy{"phone", inner.encoded()}}));
        StreamFrame nested{StreamFrame::Proxy{"phone", inner.encoded()}};
        EXPECT_EQ(co_await failureOf(setup.gateway->stream(std::move(nested), "phone")), "Nested forwarding is not allowed.");

        co_await setup.gateway->detach("phone");
        // Reading the last entry at once relies on detach() returning only after the Proxy has
        // received the request.
        const auto last = setup.delegate->received().back();
        EXPECT_EQ(last.request->method, RPCMethod::ProxyDetach);
        EXPECT_EQ(last.request->params, JSONValue::object({{"origin", "phone"}}));
        co_await setup.stop();
    });
}

TEST(PeerProxyGateway, ASwitchOfUpstreamFailsTheCallsInFlight)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        GatewaySetup setup(executor);
        co_await setup.start();
        // The silent Proxy never answers, so the call waits until the switch.
        co_await setup.gateway->select(std::string("silent-mac"));
        std::optional<std::string> failure;
        // The call runs in a coroutine of its own, since awaiting it here would keep the test from
        // reaching the switch.
        asio::co_spawn(executor,
            [&]() -> asio::awaitable<void> { failure = co_await failureOf(forward(*setup.gateway, syncRequest())); },
            rethrowFailure);
        // One relayed message means the request has left, so the switch meets a call that is
        // really in flight.
        co_await until([&] { return setup.net.relay->relayed().size() == 1; });
        co_await setup.gateway->select(std::string("proxy-mac"));
        co_await until([&] { return failure.has_value(); });
        EXPECT_EQ(*failure, "Proxy connection closed.");
        co_await setup.stop();
    });
}

// The answer completes the hub's call while the gateway's strand is held; the switch runs
// before the gateway looks at the answer.
TEST(PeerProxyGateway, AnAnswerCheckedAfterASwitchIsRefused)
{
    // One thread is held by the sleeping job below; the others must carry the answer and the test
    // meanwhile.
    runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        GatewaySetup setup(executor);
        co_await setup.start();
        co_await setup.gateway->select(std::string("proxy-mac"));
        std::atomic<bool> answered = false;
        std::atomic<bool> switched = false;
        setup.delegate->beforeAnswer = [&]() -> asio::awaitable<void> {
            // The job occupies the gateway's strand, so the gateway cannot resume with the answer
            // until the job ends.
            asio::post(setup.gateway->strand(), [&] {
                while (!answered)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Runs at once, on the strand this job holds.
                asio::co_spawn(setup.gateway->strand(), setup.gateway->select(std::string("silent-mac")),
                    [&](std::exception_ptr) { switched = true; });
            });
            co_return;
        };
        std::optional<std::string> failure;
        asio::co_spawn(executor,
            [&]() -> asio::awaitable<void> { failure = co_await failureOf(forward(*setup.gateway, syncRequest())); },
            rethrowFailure);
        co_await until([&] { return setup.delegate->count("request") == 1; });
        co_await until([&] { return setup.net.relay->relayed().size() == 2; }); // The answer left.
        // Zero pending calls means the client hub has finished with the answer. Releasing the
        // strand earlier could let the switch meet an open call, which fails with "Proxy
        // connection closed." as in the test above.
        while (co_await setup.client->pendingCallCount() != 0)
            co_await pauseFor(std::chrono::milliseconds(1));
        answered = true;
        // Both flags are awaited because the handlers write to locals of this coroutine, which
        // must not end before them.
        co_await until([&] { return failure.has_value() && switched.load(); });
        EXPECT_EQ(*failure, "Proxy connection changed.");
        co_await setup.stop();
    });
}

} // namespace PeerProxyGatewayTests
