/*
 * Drives the routing of a Mac that leans on a remote Proxy, using a fake model and a scripted
 * gateway from the harness. Most cases build a fresh rig with withLink, bend the model, run one
 * routing coroutine through onMain, and then compare the model's fields with the calls the gateway
 * and hub recorded. The tests cover refreshing the Proxy's picture, choosing the upstream, and
 * handling a lost peer. They share a pattern: old values are planted first, so that "kept",
 * "replaced" and "cleared" can be told apart afterwards.
 */
#include "Ambrel/Proxy/ProxyRouting.hpp"

#include "Ambrel/Proxy/RoutingHarness.hpp"
#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "AsyncTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ProxyRoutingLinkTests {

using namespace RoutingHarness;
using Ambrel::Host::ClientExecutionMode;
using Ambrel::Proxy::ProxyRouting;
using AmbrelClient::Pairing;
using AmbrelClient::PairingStatus;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::MacRole;
using Code = RPCErrorInfo::Code;

// The two names in loadingAgentSettings are what produce "load claude" and "load codex" in the
// refresh test, so changing them means changing that test's expected log.
AmbrelProtocol::HostInfo proxyHost()
{
    AmbrelProtocol::HostInfo host;
    host.deviceName = "Proxy";
    host.loadingAgentSettings = std::vector<std::string>{"claude", "codex"};
    return host;
}

// Fields other than the id and project stay at their defaults, so two summaries built from the
// same id compare equal after a trip through the wire format.
AmbrelProtocol::SessionSummary summary(std::string id, std::string project = "p1")
{
    AmbrelProtocol::SessionSummary session;
    session.id = std::move(id);
    session.projectId = std::move(project);
    return session;
}

// A single plan carries the marker name; a report whose plans are empty therefore means the usage
// was cleared, not merely left alone.
AmbrelProtocol::UsageReport usageWith(std::string agent)
{
    AmbrelProtocol::UsageReport report;
    report.plans.resize(1);
    report.plans[0].agentId = std::move(agent);
    return report;
}

// The Proxy's answers: its host record, one session and a failing usage request.
RPCResponse proxyAnswer(const RPCRequest& request)
{
    // A method without a case of its own gets the Unavailable error, which is how "usage.get"
    // comes to fail while the other two requests succeed.
    switch (request.method) {
    case RPCMethod::HostInfo:
        return RPCResponse{request.id, AmbrelProtocol::wire(proxyHost()), std::nullopt};
    case RPCMethod::SessionsList:
        return RPCResponse{request.id, AmbrelProtocol::wire(AmbrelProtocol::SessionsListResult{{summary("s1")}}), std::nullopt};
    default:
        return RPCResponse{request.id, std::nullopt, RPCErrorInfo(Code::Unavailable, "No usage")};
    }
}

// A failed usage request must neither undo the parts that succeeded nor surface as an error: the
// host record and list are replaced, the old usage stays, and lastError ends up empty.
TEST(ProxyRoutingLink, RefreshStoresTheTrustedProxysPictureAndKeepsUsageThatFailed)
{
    struct Case {
        bool refreshAgentCatalog;
        Foundation::JSONValue hostParams;
        std::vector<std::string> follow;
    };
    // The flag changes two things together: the "*" parameter sent with "host.info", and whether
    // settings loads follow. With false the host record still names two loading agents, yet "sync
    // s1" is the sole follow-up.
    const Case cases[] = {
        {true, Foundation::JSONValue::object({{"refreshAgentCatalog", "*"}}), {"load claude", "load codex", "sync s1"}},
        {false, Foundation::JSONValue::object({}), {"sync s1"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.refreshAgentCatalog);
        withLink(ClientExecutionMode::Proxy, [&](LinkRig& rig) -> asio::awaitable<void> {
            // The gateway's answer depends on the request alone, so the order in which the routing
            // asks has no effect on what it receives.
            rig.gateway->answer = [](const RPCRequest& request, const std::string&) { return proxyAnswer(request); };
            rig.model.usage = usageWith("old");
            rig.model.lastError = "Earlier failure";
            co_await rig.model.onMain(rig.routing.refreshProxyStatus(row.refreshAgentCatalog));
            const auto calls = rig.gateway->calls();
            // The order is part of the check: "host.info" has to come first, and its last number,
            // 12, differs from the 90 used by both later requests.
            EXPECT_EQ(rig.gateway->summary(), (std::vector<std::string>{"host.info mac-ui Mac 12",
                                                  "sessions.list mac-ui Mac 90", "usage.get mac-ui Mac 90"}));
            // Index 0 is known to be "host.info" from the summary compared just above.
            EXPECT_EQ(calls.at(0).request.params, row.hostParams);
            EXPECT_EQ(rig.model.remoteHost, proxyHost());
            // "Earlier failure" is gone and "No usage" has not taken its place, although the usage
            // request did fail.
            EXPECT_EQ(rig.model.lastError, std::nullopt);
            EXPECT_EQ(rig.model.summaryList, std::vector<AmbrelProtocol::SessionSummary>{summary("s1")});
            EXPECT_EQ(rig.model.usage, usageWith("old"));
            // The settings loads are tasks of their own, started before the lists are asked for.
            EXPECT_EQ(rig.model.log.calls(), row.follow);
        });
    }
}

// Two outcomes must stay distinct. When the Proxy may not be asked at all, nothing is sent and the
// old picture is wiped; when it was asked but the answer is unusable, the old picture stays. In
// the last two rows one request goes out and no list requests follow it.
TEST(ProxyRoutingLink, RefreshStoresNothingForAnotherPairingOrAProxyItCannotAsk)
{
    struct Case {
        const char* name;
        // May be empty, so it is tested before the call. It runs before the old values are planted
        // and before the refresh starts.
        std::function<void(FakeRoutingModel&)> prepare;
        // Run when the Proxy answers "host.info".
        std::function<void(FakeRoutingModel&)> meanwhile;
        // An empty list means the refusal happened before any request reached the gateway.
        std::vector<std::string> sent;
        // True expects the host, list and usage to be emptied; false expects all three to be
        // exactly as planted.
        bool cleared;
        // The value expected after the refresh: empty when the earlier error is dropped, the
        // earlier text when it is left untouched, or the new failure's message.
        std::optional<std::string> lastError;
    };
    const std::string previous = "Earlier failure";
    // The first three rows each spoil one condition of an otherwise usable pairing: online, key,
    // status. The fourth swaps the pairing while the request is in flight, so its answer belongs
    // to a pairing that is no longer current and even the earlier error must survive.
    const Case cases[] = {
        {"the Proxy Mac is offline", [](FakeRoutingModel& model) { model.pairingList[0].mac.online = false; }, {}, {},
            true, std::nullopt},
        {"the Proxy's key is not the trusted one",
            [](FakeRoutingModel& model) { model.pairingList[0].mac.agreementKey = "rotated"; }, {}, {}, true,
            std::nullopt},
        {"the pairing is still pending",
            [](FakeRoutingModel& model) { model.pairingList[0].status = PairingStatus::Pending; }, {}, {}, true,
            std::nullopt},
        {"the user switched to another pairing", {},
            [](FakeRoutingModel& model) { model.pairingList = {upstreamPairing("pairing-2")}; },
            {"host.info mac-ui Mac 12"}, false, previous},
        {"the host record fails", {}, {}, {"host.info mac-ui Mac 12"}, false, "Proxy busy"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        withLink(ClientExecutionMode::Proxy, [&](LinkRig& rig) -> asio::awaitable<void> {
            if (row.prepare)
                row.prepare(rig.model);
            rig.gateway->answer = [&](const RPCRequest& request, const std::string&) {
                // The change is made before the answer is returned, so the routing sees the new
                // pairing when it resumes and must check again rather than rely on what it read
                // before asking.
                if (row.meanwhile)
                    row.meanwhile(rig.model);
                // The failing row is recognised by its expected error. An empty optional never
                // equals a string, so the rows that expect no error skip this branch.
                if (row.lastError == "Proxy busy")
                    return RPCResponse{request.id, std::nullopt, RPCErrorInfo(Code::Unavailable, "Proxy busy")};
                return proxyAnswer(request);
            };
            const auto oldHost = proxyHost();
            rig.model.remoteHost = oldHost;
            // The id "old" differs from the "s1" that proxyAnswer gives, so a list stored by
            // mistake would show up here.
            rig.model.summaryList = {summary("old")};
            rig.model.usage = usageWith("old");
            rig.model.lastError = previous;
            co_await rig.model.onMain(rig.routing.refreshProxyStatus(false));
            EXPECT_EQ(rig.gateway->summary(), row.sent);
            if (row.cleared) {
                EXPECT_EQ(rig.model.remoteHost, std::nullopt);
                EXPECT_TRUE(rig.model.summaryList.empty());
                EXPECT_TRUE(rig.model.usage.plans.empty());
            } else {
                EXPECT_EQ(rig.model.remoteHost, oldHost);
                EXPECT_EQ(rig.model.summaryList, std::vector<AmbrelProtocol::SessionSummary>{summary("old")});
                EXPECT_EQ(rig.model.usage, usageWith("old"));
            }
            EXPECT_EQ(rig.model.lastError, row.lastError);
        });
    }
}

// Choosing an upstream takes an active pairing of this very device, a key equal to the trusted
// one, and Proxy mode. The rows after the first break one of these at a time.
TEST(ProxyRoutingLink, SelectsOnlyAnActiveTrustedUpstream)
{
    struct Case {
        const char* name;
        std::optional<ClientExecutionMode> mode;
        std::function<void(FakeRoutingModel&)> prepare;
        // Empty means the gateway must be told to select nothing, which also drops an earlier
        // choice.
        std::optional<std::string> selected;
    };
    const Case cases[] = {
        {"active and trusted", ClientExecutionMode::Proxy, {}, proxyID},
        {"a new key for the Proxy", ClientExecutionMode::Proxy,
            [](FakeRoutingModel& model) { model.pairingList[0].mac.agreementKey = "rotated"; }, std::nullopt},
        {"no trusted key", ClientExecutionMode::Proxy,
            [](FakeRoutingModel& model) { model.config.trustedProxyKeys.clear(); }, std::nullopt},
        {"a pending pairing", ClientExecutionMode::Proxy,
            [](FakeRoutingModel& model) { model.pairingList[0].status = PairingStatus::Pending; }, std::nullopt},
        {"another device's pairing", ClientExecutionMode::Proxy,
            [](FakeRoutingModel& model) { model.localID = clientB; }, std::nullopt},
        {"local agents", ClientExecutionMode::Local, {}, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        withLink(row.mode, [&](LinkRig& rig) -> asio::awaitable<void> {
            if (row.prepare)
                row.prepare(rig.model);
            co_await rig.model.onMain(rig.routing.syncProxyUpstream());
            // Exactly one call is expected in each row. For a refused upstream that is a call
            // carrying an empty optional, not the absence of a call.
            EXPECT_EQ(rig.gateway->selections, std::vector<std::optional<std::string>>{row.selected});
        });
    }
    // A Mac in the Proxy role has no upstream of its own, so here the gateway must not be called
    // even with an empty selection.
    withLink(std::nullopt, [](LinkRig& rig) -> asio::awaitable<void> {
        co_await rig.model.onMain(rig.routing.syncProxyUpstream());
        EXPECT_TRUE(rig.gateway->selections.empty());
    }, MacRole::Proxy);
}

// The peer's identifier decides the path: losing the Proxy resets the local picture and signals
// the handlers, while losing a phone only passes a detach to the gateway.
TEST(ProxyRoutingLink, TheProxyGoingOfflineTellsEveryHandlerOnceAndAPhoneIsDetached)
{
    withLink(ClientExecutionMode::Proxy, [](LinkRig& rig) -> asio::awaitable<void> {
        std::vector<HostEvent> first;
        std::vector<HostEvent> second;
        // Two handlers under different keys show that the event is delivered to both, each
        // receiving its own copy by value.
        rig.routing.remoteEventHandlers()["a"] = [&](HostEvent event) { first.push_back(std::move(event)); };
        rig.routing.remoteEventHandlers()["b"] = [&](HostEvent event) { second.push_back(std::move(event)); };
        rig.model.remoteHost = proxyHost();
        rig.model.summaryList = {summary("s1")};
        rig.model.usage = usageWith("old");

        co_await rig.model.onMain(rig.routing.proxyPeerDisconnected(proxyID));
        EXPECT_EQ(rig.model.lastError, "Proxy disconnected. Local execution remains disabled.");
        EXPECT_EQ(rig.model.remoteHost, std::nullopt);
        EXPECT_TRUE(rig.model.summaryList.empty());
        EXPECT_TRUE(rig.model.usage.plans.empty());
        // Requests still waiting on the Proxy are cancelled through the hub, under the Proxy's
        // identifier.
        EXPECT_EQ(rig.hub->cancelled, std::vector<std::string>{proxyID});
        const std::vector<HostEvent> signal{HostEvent{HostEvent::ScreenStopped{0, "Proxy Disconnected"}}};
        EXPECT_EQ(first, signal);
        EXPECT_EQ(second, signal);
        EXPECT_TRUE(rig.gateway->detached.empty());

        // The rig is reused on purpose: the counts of one after this call prove that a phone
        // leaving neither cancels again nor repeats the signal.
        co_await rig.model.onMain(rig.routing.proxyPeerDisconnected(phone));
        EXPECT_EQ(rig.gateway->detached, std::vector<std::string>{phone});
        EXPECT_EQ(rig.hub->cancelled.size(), 1u);
        EXPECT_EQ(first.size(), 1u);
    });
    // With local agents neither peer matters to the routing, so both calls must leave the gateway,
    // hub and error untouched.
    withLink(ClientExecutionMode::Local, [](LinkRig& rig) -> asio::awaitable<void> {
        co_await rig.model.onMain(rig.routing.proxyPeerDisconnected(proxyID));
        co_await rig.model.onMain(rig.routing.proxyPeerDisconnected(phone));
        EXPECT_TRUE(rig.gateway->detached.empty());
        EXPECT_TRUE(rig.hub->cancelled.empty());
        EXPECT_EQ(rig.model.lastError, std::nullopt);
    });
}

} // namespace ProxyRoutingLinkTests
