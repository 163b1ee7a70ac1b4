/*
 * Exercises how the routing admits peer requests and keeps track of who they are for. On a Client,
 * a paired phone's request goes to the local dispatcher or to the gateway, depending on the mode.
 * On a Proxy, an envelope from a Client Mac is unwrapped, its origin is recorded under a principal
 * identifier, and the inner request is dispatched as that principal. Detaching, a lost Client and
 * a rebuilt relay then change or remove those records, and stream frames are handed to the
 * matching service. The model's log, dispatched list and gateways map, along with proxyOrigins,
 * are the evidence the tests read.
 */
#include "Ambrel/Proxy/ProxyRouting.hpp"

#include "Ambrel/Proxy/RoutingHarness.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/ProxyRequestParams.hpp"
#include "AsyncTestSupport.hpp"
#include "Foundation/UUIDText.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ProxyRoutingTests {

using namespace RoutingHarness;
using Ambrel::Host::ClientExecutionMode;
using Ambrel::Proxy::ProxyRouting;
using AmbrelProtocol::MacRole;
using AmbrelProtocol::StreamFrame;
using Code = RPCErrorInfo::Code;
using Model = FakeRoutingModel;
using Routing = ProxyRouting;

// Expiry times are built from this value and the routing reads the same one, so a lifetime of 60
// gives exactly 1,000,060 and the boundary cases cannot drift with real time.
const Foundation::Date now{1'000'000};

ProxyRouting::WallClock fixedClock()
{
    return [] { return now; };
}

// The Client's identifier is part of the result, so the same phone reached through two Clients
// counts as two separate principals.
std::string principal(const std::string& client, const std::string& origin)
{
    return "via:" + client + ":" + origin;
}

// A "proxy.request" for `origin` that wraps `inner`, expiring `lifetime` seconds from now.
RPCRequest forwarded(std::string origin, RPCRequest inner = makeRequest("inner", RPCMethod::HostInfo),
    double lifetime = 60, std::string name = "Phone")
{
    // A negative lifetime yields an envelope that has already expired: -1 gives 999,999 against a
    // clock of 1,000,000.
    AmbrelProtocol::ProxyRequestParams params{
        std::move(origin), std::move(name), std::move(inner), Foundation::Date{now.secondsSince1970 + lifetime}};
    // The outer id differs from the default inner id, so a test can tell which of the two requests
    // an answer belongs to.
    return RPCRequest{"outer", RPCMethod::ProxyRequest, AmbrelProtocol::wire(params)};
}

// Carries just the origin. The Client part of the principal comes from the Mac that sends the
// request, so a Client can only name origins of its own.
RPCRequest detach(std::string origin)
{
    return RPCRequest{"outer", RPCMethod::ProxyDetach, Foundation::JSONValue::object({{"origin", std::move(origin)}})};
}

// Runs the routing over a fresh fake model of the role and mode on a context of three threads.
template <typename Body>
void withRouting(MacRole role, std::optional<ClientExecutionMode> mode, Body body)
{
    // With several threads running the context, touching the model or routing is meant to go
    // through onMain, as receive does.
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        FakeRoutingModel model(executor, role, mode);
        // The default phone is paired from the start, so a Client test that expects a refusal has
        // to use another device or break something else.
        model.paired = {phoneDevice()};
        // The routing refers to the model, so it is declared second and destroyed first. Both live
        // in this coroutine until the body has finished, which lets the body take them by
        // reference.
        ProxyRouting routing(model.main, model, fixedClock());
        co_await body(model, routing);
    });
}

// The request and device are taken by value, so temporaries passed by a caller stay valid while
// the work is moved to the model's main executor and awaited.
asio::awaitable<RPCResponse> receive(FakeRoutingModel& model, ProxyRouting& routing, RPCRequest request, Device from)
{
    co_return co_await model.onMain(routing.receivePeerRequest(std::move(request), std::move(from)));
}

// A refusal must be free of side effects: besides the exact error, each row checks that nothing
// was dispatched, forwarded, logged or recorded.
TEST(ProxyRoutingAdmission, RefusesByRoleModeAndSenderWithoutCallingAnyService)
{
    struct Case {
        const char* name;
        MacRole role;
        std::optional<ClientExecutionMode> mode;
        // Set on the model before the request. Both switching rows would otherwise be acceptable
        // requests, so the flag alone causes their refusal.
        bool switching;
        Device from;
        RPCRequest request;
        Code code;
        std::string message;
    };
    const std::string switching = "Ambrel is switching modes. Start a new request after it restarts.";
    const std::string onlyPhones = "Only paired phones may use this Client.";
    const std::string throughClient = "Phones must connect through a Client Mac, not directly to Proxy.";
    // One message covers four causes: an expiry too far ahead, one in the past, a nested
    // forwarding method, and a name that is too long. The rows are told apart by name, not by the
    // answer.
    const std::string expiredOrNested = "The proxy request expired or nested forwarding was attempted.";
    const RPCRequest hostInfo = makeRequest("r", RPCMethod::HostInfo);
    // The limits are probed from just outside: 126 seconds and 257 bytes fail here, while 125 and
    // 256 are accepted in a later test. The sender rows show that a Proxy wants a Mac whose role
    // is explicitly Client; a missing role is refused just like the Proxy role.
    const Case cases[] = {
        {"switching on a Client", MacRole::Client, ClientExecutionMode::Proxy, true, phoneDevice(), hostInfo,
         Code::Unavailable, switching},
        {"switching on a Proxy", MacRole::Proxy, std::nullopt, true, clientMac(), forwarded(phone), Code::Unavailable,
         switching},
        {"a Mac on a Client", MacRole::Client, ClientExecutionMode::Local, false, clientMac(), hostInfo, Code::Forbidden,
         onlyPhones},
        {"an unpaired phone", MacRole::Client, ClientExecutionMode::Local, false, phoneDevice(strangerPhone), hostInfo,
         Code::Forbidden, onlyPhones},
        {"no mode chosen", MacRole::Client, std::nullopt, false, phoneDevice(), hostInfo, Code::Unavailable,
         "Choose Local Agents or Proxy on the Client Mac first."},
        {"a phone on a Proxy", MacRole::Proxy, std::nullopt, false, phoneDevice(), forwarded(phone), Code::Forbidden,
         throughClient},
        {"a Proxy-role Mac", MacRole::Proxy, std::nullopt, false,
         makeDevice(clientB, DeviceKind::Mac, MacRole::Proxy), forwarded(phone), Code::Forbidden, throughClient},
        {"a role-less Mac", MacRole::Proxy, std::nullopt, false, makeDevice(clientB, DeviceKind::Mac),
         forwarded(phone), Code::Forbidden, throughClient},
        {"a direct host.info", MacRole::Proxy, std::nullopt, false, clientMac(), hostInfo, Code::Forbidden,
         "Proxy only accepts requests forwarded by a Client Mac."},
        {"expiring 126 s ahead", MacRole::Proxy, std::nullopt, false, clientMac(),
         forwarded(phone, makeRequest("i", RPCMethod::HostInfo), 126), Code::Invalid, expiredOrNested},
        {"expired 1 s ago", MacRole::Proxy, std::nullopt, false, clientMac(),
         forwarded(phone, makeRequest("i", RPCMethod::HostInfo), -1), Code::Invalid, expiredOrNested},
        {"an inner proxy.detach", MacRole::Proxy, std::nullopt, false, clientMac(),
         forwarded(phone, makeRequest("i", RPCMethod::ProxyDetach, R"({"origin":"mac-ui"})")), Code::Invalid,
         expiredOrNested},
        {"a 257-byte name", MacRole::Proxy, std::nullopt, false, clientMac(),
         forwarded(phone, makeRequest("i", RPCMethod::HostInfo), 60, std::string(257, 'n')), Code::Invalid,
         expiredOrNested},
        {"a bad origin", MacRole::Proxy, std::nullopt, false, clientMac(), forwarded("../phone"), Code::Invalid,
         "Invalid proxy origin identifier."},
        {"a bad detach origin", MacRole::Proxy, std::nullopt, false, clientMac(), detach("phone"), Code::Invalid,
         "Invalid proxy origin identifier."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        withRouting(row.role, row.mode, [&](Model& model, Routing& routing) -> asio::awaitable<void> {
            // A gateway is present even in rows that should not use one, so an empty call list
            // proves restraint and not a missing gateway.
            auto gateway = std::make_shared<ScriptedGateway>();
            model.proxyGateway = gateway;
            model.switching = row.switching;
            const RPCResponse answer = co_await receive(model, routing, row.request, row.from);
            // The whole response is compared, so a result alongside the error would fail too. A
            // refused envelope is answered under its outer id, since the inner request was never
            // run.
            EXPECT_EQ(answer, (RPCResponse{row.request.id, std::nullopt, RPCErrorInfo(row.code, row.message)}));
            EXPECT_TRUE(model.dispatched.empty());
            EXPECT_TRUE(gateway->calls().empty());
            EXPECT_TRUE(model.log.calls().empty());
            // A refused origin leaves no record behind, so failed attempts do not use up any of
            // the Client's 32 places.
            EXPECT_TRUE(routing.proxyOrigins().empty());
            EXPECT_TRUE(model.gateways.get().empty());
        });
    }
}

// The same phone is served in both modes, and exactly one of the two routes is taken: the
// dispatcher for local agents, the gateway for Proxy mode.
TEST(ProxyRoutingAdmission, ServesAPairedPhoneLocallyOrThroughTheProxy)
{
    withRouting(MacRole::Client, ClientExecutionMode::Local, [](Model& model, Routing& routing) -> asio::awaitable<void> {
        const RPCResponse answer = co_await receive(model, routing, makeRequest("r", RPCMethod::HostInfo), phoneDevice());
        EXPECT_EQ(answer.result, Foundation::JSONValue::object({{"served", true}}));
        EXPECT_EQ(model.dispatched.size(), 1u);
        // Served locally, the phone reaches the dispatcher as itself, without a principal
        // identifier.
        EXPECT_EQ(model.dispatched.at(0).second, phoneDevice());
    });
    withRouting(MacRole::Client, ClientExecutionMode::Proxy, [](Model& model, Routing& routing) -> asio::awaitable<void> {
        auto gateway = std::make_shared<ScriptedGateway>();
        model.proxyGateway = gateway;
        const RPCResponse answer = co_await receive(model, routing, makeRequest("r", RPCMethod::UsageGet), phoneDevice());
        EXPECT_EQ(answer.result, Foundation::JSONValue::object({{"ok", true}}));
        // The phone's own identifier and name travel as the origin, which is what the Proxy later
        // builds the principal from.
        EXPECT_EQ(gateway->summary(), std::vector<std::string>{"usage.get " + std::string(phone) + " Phone 120"});
        EXPECT_TRUE(model.dispatched.empty());
    });
}

TEST(ProxyRoutingAdmission, ServesAForwardedRequestUnderItsPrincipalAtTheLimits)
{
    withRouting(MacRole::Proxy, std::nullopt, [](Model& model, Routing& routing) -> asio::awaitable<void> {
        // 125 s ahead and a 256-byte name are the largest accepted.
        const std::string name(256, 'n');
        // The expiry is 1,000,125 against a clock of 1,000,000, so the comparison has to include
        // the limit itself.
        const RPCRequest atTheLimits = forwarded(phone, makeRequest("inner", RPCMethod::HostInfo), 125, name);
        const RPCResponse answer = co_await receive(model, routing, atTheLimits, clientMac());
        EXPECT_EQ(answer.id, "outer");
        EXPECT_FALSE(answer.error);
        // The inner answer is packed as the result of the outer one and keeps its own id. If the
        // result were absent, the decoder would get a null value instead of an empty optional
        // being read.
        const auto inner = AmbrelProtocol::wireDecode<RPCResponse>(answer.result.value_or(nullptr));
        EXPECT_EQ(inner, (RPCResponse{"inner", Foundation::JSONValue::object({{"served", true}}), std::nullopt}));

        const std::string id = principal(clientA, phone);
        // The dispatched device is the Client Mac with three fields replaced: the principal as its
        // id, the forwarded name, and the iOS kind because the origin is a phone.
        Device expected = clientMac();
        expected.id = id;
        expected.name = name;
        expected.kind = DeviceKind::IOS;
        EXPECT_EQ(model.dispatched.at(0).first, makeRequest("inner", RPCMethod::HostInfo));
        EXPECT_EQ(model.dispatched.at(0).second, expected);
        EXPECT_EQ(expected.macRole, MacRole::Client); // The Client's other fields are kept.
        EXPECT_EQ(routing.proxyOrigins().at(id), expected);
        // Maps the principal back to the Client that carries it, so traffic for the phone can be
        // sent to the right Mac.
        EXPECT_EQ(model.gateways.get(), (std::map<std::string, std::string>{{id, clientA}}));
    });
}

// The limit counts records, not live connections, so detaching an origin does not make room for a
// new one.
TEST(ProxyRoutingOrigins, LimitsEachClientTo32OriginsOnlineOrDetached)
{
    withRouting(MacRole::Proxy, std::nullopt, [](Model& model, Routing& routing) -> asio::awaitable<void> {
        // The fixed "mac-ui" name counts like any other origin, leaving 31 generated identifiers
        // to reach 32.
        std::vector<std::string> origins{"mac-ui"};
        while (origins.size() < 32)
            origins.push_back(Foundation::newUUIDText());
        for (const auto& origin : origins)
            EXPECT_FALSE((co_await receive(model, routing, forwarded(origin), clientMac())).error);
        // Four origins go offline here. Were they no longer counted, only 28 would remain and the
        // extra origin below would be let in.
        for (std::size_t index = 0; index < 4; ++index)
            EXPECT_FALSE((co_await receive(model, routing, detach(origins[index]), clientMac())).error);

        const std::string extra = Foundation::newUUIDText();
        EXPECT_EQ((co_await receive(model, routing, forwarded(extra), clientMac())).error,
            RPCErrorInfo(Code::Forbidden, "Each Client Mac can forward at most 32 origins."));
        EXPECT_FALSE(routing.proxyOrigins().contains(principal(clientA, extra)));
        EXPECT_FALSE(model.gateways.get().contains(principal(clientA, extra)));

        // Origins already recorded stay welcome at the full limit, including the four detached
        // ones, because they need no new place.
        for (const auto& origin : origins)
            EXPECT_FALSE((co_await receive(model, routing, forwarded(origin), clientMac())).error) << origin;
        // Another Client has its own allowance: 32 records for the first and one for the second
        // make 33.
        EXPECT_FALSE((co_await receive(model, routing, forwarded(phone), clientMac(clientB))).error);
        EXPECT_EQ(routing.proxyOrigins().size(), 33u);

        // Rebuilding the relay drops the records of all Clients, so the count starts again from
        // zero and the origin refused earlier now gets in.
        routing.relayRebuilt();
        EXPECT_TRUE(routing.proxyOrigins().empty());
        EXPECT_FALSE((co_await receive(model, routing, forwarded(extra), clientMac())).error);
    });
}

// An outer error would mean that forwarding itself failed. A failure of the inner request is still
// a delivered answer, so it must arrive inside the result with its code and message intact.
TEST(ProxyRoutingOrigins, AnswersAFailedInnerRequestInsideASuccessfulOuterOne)
{
    withRouting(MacRole::Proxy, std::nullopt, [](Model& model, Routing& routing) -> asio::awaitable<void> {
        const RPCErrorInfo refused{Code::NotFound, "Session not found"};
        // The captured error lives in the lambda object and not in the coroutine's frame, so the
        // lambda must outlive the call; keeping it in the model's dispatcher ensures that.
        model.dispatcher = [refused](RPCRequest request, Device) -> asio::awaitable<RPCResponse> {
            co_return RPCResponse{request.id, std::nullopt, refused};
        };
        const RPCResponse answer = co_await receive(model, routing, forwarded(phone), clientMac());
        EXPECT_FALSE(answer.error);
        EXPECT_EQ(AmbrelProtocol::wireDecode<RPCResponse>(answer.result.value_or(nullptr)),
            (RPCResponse{"inner", std::nullopt, refused}));
    });
}

// Detaching is tried on an unknown origin, on a known one holding the lease, and then undone by a
// new request.
TEST(ProxyRoutingOrigins, DetachEndsWhatTheOriginHeldAndMarksItOffline)
{
    withRouting(MacRole::Proxy, std::nullopt, [](Model& model, Routing& routing) -> asio::awaitable<void> {
        const std::string id = principal(clientA, phone);
        const Foundation::JSONValue empty = Foundation::JSONValue::object({});

        // Never recorded: everything it might hold ends, and no record appears.
        model.lease.holder = principal(clientA, "mac-ui");
        EXPECT_EQ((co_await receive(model, routing, detach(phone), clientMac())).result, empty);
        EXPECT_TRUE(routing.proxyOrigins().empty());
        // The lease belongs to another origin of the same Client, so it must stay, and the log
        // below accordingly has no "lease.release" entry.
        EXPECT_EQ(model.lease.holder, principal(clientA, "mac-ui"));
        EXPECT_EQ(model.log.calls(),
            (std::vector<std::string>{"desktop.closeLink " + id, "screen.stopStreams", "tunnels.closeTunnels " + id}));

        co_await receive(model, routing, forwarded(phone), clientMac());
        // Clearing the log after the forwarded request leaves only what the detach does.
        model.log.clear();
        model.lease.holder = id;
        EXPECT_EQ((co_await receive(model, routing, detach(phone), clientMac())).result, empty);
        // The lease is released first, ahead of the desktop link, the screen streams and the
        // tunnels.
        EXPECT_EQ(model.log.calls(), (std::vector<std::string>{"lease.release " + id, "desktop.closeLink " + id,
                                         "screen.stopStreams", "tunnels.closeTunnels " + id}));
        // The record is marked offline rather than erased, and its gateway entry stays as well.
        // That is what keeps a detached origin counted towards the limit.
        EXPECT_FALSE(routing.proxyOrigins().at(id).online);
        EXPECT_EQ(model.gateways.get().at(id), clientA);

        // No separate attach call exists in this exchange: the next forwarded request is enough to
        // bring the origin back online.
        co_await receive(model, routing, forwarded(phone), clientMac());
        EXPECT_TRUE(routing.proxyOrigins().at(id).online);
    });
}

// Losing a Client goes further than a detach: its origins are cleaned up and then their records
// are removed, while those of other Clients stay.
TEST(ProxyRoutingOrigins, AClientGoingOfflineEndsOnlyItsOwnOriginsEachAfterItsTunnels)
{
    withRouting(MacRole::Proxy, std::nullopt, [](Model& model, Routing& routing) -> asio::awaitable<void> {
        // The second Client forwards the same phone, so matching on the origin alone would wrongly
        // end its principal too.
        for (const auto& [client, origin] : std::vector<std::pair<std::string, std::string>>{
                 {clientA, phone}, {clientA, "mac-ui"}, {clientB, phone}})
            co_await receive(model, routing, forwarded(origin), clientMac(client));
        model.lease.holder = principal(clientA, "mac-ui");
        std::vector<std::string> stillRecorded;
        // Runs at the moment tunnels are closed and notes whether the record still exists. A
        // record erased before this step would be missing from the list checked below.
        model.tunnelService->onCloseTunnels = [&](const std::string& peer) {
            if (routing.proxyOrigins().contains(peer))
                stillRecorded.push_back(peer);
        };
        model.log.clear();

        co_await model.onMain(routing.proxyPeerDisconnected(clientA));
        const std::string ui = principal(clientA, "mac-ui");
        const std::string phoneOfA = principal(clientA, phone);
        // The origins go in the order of their principal identifiers.
        EXPECT_EQ(model.log.calls(), (std::vector<std::string>{"desktop.closeLink " + phoneOfA, "screen.stopStreams",
                                         "tunnels.closeTunnels " + phoneOfA, "lease.release " + ui, "desktop.closeLink " + ui,
                                         "screen.stopStreams", "tunnels.closeTunnels " + ui}));
        // Both principals were still recorded while their tunnels closed, which pins down the
        // order: close first, forget afterwards.
        EXPECT_EQ(stillRecorded, (std::vector<std::string>{phoneOfA, ui}));
        std::vector<std::string> left;
        for (const auto& entry : routing.proxyOrigins())
            left.push_back(entry.first);
        EXPECT_EQ(left, std::vector<std::string>{principal(clientB, phone)});
        // The gateway map has to shrink together with the records, or it would keep pointing at a
        // Client that has gone.
        EXPECT_EQ(model.gateways.get(), (std::map<std::string, std::string>{{principal(clientB, phone), clientB}}));
    });
}

// The frame's type picks the service, and for a keyframe request the requester's policy decides as
// well. Frames with no local receiver are dropped without an error.
TEST(ProxyRoutingLocalStream, HandsFramesToTheServiceThatHoldsThem)
{
    withRouting(MacRole::Proxy, std::nullopt, [](Model& model, Routing& routing) -> asio::awaitable<void> {
        const std::string desktopBound = principal(clientA, phone);
        const std::string plain = principal(clientA, "mac-ui");
        Ambrel::Host::DevicePolicy bound;
        bound.desktopVM = Ambrel::Host::GuestDesktopBinding::make("vm-1");
        // The policy is stored under the full principal identifier, so the desktop binding applies
        // to this phone through this Client and not to "mac-ui" through the same one.
        model.config.policies[desktopBound] = bound;
        // Frame and requester are taken by value and moved on, so the awaitable does not depend on
        // the caller's frame, which the loop below reuses.
        auto deliver = [&](StreamFrame frame, std::string requester) {
            return model.onMain(routing.deliverLocalStream(std::move(frame), std::move(requester)));
        };

        const StreamFrame keyframe{StreamFrame::KeyframeRequest{7}};
        co_await deliver(keyframe, desktopBound);
        // A requester bound to a desktop has its request sent there with the stream number and
        // identifier; the same frame from the unbound requester goes to the screen service
        // instead.
        EXPECT_EQ(model.log.calls(), std::vector<std::string>{"desktop.requestKeyframe 7 " + desktopBound});
        model.log.clear();
        // Frames built outside the awaited calls: g++ 12 mishandles brace lists inside them.
        const std::vector<StreamFrame> frames{keyframe, StreamFrame{StreamFrame::TunnelData{3, Foundation::Bytes{1, 2, 3}}},
            StreamFrame{StreamFrame::TunnelEnd{3}}, StreamFrame{StreamFrame::VideoFrame{7, true, 0, Foundation::Bytes{1}}},
            StreamFrame{StreamFrame::Proxy{"mac-ui", Foundation::Bytes{0x11, 0, 0, 0, 3}}},
            StreamFrame{StreamFrame::SyncData{4, 49152, Foundation::Bytes{1}}}};
        // The sync frame comes last in this pass, while no store is set, so it must vanish
        // quietly.
        for (const auto& frame : frames)
            co_await deliver(frame, plain);
        // Without a project sync store the sync data has nowhere to go.
        model.projectSyncStore = std::make_shared<DispatchHarness::RecordingProjectSync>(
            co_await asio::this_coro::executor, model.log);
        // The same sync frame is sent again now that a store exists, so the single
        // "sync.receiveSyncData" entry comes from this second delivery.
        co_await deliver(frames.back(), plain);
        // Seven deliveries leave four entries. The video frame, the nested proxy frame and the
        // first sync frame are absent, and tunnel data is written before the tunnel's end.
        EXPECT_EQ(model.log.calls(),
            (std::vector<std::string>{"screen.requestKeyframe", "tunnels.write " + plain + " 3 3",
                "tunnels.end " + plain + " 3", "sync.receiveSyncData " + plain + " 49152"}));
    });
}

} // namespace ProxyRoutingTests
