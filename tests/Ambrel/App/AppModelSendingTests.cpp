/*
 * Checks how a model sends events and stream frames through its peer hub, and what becomes of them
 * when there is no hub or no model. Traffic for a phone behind a Client Mac is wrapped and goes to
 * that Mac, while traffic for a directly paired phone goes out unwrapped; the rig's relay and its
 * two receiving ends record both. AppModelLink is tested as the path by which services call into
 * the model, first with the model present and then after its release. The last test looks up
 * session groups in a config snapshot and needs no model.
 */
#include "Ambrel/App/AppModelWiring.hpp"

#include "Ambrel/App/AppModelTestAccess.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"
#include "ModelRelayRig.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

namespace AppModelSendingTests {

using namespace ModelHarness;
using AmbrelClient::OutgoingOptions;
using AmbrelProtocol::EnvelopeKind;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::StreamFrame;
using ModelRelayRig::Rig;

namespace {

// Asks for storage, a lifetime of 600 and a push, so that a test can follow these options to
// wherever they end up. The strings c-1 and t-1 are checked again after the transfer.
OutgoingOptions pushedOptions()
{
    OutgoingOptions options;
    options.store = true;
    options.ttl = 600;
    options.push = OutgoingOptions::Push{AmbrelProtocol::PushHint::Category::Approval,
        AmbrelProtocol::AlertContent{"Approve?", "Run the tests", "s-1", "p-1", std::nullopt, std::nullopt}, "c-1", "t-1"};
    return options;
}

HostEvent removedEvent()
{
    return HostEvent{HostEvent::SessionRemoved{"s-1"}};
}

StreamFrame tunnelFrame()
{
    return StreamFrame{StreamFrame::TunnelData{7, Foundation::Bytes{1, 2, 3, 4}}};
}

// The failure of the work as "<code> <message>"; "none" when it succeeded.
asio::awaitable<std::string> rpcFailureOf(asio::awaitable<void> work)
{
    // Catches RPCErrorInfo alone; any other exception travels on and fails the test. The awaitable
    // is moved because it cannot be copied.
    try {
        co_await std::move(work);
    } catch (const AmbrelProtocol::RPCErrorInfo& error) {
        co_return AmbrelProtocol::toWire(error.code) + " " + error.message;
    }
    co_return "none";
}

} // namespace

// Sends three items one after another: an event to the origin, the same event to the phone, and a
// frame to the origin. The relay must show them in that order, two for the Client Mac and one for
// the phone.
TEST(AppModelSending, WrapsTrafficForAnOriginAndSendsAPhonesAsItIs)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt);
        AppModel& model = *fixture.model;
        Rig rig(executor);
        co_await fixture.onMain(rig.start(model));
        // Joins the Client Mac and the phone into one id. The Mac is where the traffic is sent,
        // and the phone is what the wrapper names as origin.
        const std::string origin = AmbrelProtocol::ProxyPrincipal::id(RoutingHarness::clientA, RoutingHarness::phone);

        // Named: g++ 12 may destroy a temporary of a co_await expression twice.
        auto toOrigin = model.sendEvent(removedEvent(), origin, pushedOptions());
        co_await fixture.onMain(std::move(toOrigin));
        auto toPhone = model.sendEvent(removedEvent(), RoutingHarness::phone, pushedOptions());
        co_await fixture.onMain(std::move(toPhone));
        auto frameToOrigin = model.sendStreamFrame(tunnelFrame(), origin);
        co_await fixture.onMain(std::move(frameToOrigin));
        // Sending finishes before delivery does, so the test waits until both ends have received
        // their share.
        co_await TestSupport::until([&] { return rig.atClient->received().size() >= 2 && !rig.atPhone->received().empty(); });

        const auto frames = rig.net.relay->relayed();
        EXPECT_EQ(frames.size(), 3u);
        // The checks below index the vector. ASSERT macros contain a plain return, which a
        // coroutine does not allow, so the test throws instead.
        if (frames.size() != 3)
            throw std::runtime_error("Frames are missing");
        // To the gateway: an event, stored as asked, without a push of its own.
        EXPECT_EQ(frames[0].header.to, RoutingHarness::clientA);
        EXPECT_EQ(frames[0].header.kind, EnvelopeKind::Event);
        EXPECT_EQ(frames[0].header.store, std::optional<bool>(true));
        EXPECT_EQ(frames[0].header.ttl, std::optional<std::int64_t>(600));
        // The push is not lost: it travels inside the wrapped event as its notification, which is
        // compared further down.
        EXPECT_FALSE(frames[0].header.push.has_value());
        // To the phone: an alert with the push.
        EXPECT_EQ(frames[1].header.to, RoutingHarness::phone);
        EXPECT_EQ(frames[1].header.kind, EnvelopeKind::Alert);
        EXPECT_EQ(frames[1].header.push->collapseId, std::optional<std::string>("c-1"));

        const auto atClient = rig.atClient->received();
        EXPECT_EQ(atClient.size(), 2u);
        if (atClient.size() != 2)
            throw std::runtime_error("The Client Mac missed traffic");
        // std::get throws if the event is not a ProxyEvent, so an unwrapped event ends the test
        // here.
        const auto& wrapped = std::get<HostEvent::ProxyEvent>(atClient[0].event->value);
        EXPECT_EQ(wrapped.origin, RoutingHarness::phone);
        // The payload is the original event in encoded form, and decoding it must give back an
        // equal one.
        EXPECT_EQ(AmbrelProtocol::wireDecode<HostEvent>(wrapped.payload), removedEvent());
        // Built from the same options as the event: category, alert, c-1 and t-1 all have to
        // arrive unchanged.
        const AmbrelProtocol::ProxyNotification expected{AmbrelProtocol::PushHint::Category::Approval,
            pushedOptions().push->alert, std::string("c-1"), std::string("t-1")};
        EXPECT_EQ(wrapped.notification, expected);
        // The frame travels as the exact bytes of the one handed over.
        EXPECT_EQ(atClient[1].stream,
            StreamFrame(StreamFrame{StreamFrame::Proxy{RoutingHarness::phone, tunnelFrame().encoded()}}));
        const auto atPhone = rig.atPhone->received();
        EXPECT_EQ(atPhone.size(), 1u);
        if (!atPhone.empty()) {
            EXPECT_EQ(atPhone[0].event, removedEvent());
        }
        co_await rig.stop();
        co_await fixture.shutDownSessions();
    });
}

TEST(AppModelSending, WithoutAHubFramesFailOfflineAndEventsAreDropped)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt);
        AppModel& model = *fixture.model;
        Rig rig(executor);
        co_await fixture.onMain(rig.start(model));
        // Cleared after the rig has started, so the peers are still on the relay and an empty
        // record below means that the model sent nothing.
        Ambrel::App::AppModelTestAccess::relay(model).hub = nullptr;
        const std::string origin = AmbrelProtocol::ProxyPrincipal::id(RoutingHarness::clientA, RoutingHarness::phone);
        // Tries the wrapped and the direct route, which must behave alike without a hub.
        for (const std::string& target : {origin, std::string(RoutingHarness::phone)}) {
            auto frame = fixture.onMain(model.sendStreamFrame(tunnelFrame(), target));
            EXPECT_EQ(co_await rpcFailureOf(std::move(frame)), "unavailable offline");
            // An event is dropped without an error even though its options ask for storage; the
            // caller is not told.
            auto event = fixture.onMain(model.sendEvent(removedEvent(), target, pushedOptions()));
            EXPECT_EQ(co_await rpcFailureOf(std::move(event)), "none");
        }
        EXPECT_TRUE(rig.net.relay->relayed().empty());
        co_await rig.stop();
        co_await fixture.shutDownSessions();
    });
}

// Goes through the link twice with no hub set. While the model exists, a frame fails with
// "unavailable offline"; after the model is released the same call gives "none", which tells a
// missing model apart from a missing hub.
TEST(AppModelSending, TheServicesCallbacksReachTheModelOnlyWhileItExists)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt);
        Ambrel::App::AppModelLink link;
        link.attach(fixture.model);
        // No hub: the frame's failure reaches the calling service; an ending is best effort.
        auto frame = rpcFailureOf(link.sendFrame(RoutingHarness::phone, tunnelFrame()));
        EXPECT_EQ(co_await std::move(frame), "unavailable offline");
        auto stopped = rpcFailureOf(link.streamStopped(RoutingHarness::phone, 3, "Stopped"));
        EXPECT_EQ(co_await std::move(stopped), "none");
        auto closed = rpcFailureOf(link.tunnelClosed(RoutingHarness::phone, 4, std::nullopt));
        EXPECT_EQ(co_await std::move(closed), "none");
        co_await fixture.shutDownSessions();

        // Gives up the fixture's pointer after the sessions are shut down. The link must not keep
        // the model alive itself, or the next call would still fail offline.
        fixture.model.reset();
        auto lateFrame = rpcFailureOf(link.sendFrame(RoutingHarness::phone, tunnelFrame()));
        EXPECT_EQ(co_await std::move(lateFrame), "none");
        AmbrelProtocol::ScheduledTask task;
        task.projectId = "p";
        task.agentId = "claude";
        task.prompt = "Nightly";
        auto firing = link.fireScheduledTask(std::move(task));
        // With no model left to run the task, the link returns an empty result instead of
        // throwing.
        EXPECT_EQ(co_await std::move(firing), std::nullopt);
    });
}

// s-1 maps to the existing g-1. s-2 maps to a group that is not in the list, and s-3 has no
// mapping at all; both give nullopt, so a leftover mapping never yields the id of a missing group.
TEST(AppModelSending, TheGroupResolverKnowsOnlyGroupsThatExist)
{
    Ambrel::Host::HostConfig config;
    config.groups = {Ambrel::Host::SessionGroup{}};
    config.groups[0].id = "g-1";
    config.sessionGroups = {{"s-1", "g-1"}, {"s-2", "gone"}};
    const Ambrel::Host::HostConfigSnapshot snapshot(config);
    EXPECT_EQ(AppModel::sessionGroupID(snapshot, "s-1"), std::optional<std::string>("g-1"));
    EXPECT_EQ(AppModel::sessionGroupID(snapshot, "s-2"), std::nullopt);
    EXPECT_EQ(AppModel::sessionGroupID(snapshot, "s-3"), std::nullopt);
}

} // namespace AppModelSendingTests
