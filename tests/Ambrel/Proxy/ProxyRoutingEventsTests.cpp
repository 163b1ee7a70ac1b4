/*
 * Feeds events and stream frames into the routing of a LinkRig as if a paired device had sent
 * them, then compares what reached the model, the window handlers, the gateway and the hub with
 * what was expected. Calls into the routing go through the model's onMain. Events for phones leave
 * later, from a queue, so most event cases wait for that queue to empty before they look. The case
 * with a stalled phone swaps in a hub that holds one phone's sends, and therefore must not wait
 * for an empty queue until it has released them. Frame cases are rows of a table that reduce each
 * sink's records to short strings.
 */
#include "Ambrel/Proxy/ProxyRouting.hpp"

#include "Ambrel/Proxy/RoutingHarness.hpp"
#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/ProxyRequestParams.hpp"
#include "AsyncTestSupport.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ProxyRoutingEventsTests {

using namespace RoutingHarness;
using Ambrel::Host::ClientExecutionMode;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::EnvelopeKind;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::MacRole;
using AmbrelProtocol::StreamFrame;

// Both are phones beside the harness's own `phone`. The policy case stores a policy for each of
// them; the stalled phone case uses viewPhone without storing any, as the phone that keeps
// receiving.
const char* const viewPhone = "5F607182-93A4-45B6-87C8-D9E0F1A2B3C4";
const char* const blindPhone = "60718293-A4B5-46C7-98D9-E0F1A2B3C4D5";

// Fields not passed in keep their defaults, so two summaries made from the same arguments compare
// equal. The list and event comparisons below depend on that.
AmbrelProtocol::SessionSummary summary(std::string id, std::string project, AccessLevel access = AccessLevel::Full)
{
    AmbrelProtocol::SessionSummary session;
    session.id = std::move(id);
    session.projectId = std::move(project);
    session.access = access;
    return session;
}

// The inner event is put into its wire form, so the routing has to decode it before it can act on
// it. The default origin stands for this Mac's own windows; a phone's id as origin asks for
// forwarding. Wrapping a wrapped event gives the nested case.
HostEvent wrapped(const HostEvent& inner, std::string origin = "mac-ui",
    std::optional<AmbrelProtocol::ProxyNotification> notification = std::nullopt)
{
    return HostEvent{HostEvent::ProxyEvent{std::move(origin), AmbrelProtocol::wire(inner), std::move(notification)}};
}

// A coroutine so that onMain can run it: the count is read on the executor that changes it, not
// from the case's own.
asio::awaitable<std::size_t> pendingForPhones(LinkRig& rig)
{
    co_return rig.routing.phoneEvents().pending();
}

// Looks again every millisecond until nothing is pending. It has no time limit of its own, so a
// phone whose send never finishes would keep it here for good.
asio::awaitable<void> untilSentToPhones(LinkRig& rig)
{
    asio::steady_timer look(co_await asio::this_coro::executor);
    while (co_await rig.model.onMain(pendingForPhones(rig)) != 0) {
        look.expires_after(std::chrono::milliseconds(1));
        co_await look.async_wait(asio::use_awaitable);
    }
}

// Forwarded events go out on their own: the case looks once they are sent.
asio::awaitable<void> receive(LinkRig& rig, HostEvent event, Device from)
{
    co_await rig.model.onMain(rig.routing.receivePeerEvent(std::move(event), std::move(from)));
    co_await untilSentToPhones(rig);
}

// Holds one default plan, not an empty list. Applying it therefore leaves `plans` non-empty, which
// is how the refusal case can tell that it was not applied.
const HostEvent usageEvent{HostEvent::Usage{AmbrelProtocol::UsageReport{{AmbrelProtocol::PlanUsage{}}}}};

// Each row differs in one thing from a delivery that is accepted: Proxy mode, no switch under way,
// the upstream with its known key, and a usage event wrapped once. A row that fails so points at
// the one check that let it through. A new row should keep to this.
TEST(ProxyRoutingEvents, TakesEventsOnlyFromTheTrustedUpstreamInProxyMode)
{
    struct Case {
        const char* name;
        std::optional<ClientExecutionMode> mode;
        bool switching;
        Device from;
        HostEvent event;
    };
    // Copies of the upstream with one field changed, so nothing but the id, or the role, can be
    // the ground for refusing them.
    Device otherProxy = upstreamDevice();
    otherProxy.id = clientB;
    Device clientRole = upstreamDevice();
    clientRole.macRole = MacRole::Client;
    const HostEvent nested = wrapped(wrapped(usageEvent));
    // The outer event is well formed and its payload is valid JSON, but the payload holds nothing
    // beyond "e". The failure can thus come up only when the inner event is decoded.
    const HostEvent unreadable{HostEvent::ProxyEvent{"mac-ui", Foundation::JSONValue::object({{"e", "usage"}}), std::nullopt}};
    const Case cases[] = {
        {"a new key reported for the upstream", ClientExecutionMode::Proxy, false, upstreamDevice("rotated"), wrapped(usageEvent)},
        {"another Proxy", ClientExecutionMode::Proxy, false, otherProxy, wrapped(usageEvent)},
        {"the upstream in the Client role", ClientExecutionMode::Proxy, false, clientRole, wrapped(usageEvent)},
        {"a phone", ClientExecutionMode::Proxy, false, phoneDevice(), wrapped(usageEvent)},
        {"while switching modes", ClientExecutionMode::Proxy, true, upstreamDevice(), wrapped(usageEvent)},
        {"local agents", ClientExecutionMode::Local, false, upstreamDevice(), wrapped(usageEvent)},
        {"an unwrapped event", ClientExecutionMode::Proxy, false, upstreamDevice(), usageEvent},
        {"a nested proxy event", ClientExecutionMode::Proxy, false, upstreamDevice(), nested},
        {"an unreadable payload", ClientExecutionMode::Proxy, false, upstreamDevice(), unreadable},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        withLink(row.mode, [&](LinkRig& rig) -> asio::awaitable<void> {
            rig.model.switching = row.switching;
            int handled = 0;
            rig.routing.remoteEventHandlers()["window"] = [&](HostEvent) { ++handled; };
            co_await receive(rig, row.event, row.from);
            // An event has two effects, on the model and on the window handlers, and a refused one
            // must have neither. Checking one alone would miss an event that is handed on without
            // being applied.
            EXPECT_TRUE(rig.model.usage.plans.empty());
            EXPECT_EQ(handled, 0);
        });
    }
}

TEST(ProxyRoutingEvents, AppliesOwnInterfaceEventsAndHandsEachToEveryHandler)
{
    withLink(ClientExecutionMode::Proxy, [](LinkRig& rig) -> asio::awaitable<void> {
        std::vector<HostEvent> handled;
        rig.routing.remoteEventHandlers()["window"] = [&](HostEvent event) { handled.push_back(std::move(event)); };
        // The list starts as a, b. Adding c, lowering b to View and removing a must leave c, b:
        // the new session stands ahead of the older one, and a change to b does not move it to the
        // front.
        rig.model.summaryList = {summary("a", "p1"), summary("b", "p1")};
        AmbrelProtocol::HostInfo host;
        host.deviceName = "Proxy";
        const std::vector<HostEvent> events{
            HostEvent{HostEvent::SessionChanged{summary("c", "p2")}},
            HostEvent{HostEvent::SessionChanged{summary("b", "p1", AccessLevel::View)}},
            HostEvent{HostEvent::SessionRemoved{"a"}},
            HostEvent{HostEvent::HostChanged{host}},
            usageEvent,
            HostEvent{HostEvent::Timeline{"c", {AmbrelProtocol::TimelineOp{}, AmbrelProtocol::TimelineOp{}}}},
            HostEvent{HostEvent::ScreenStopped{4, "Stopped"}},
        };
        for (const auto& event : events)
            co_await receive(rig, wrapped(event), upstreamDevice());
        // Handlers get the unwrapped events in the order of arrival, including ones such as
        // ScreenStopped for which no model change is checked here.
        EXPECT_EQ(handled, events);
        EXPECT_EQ(rig.model.summaryList,
            (std::vector<AmbrelProtocol::SessionSummary>{summary("c", "p2"), summary("b", "p1", AccessLevel::View)}));
        EXPECT_EQ(rig.model.remoteHost, host);
        EXPECT_EQ(rig.model.usage, std::get<HostEvent::Usage>(usageEvent.value).usage);
        // Each SessionChanged logs a sync for its session, and the timeline logs its session with
        // the number of operations, here 2. The removal, host, usage and screen events log
        // nothing.
        EXPECT_EQ(rig.model.log.calls(), (std::vector<std::string>{"sync c", "sync b", "timeline c 2"}));
        EXPECT_TRUE(rig.hub->sent.empty());
    });
}

// The steps share one rig and build on each other. The first step records s1 with its project,
// which is what lets the later timeline of s1 through; s9 is never announced, so its timeline is
// dropped. Reordering the steps changes their outcome.
TEST(ProxyRoutingEvents, ForwardsToAPhoneOnlyWhatItsPolicyShows)
{
    withLink(ClientExecutionMode::Proxy, [](LinkRig& rig) -> asio::awaitable<void> {
        rig.model.paired = {phoneDevice(viewPhone), phoneDevice(blindPhone)};
        Ambrel::Host::DevicePolicy view;
        // Hidden by default, so a project that is not listed stays out of sight. Of the two
        // listed, p1 can be viewed and p2 is hidden by name.
        view.defaultAccess = AccessLevel::Hidden;
        view.projectAccess = {{"p1", AccessLevel::View}, {"p2", AccessLevel::Hidden}};
        rig.model.config.policies[viewPhone] = view;
        Ambrel::Host::DevicePolicy blind;
        blind.defaultAccess = AccessLevel::Hidden;
        rig.model.config.policies[blindPhone] = blind;

        AmbrelProtocol::HostInfo host;
        host.projects = {AmbrelProtocol::ProjectInfo{}, AmbrelProtocol::ProjectInfo{}};
        host.projects[0].id = "p1";
        host.projects[0].access = AccessLevel::Full;
        host.projects[1].id = "p2";
        host.capabilities = {true, true, true, true};
        // What viewPhone should get of the host record: p2 is gone, p1 falls from Full to View,
        // and the control capability is off while the other three stay on.
        AmbrelProtocol::HostInfo narrowed = host;
        narrowed.projects.pop_back();
        narrowed.projects[0].access = AccessLevel::View;
        narrowed.capabilities.control = false;

        struct Step {
            const char* name;
            std::string origin;
            HostEvent inner;
            std::optional<HostEvent> delivered; // Absent: dropped.
        };
        const HostEvent timelineOfS1{HostEvent::Timeline{"s1", {AmbrelProtocol::TimelineOp{}}}};
        const std::vector<Step> steps{
            {"a session of a viewable project, lowered to view", viewPhone,
                HostEvent{HostEvent::SessionChanged{summary("s1", "p1")}},
                HostEvent{HostEvent::SessionChanged{summary("s1", "p1", AccessLevel::View)}}},
            {"a session of a hidden project", viewPhone, HostEvent{HostEvent::SessionChanged{summary("s2", "p2")}},
                std::nullopt},
            {"the timeline of an unrecorded session", viewPhone,
                HostEvent{HostEvent::Timeline{"s9", {AmbrelProtocol::TimelineOp{}}}}, std::nullopt},
            {"the timeline of a recorded session", viewPhone, timelineOfS1, timelineOfS1},
            {"a recorded session removed", viewPhone, HostEvent{HostEvent::SessionRemoved{"s1"}},
                HostEvent{HostEvent::SessionRemoved{"s1"}}},
            {"the host record, narrowed as its answer is", viewPhone, HostEvent{HostEvent::HostChanged{host}},
                HostEvent{HostEvent::HostChanged{narrowed}}},
            {"usage to a phone that sees a project", viewPhone, usageEvent, usageEvent},
            {"usage to a phone that sees nothing", blindPhone, usageEvent, std::nullopt},
            {"the host record to a phone that sees nothing", blindPhone, HostEvent{HostEvent::HostChanged{host}},
                std::nullopt},
            {"an origin that is not a paired phone", strangerPhone, usageEvent, std::nullopt},
        };
        for (const Step& step : steps) {
            // A dropped event shows as an unchanged count. That is conclusive because receive()
            // returns only once nothing is pending for phones.
            const std::size_t before = rig.hub->sent.size();
            co_await receive(rig, wrapped(step.inner, step.origin), upstreamDevice());
            std::optional<HostEvent> delivered;
            if (rig.hub->sent.size() > before) {
                const auto& sent = rig.hub->sent.back();
                EXPECT_EQ(sent.peer, step.origin) << step.name;
                EXPECT_EQ(sent.kind, EnvelopeKind::Event) << step.name;
                // A plain event goes out with none of the delivery options; the alert case below
                // expects all three.
                EXPECT_FALSE(sent.options.store || sent.options.ttl || sent.options.push) << step.name;
                delivered = std::get<HostEvent>(sent.message.value);
            }
            EXPECT_EQ(delivered, step.delivered) << step.name;
        }
        // s1 stays recorded although an earlier step removed it, and the hidden s2 was never
        // recorded. This Mac's own session list stays empty, since these events were meant for
        // phones.
        EXPECT_EQ(rig.routing.remoteSessionProjects(), (std::map<std::string, std::string>{{"s1", "p1"}}));
        EXPECT_TRUE(rig.model.summaryList.empty());
    });
}

TEST(ProxyRoutingEvents, SendsTheProxysNotificationAsAnAlertKeptForADay)
{
    withLink(ClientExecutionMode::Proxy, [](LinkRig& rig) -> asio::awaitable<void> {
        AmbrelProtocol::ProxyNotification notification;
        notification.category = AmbrelProtocol::PushHint::Category::Approval;
        notification.alert.title = "Approve";
        notification.alert.body = "Run the tests?";
        notification.collapseID = "collapse-1";
        notification.threadID = "thread-1";
        co_await receive(rig, wrapped(usageEvent, phone, notification), upstreamDevice());
        // One message in all: the alert takes the place of the plain event and is not sent in
        // addition to it. The check does not stop the case, because gtest's ASSERT macros use a
        // plain return, which a coroutine cannot contain; the loop below copes with an empty list
        // instead.
        EXPECT_EQ(rig.hub->sent.size(), 1u);
        for (const auto& sent : rig.hub->sent) {
            EXPECT_EQ(sent.kind, EnvelopeKind::Alert);
            EXPECT_TRUE(sent.options.store);
            // One day in seconds: 24 * 60 * 60 = 86400.
            EXPECT_EQ(sent.options.ttl, 86400);
            EXPECT_TRUE(sent.options.push);
            if (!sent.options.push)
                continue;
            EXPECT_EQ(sent.options.push->category, AmbrelProtocol::PushHint::Category::Approval);
            EXPECT_EQ(sent.options.push->alert, notification.alert);
            EXPECT_EQ(sent.options.push->collapseId, "collapse-1");
            EXPECT_EQ(sent.options.push->threadId, "thread-1");
        }
    });
}

// A hub whose sends to one phone wait until released; the others are written down at once.
class HoldingHub : public AmbrelClient::PeerMessenger {
public:
    // The timer is set to the furthest time there is, so it does not run out in practice and
    // serves as a gate that cancel() opens.
    HoldingHub(asio::any_io_executor executor, std::string held)
        : held_(std::move(held))
        , gate_(executor, asio::steady_timer::time_point::max())
    {
    }

    asio::awaitable<void> send(AmbrelProtocol::AppMessage message, std::string peer, EnvelopeKind kind,
        AmbrelClient::OutgoingOptions) override
    {
        if (peer == held_) {
            // Counted before the wait, so a test can see how many sends are stuck inside the hub
            // at once. Sends to the held phone after the release are counted too.
            ++heldSends;
            while (!released_)
                co_await gate_.async_wait(Platform::noThrow);
        }
        // Locked only after the last suspension, so the mutex is never held while the coroutine
        // waits. The test reads the lists directly, without going through onMain, hence the lock.
        std::lock_guard lock(mutex_);
        received_[peer].push_back({std::get<HostEvent>(message.value), kind});
    }
    asio::awaitable<void> sendStream(StreamFrame, std::string) override { co_return; }
    asio::awaitable<void> cancelCalls(std::string) override { co_return; }

    // On the executor the hub was made with.
    void release()
    {
        // Set before the cancel, because a woken send checks the flag again and would otherwise
        // wait once more with nothing left to wake it. A send that comes later sees the flag and
        // does not wait at all.
        released_ = true;
        gate_.cancel();
    }
    std::vector<std::pair<HostEvent, EnvelopeKind>> received(const std::string& peer)
    {
        // Looking up an unknown peer inserts an empty list, so even this read needs the lock. The
        // result is a copy that the caller may use after the lock is gone.
        std::lock_guard lock(mutex_);
        return received_[peer];
    }

    std::atomic<int> heldSends = 0;

private:
    const std::string held_;
    asio::steady_timer gate_;
    std::atomic<bool> released_ = false;
    std::mutex mutex_;
    std::map<std::string, std::vector<std::pair<HostEvent, EnvelopeKind>>> received_;
};

asio::awaitable<std::size_t> waitingForPhone(LinkRig& rig, std::string phoneId)
{
    co_return rig.routing.phoneEvents().waitingFor(phoneId);
}

// Kept out of coroutines: g++ 12 fails on a braced list's array in a coroutine frame.
std::vector<std::string> bothPhones() { return {phone, viewPhone}; }
// Pieces append to the same message of s1 and differ in their revision.
HostEvent timelinePiece(std::int64_t rev)
{
    return HostEvent{HostEvent::Timeline{"s1", {AmbrelProtocol::TimelineOp{AmbrelProtocol::TimelineOp::AppendText{"m", rev, "piece"}}}}};
}

// The Proxy's event for each of the two phones.
asio::awaitable<void> toBoth(LinkRig& rig, const HostEvent& inner, std::optional<AmbrelProtocol::ProxyNotification> notification)
{
    // Waits until the routing has taken the event, not until it is sent. Using receive() here
    // would never return while one phone is held.
    for (const std::string& origin : bothPhones())
        co_await rig.model.onMain(rig.routing.receivePeerEvent(wrapped(inner, origin, notification), upstreamDevice()));
}

// Cancelling the timer must happen on the executor it belongs to, so this is run through onMain.
asio::awaitable<void> releaseOnMain(std::shared_ptr<HoldingHub> hub)
{
    hub->release();
    co_return;
}

// A phone that takes nothing holds neither the Proxy's events, which are all taken at once, nor
// the other phone, which gets every one. What waits for it stays within its bound: its
// timeline past it is dropped while the newest summary and every alert are kept.
TEST(ProxyRoutingEvents, APhoneThatTakesNothingHoldsNeitherTheOtherPhoneNorTheProxy)
{
    withLink(ClientExecutionMode::Proxy, [](LinkRig& rig) -> asio::awaitable<void> {
        const std::string stalled = phone;
        const std::string live = viewPhone;
        rig.model.paired = {phoneDevice(stalled), phoneDevice(live)};
        // Made with the model's main executor, the same one releaseOnMain() runs on.
        const auto hub = std::make_shared<HoldingHub>(rig.model.main, stalled);
        rig.model.peerHub = hub;
        // Twice what may wait for one phone, so the stalled phone's queue is sure to overflow.
        constexpr int pieces = 2 * Ambrel::Proxy::PhoneEventFeeds::phoneCapacity;

        // Announces s1 first, since the timeline of an unrecorded session is not forwarded.
        const HostEvent first{HostEvent::SessionChanged{summary("s1", "p1")}};
        co_await toBoth(rig, first, std::nullopt);
        for (int piece = 0; piece < pieces; ++piece) {
            const HostEvent timeline = timelinePiece(piece + 1);
            co_await toBoth(rig, timeline, std::nullopt);
        }
        auto newest = summary("s1", "p1");
        newest.title = "newest";
        const HostEvent last{HostEvent::SessionChanged{newest}};
        co_await toBoth(rig, last, std::nullopt);
        AmbrelProtocol::ProxyNotification notification;
        notification.alert.title = "Approve";
        co_await toBoth(rig, usageEvent, notification);

        // The first summary, the pieces, the newest summary and the alert. With a capacity of 10
        // that would be 20 + 3 = 23, and the live phone must get them all while the other is still
        // held.
        const std::size_t expected = pieces + 3;
        co_await TestSupport::until([&] { return hub->received(live).size() == expected; });
        // One send to the stalled phone is under way; the rest wait in the routing's queue and
        // have not been handed to the hub.
        EXPECT_EQ(hub->heldSends.load(), 1);
        // The margin of 2 leaves room for the newest summary and the alert, which are kept even
        // when the queue is full.
        EXPECT_LE(co_await rig.model.onMain(waitingForPhone(rig, stalled)), Ambrel::Proxy::PhoneEventFeeds::phoneCapacity + 2);

        co_await rig.model.onMain(releaseOnMain(hub));
        co_await untilSentToPhones(rig);
        const auto got = hub->received(stalled);
        // Fewer than the live phone got proves that pieces were dropped. The alert was queued last
        // and must also arrive last, so dropping does not disturb the order.
        EXPECT_LT(got.size(), expected);
        EXPECT_TRUE(!got.empty() && got.back().second == EnvelopeKind::Alert);
        // The first summary has no such title, so this counts the newest one alone: neither lost
        // nor sent twice.
        const auto summaries = std::ranges::count_if(got, [&](const auto& entry) {
            const auto* changed = std::get_if<HostEvent::SessionChanged>(&entry.first.value);
            return changed && changed->session.title == "newest";
        });
        EXPECT_EQ(summaries, 1);
    });
}

// What became of one frame: local deliveries as the services log them, then "gateway <origin>",
// "phone <peer>" or "mac-ui" for each frame passed on.
struct FrameCase {
    const char* name;
    MacRole role;
    std::optional<ClientExecutionMode> mode;
    // Left empty by rows that need no preparation, so it is tested before the call; calling an
    // empty std::function throws.
    std::function<asio::awaitable<void>(LinkRig&)> prepare;
    Device from;
    StreamFrame frame;
    // Empty means the frame was dropped. The order of entries matters in the comparison, though no
    // row expects more than one.
    std::vector<std::string> outcome;
};

StreamFrame proxyFrame(std::string origin, const StreamFrame& inner)
{
    return StreamFrame{StreamFrame::Proxy{std::move(origin), inner.encoded()}};
}

// On a Proxy: records the origin of Client A with a forwarded request, and detaches it again.
asio::awaitable<void> admitOrigin(LinkRig& rig, std::string origin, bool detach)
{
    // The origin is recorded by sending a real forwarded request through the routing, not by
    // writing its state directly. The detach has to come from the same Client and after the
    // request.
    AmbrelProtocol::ProxyRequestParams params{origin, "Phone", makeRequest("inner", RPCMethod::HostInfo),
        Foundation::Date{Foundation::Date::now().secondsSince1970 + 60}};
    RPCRequest admit{"outer", RPCMethod::ProxyRequest, AmbrelProtocol::wire(params)};
    co_await rig.model.onMain(rig.routing.receivePeerRequest(std::move(admit), clientMac()));
    if (detach) {
        RPCRequest request{"outer", RPCMethod::ProxyDetach, Foundation::JSONValue::object({{"origin", origin}})};
        co_await rig.model.onMain(rig.routing.receivePeerRequest(std::move(request), clientMac()));
    }
}

asio::awaitable<void> denyTunnels(LinkRig& rig)
{
    Ambrel::Host::DevicePolicy policy;
    policy.allowTunnels = false;
    rig.model.config.policies[phone] = policy;
    co_return;
}

TEST(ProxyRoutingFrames, RoutesEachFrameByRoleModeAndSender)
{
    const StreamFrame tunnelData{StreamFrame::TunnelData{3, Foundation::Bytes{1, 2, 3}}};
    const StreamFrame keyframe{StreamFrame::KeyframeRequest{7}};
    const StreamFrame video{StreamFrame::VideoFrame{7, true, 0, Foundation::Bytes{1}}};
    const StreamFrame syncData{StreamFrame::SyncData{4, 491520, Foundation::Bytes{1}}};
    // A phone behind a Client is named by both ids, which keeps it apart from the same phone
    // connected directly, whose entries carry its bare id.
    const std::string principal = "via:" + std::string(clientA) + ":" + phone;
    const auto attached = [](LinkRig& rig) { return admitOrigin(rig, phone, false); };
    const auto detached = [](LinkRig& rig) { return admitOrigin(rig, phone, true); };
    const auto clientAndUpstream = MacRole::Client;
    // Forwarded frames are the inner video frame, or the phone's frame unchanged.
    const std::vector<FrameCase> cases{
        {"A: an attached origin's tunnel frame", MacRole::Proxy, std::nullopt, attached, clientMac(),
            proxyFrame(phone, tunnelData), {"tunnels.write " + principal + " 3 3"}},
        {"A: a detached origin's tunnel frame", MacRole::Proxy, std::nullopt, detached, clientMac(),
            proxyFrame(phone, tunnelData), {}},
        {"A: an unrecorded origin's tunnel frame", MacRole::Proxy, std::nullopt, {}, clientMac(),
            proxyFrame(phone, tunnelData), {}},
        {"A: a phone's frame on a Proxy", MacRole::Proxy, std::nullopt, attached, phoneDevice(),
            proxyFrame(phone, tunnelData), {}},
        {"B: a phone's tunnel frame", clientAndUpstream, ClientExecutionMode::Local, {}, phoneDevice(), tunnelData,
            {"tunnels.write " + std::string(phone) + " 3 3"}},
        {"B: a phone's keyframe request", clientAndUpstream, ClientExecutionMode::Local, {}, phoneDevice(), keyframe,
            {"screen.requestKeyframe"}},
        {"B: a phone's video frame", clientAndUpstream, ClientExecutionMode::Local, {}, phoneDevice(), video, {}},
        {"B: a tunnel frame without tunnels allowed", clientAndUpstream, ClientExecutionMode::Local, denyTunnels,
            phoneDevice(), tunnelData, {}},
        {"C: the upstream's frame for this Mac's windows", clientAndUpstream, ClientExecutionMode::Proxy, {},
            upstreamDevice(), proxyFrame("mac-ui", video), {"mac-ui"}},
        {"C: the upstream's frame for a phone", clientAndUpstream, ClientExecutionMode::Proxy, {}, upstreamDevice(),
            proxyFrame(phone, video), {"phone " + std::string(phone)}},
        {"C: the upstream's frame for an unknown origin", clientAndUpstream, ClientExecutionMode::Proxy, {},
            upstreamDevice(), proxyFrame(strangerPhone, video), {}},
        {"C: the upstream under a new key", clientAndUpstream, ClientExecutionMode::Proxy, {}, upstreamDevice("rotated"),
            proxyFrame("mac-ui", video), {}},
        {"C: the upstream's sync data goes to the store as its own", clientAndUpstream, ClientExecutionMode::Proxy, {},
            upstreamDevice(), proxyFrame("mac-ui", syncData),
            {"sync.receiveSyncData " + std::string(proxyID) + " 491520"}},
        {"C: sync data from the upstream under a new key", clientAndUpstream, ClientExecutionMode::Proxy, {},
            upstreamDevice("rotated"), proxyFrame("mac-ui", syncData), {}},
        {"D: a phone's sync data", clientAndUpstream, ClientExecutionMode::Proxy, {}, phoneDevice(),
            proxyFrame("mac-ui", syncData), {}},
        {"D: a phone's keyframe request goes through the gateway", clientAndUpstream, ClientExecutionMode::Proxy, {},
            phoneDevice(), keyframe, {"gateway " + std::string(phone)}},
        {"D: a phone's video frame", clientAndUpstream, ClientExecutionMode::Proxy, {}, phoneDevice(), video, {}},
        {"D: a tunnel frame without tunnels allowed", clientAndUpstream, ClientExecutionMode::Proxy, denyTunnels,
            phoneDevice(), tunnelData, {}},
        {"E: a Client without a mode", clientAndUpstream, std::nullopt, {}, phoneDevice(), keyframe, {}},
    };
    // Every row gets a fresh rig, so origins and policies set up for one do not reach the next.
    for (const FrameCase& row : cases) {
        SCOPED_TRACE(row.name);
        withLink(row.mode, [&](LinkRig& rig) -> asio::awaitable<void> {
            if (row.prepare)
                co_await row.prepare(rig);
            // Shares the model's log, so sync deliveries show up among the other services' calls.
            rig.model.projectSyncStore = std::make_shared<DispatchHarness::RecordingProjectSync>(
                co_await asio::this_coro::executor, rig.model.log);
            std::vector<std::string> outcome;
            rig.routing.remoteStreamHandlers()["window"] = [&](StreamFrame frame) {
                EXPECT_EQ(frame, video);
                outcome.push_back("mac-ui");
            };
            // Drops what the preparation logged, such as the forwarded request. It must come after
            // prepare and before the frame.
            rig.model.log.clear();
            co_await rig.model.onMain(rig.routing.receivePeerStream(row.frame, row.from));
            for (auto& call : rig.model.log.calls())
                outcome.push_back(call);
            for (const auto& [frame, origin] : rig.gateway->streams) {
                // The gateway gets the phone's frame exactly as it came, while windows and phones
                // get the video frame taken out of the Proxy's wrapping.
                EXPECT_EQ(frame, row.frame);
                outcome.push_back("gateway " + origin);
            }
            for (const auto& [frame, peer] : rig.hub->streams) {
                EXPECT_EQ(frame, video);
                outcome.push_back("phone " + peer);
            }
            EXPECT_EQ(outcome, row.outcome);
        }, row.role);
    }
    // Nothing passes while the mode is being switched.
    withLink(ClientExecutionMode::Local, [&](LinkRig& rig) -> asio::awaitable<void> {
        // The same frame from the same phone in the same mode is written to the tunnel in the
        // table above, so the switch alone accounts for the empty log.
        rig.model.switching = true;
        co_await rig.model.onMain(rig.routing.receivePeerStream(tunnelData, phoneDevice()));
        EXPECT_TRUE(rig.model.log.calls().empty());
    });
}

} // namespace ProxyRoutingEventsTests
