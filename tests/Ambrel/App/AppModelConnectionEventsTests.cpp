/*
 * Drives a signed-in model against a fake service and checks how it reacts to control frames and
 * to losing its relay connection. A test sends a frame or cuts the connection through the harness,
 * waits until the model, the hub or the fake shows the effect, and then compares model state,
 * logged service calls or relayed messages. The paired fixture has to be prepared before a frame
 * is sent, because preparing signs in, supplies the id that frames are addressed to and empties
 * the call log. Where a test expects nothing to happen, it waits for some other visible effect
 * first, so that the check does not run too early.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/App/AppModelTestAccess.hpp"
#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AsyncTestSupport.hpp"
#include "RelayModelHarness.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace AppModelConnectionEventsTests {

using namespace RelayModelHarness;
using AmbrelClient::ConnectionState;

namespace {

// Given to the first phone's record only, so that a test can tell whether a presence frame without
// a date left the known one alone.
constexpr const char* lastSeen = "2026-03-04T05:06:07.000Z";

// A model signed in at the fake whose pairings, as the service lists them, join it to two
// phones that have policies already; the first phone holds the control lease.
struct PairedModel {
    // The policies go in at construction, before any pairing is known. `mode` decides whether this
    // Mac runs agents itself, which the reconnect test varies.
    PairedModel(asio::any_io_executor executor, const std::filesystem::path& folder, TestSupport::FakeService& fake,
        std::optional<ClientExecutionMode> mode = ClientExecutionMode::Local)
        : relay(executor, folder, fake, MacRole::Client, mode, policiesFor({"phone-1", "phone-2"}))
    {
    }

    // Gives each listed device a default policy; a name listed twice still ends up with one.
    static Ambrel::Host::HostConfig policiesFor(const std::vector<std::string>& devices)
    {
        Ambrel::Host::HostConfig config;
        for (const auto& device : devices)
            config.policies[device] = Ambrel::Host::DevicePolicy{};
        return config;
    }

    // Must finish before a test uses `mac` or sends frames. Sign-in comes first because the
    // pairing records are built around the id it returns, and the pairings are served before the
    // refresh that loads them into the model.
    asio::awaitable<void> prepare()
    {
        mac = co_await relay.signIn();
        const json self = thisMacRecord(mac);
        relay.servePairings(json::array({pairingRecord("P-1", self, deviceRecord(first, true, lastSeen)),
            pairingRecord("P-2", self, deviceRecord(second))}));
        co_await relay.onMain(relay.model.refreshPairings());
        // On the main strand, where the lease is read: the reconnect's own refresh may still run.
        co_await relay.read([this] {
            relay.fixture.lease->holder = "phone-1";
            // Emptied last, so that the calls made by signing in and refreshing do not count as
            // effects of a test's own frames.
            relay.fixture.harness.log.clear();
            return true;
        });
    }

    // What the services were told, less the permission reads of a late reconnect's host
    // announcement.
    std::vector<std::string> releases() const
    {
        // A copy, so filtering leaves the log itself whole. Only names that end in ".permission"
        // go; an entry that carries a device, such as "lease.release phone-1", stays.
        auto calls = relay.fixture.harness.log.calls();
        std::erase_if(calls, [](const std::string& call) { return call.ends_with(".permission"); });
        return calls;
    }

    // The ids of the peers the hub holds now, in the hub's order. Needs a signed-in model, since
    // the hub is null after a sign-out.
    asio::awaitable<std::vector<std::string>> hubPeers()
    {
        std::vector<std::string> ids;
        // Only the pointer is fetched through the model's read; the hub's own list is awaited
        // afterwards, outside that callback.
        const auto hub = co_await relay.read([this] { return relay.model.relay().hub; });
        for (const auto& peer : co_await hub->peers())
            ids.push_back(peer.id);
        co_return ids;
    }

    // Asks the hub again every 2 ms until its list equals `expected`, order included. It has no
    // time limit of its own.
    asio::awaitable<void> untilHubPeers(std::vector<std::string> expected)
    {
        asio::steady_timer poll(co_await asio::this_coro::executor);
        while (co_await hubPeers() != expected) {
            poll.expires_after(std::chrono::milliseconds(2));
            co_await poll.async_wait(asio::use_awaitable);
        }
    }

    // Counts the list requests the fake has received so far. Tests take the number before an event
    // and wait for, or check, a higher one after it.
    std::size_t pairingRequests() { return relay.fake.requests("GET", "/v1/pairings").size(); }

    RelayModel relay;
    // The ids of both phones must match those the constructor passes to policiesFor, and the first
    // must match the lease holder set in prepare.
    TestSupport::TestDevice first{"phone-1", "First", DeviceKind::IOS};
    TestSupport::TestDevice second{"phone-2", "Second", DeviceKind::IOS};
    // Empty until prepare has signed in.
    std::string mac;
};

// Runs `body` on three threads with a prepared paired model.
void runPaired(const std::function<asio::awaitable<void>(PairedModel&, RelayModel&, AppModel&)>& body)
{
    // The fake and the folder are declared outside the coroutine, so they outlive the model that
    // uses them.
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        PairedModel paired(executor, folder.path(), fake);
        co_await paired.prepare();
        co_await body(paired, paired.relay, paired.relay.model);
    });
}

} // namespace

// One offline frame must release the lease, close the desktop link, stop the streams and close the
// tunnels, in that order; the online frame that follows must cause none of these.
TEST(AppModelConnectionEvents, GoingOfflineEndsEverythingTheDeviceHoldsAndComingBackEndsNothing)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        PairedModel paired(executor, folder.path(), fake);
        co_await paired.prepare();
        RelayModel& relay = paired.relay;
        AppModel& model = relay.model;
        auto& log = relay.fixture.harness.log;

        const auto endings = [&] { return paired.releases(); };
        relay.sendControl(paired.mac, {{"type", "presence"}, {"deviceId", "phone-1"}, {"online", false}});
        // Waits for at least four calls rather than exactly four, so that a surplus call ends the
        // wait too and then fails the comparison below.
        co_await relay.until([&] { return endings().size() >= 4; });
        EXPECT_EQ(endings(), (std::vector<std::string>{"lease.release phone-1", "desktop.closeLink phone-1",
                                 "screen.stopStreams", "tunnels.closeTunnels phone-1"}));
        co_await relay.read([&] {
            const Device& phone = model.pairing().pairings.get().at(0).ios;
            EXPECT_FALSE(phone.online);
            // No date in the frame keeps the one known.
            EXPECT_EQ(phone.lastSeenAt, Foundation::Date::fromRFC3339(lastSeen));
            return true;
        });

        // Cleared before the frame is sent, so that whatever is logged from here on comes after
        // the four endings already checked.
        log.clear();
        relay.sendControl(paired.mac, {{"type", "presence"}, {"deviceId", "phone-1"}, {"online", true}});
        co_await relay.until([&] { return model.pairing().pairings.get().at(0).ios.online; });
        EXPECT_TRUE(endings().empty());
        co_await relay.finish();
    });
}

// The hub is put out of step with the model on purpose. A removal that matches no pairing changes
// nothing in the model's list, so the hub can drop the second phone only if the handler passes
// that list on regardless.
TEST(AppModelConnectionEvents, AnUnknownRemovedPairingStillGivesTheHubTheModelsList)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        PairedModel paired(executor, folder.path(), fake);
        co_await paired.prepare();
        RelayModel& relay = paired.relay;
        AppModel& model = relay.model;
        const std::vector<std::string> both{"phone-1", "phone-2"};
        const std::vector<std::string> firstOnly{"phone-1"};
        const auto peers = co_await paired.hubPeers();
        EXPECT_EQ(peers, both);
        // The model's list loses the second phone without the hub hearing of it.
        co_await relay.read([&] {
            Ambrel::App::AppModelTestAccess::pairing(model).pairings.set({model.pairing().pairings.get().at(0)});
            return true;
        });

        relay.sendControl(paired.mac, {{"type", "pairing.removed"}, {"pairingId", "P-unknown"}});
        co_await paired.untilHubPeers(firstOnly);
        // The second phone left the hub, but the frame named no known pairing, so nothing it holds
        // is ended.
        EXPECT_TRUE(paired.releases().empty());
        co_await relay.finish();
    });
}

// Two pending requests arrive that differ in the last argument of their records, false for P-3 and
// true for P-4. Both are listed, but only P-3 is announced and counted as pending.
TEST(AppModelConnectionEvents, OnlyARequestThisMacHasNotConfirmedIsAnnounced)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        PairedModel paired(executor, folder.path(), fake);
        co_await paired.prepare();
        RelayModel& relay = paired.relay;
        AppModel& model = relay.model;
        int requests = 0;
        co_await relay.read([&] {
            model.observePairingRequests([&] { ++requests; });
            return true;
        });
        const json self = thisMacRecord(paired.mac);
        const TestSupport::TestDevice third{"phone-3", "Third", DeviceKind::IOS};
        const TestSupport::TestDevice fourth{"phone-4", "Fourth", DeviceKind::IOS};
        relay.sendControl(paired.mac,
            {{"type", "pairing.updated"}, {"pairing", pairingRecord("P-3", self, deviceRecord(third), "pending", false)}});
        relay.sendControl(paired.mac,
            {{"type", "pairing.updated"}, {"pairing", pairingRecord("P-4", self, deviceRecord(fourth), "pending", true)}});
        // Two prepared pairings and two new ones make four, so both frames have been handled
        // before the counts are read.
        co_await relay.until([&] { return model.pairing().pairings.get().size() == 4; });
        co_await relay.read([&] {
            EXPECT_EQ(requests, 1);
            EXPECT_EQ(model.pendingPairingRequests().size(), 1U);
            return true;
        });
        co_await relay.finish();
    });
}

// The service tells of a pairing this Mac saw turn active already, as after its own approval,
// perhaps once a new offer was asked for: only a pairing newly active ends the offer.
TEST(AppModelConnectionEvents, OnlyAPairingNewlyActiveEndsThePairingOffer)
{
    runPaired([&](PairedModel& paired, RelayModel& relay, AppModel& model) -> asio::awaitable<void> {
        // The expiry lies far ahead, so the offer cannot lapse during the test and its end must
        // come from a pairing.
        relay.fake.script({{"method", "POST"}, {"path", "/v1/pairing-offers"},
            {"body",
                {{"offerToken", "token-1"}, {"connectionCode", "code-1"}, {"expiresAt", "2099-01-01T00:00:00.000Z"}}}});
        co_await relay.read([&] {
            model.startPairingQRRefresh();
            return true;
        });
        // The offer has to be in place before the frames go out; otherwise a missing code could
        // not be told from one that was cleared.
        co_await relay.until([&] { return model.pairing().pairingConnectionCode.get() == "code-1"; });

        const json self = thisMacRecord(paired.mac);
        const TestSupport::TestDevice third{"phone-3", "Third", DeviceKind::IOS};
        // Frames are handled in order: once the third phone's request is listed, the repeat was seen.
        relay.sendControl(paired.mac,
            {{"type", "pairing.updated"}, {"pairing", pairingRecord("P-1", self, deviceRecord(paired.first))}});
        relay.sendControl(paired.mac,
            {{"type", "pairing.updated"}, {"pairing", pairingRecord("P-3", self, deviceRecord(third), "pending")}});
        co_await relay.until([&] { return model.pairing().pairings.get().size() == 3; });
        // The repeated P-1 and the still pending P-3 have both been handled, and neither may end
        // the offer.
        EXPECT_EQ(co_await relay.read([&] { return model.pairing().pairingConnectionCode.get(); }), "code-1");

        // The same P-3, no longer pending, is the change that ends the offer: the code and the QR
        // both disappear.
        relay.sendControl(
            paired.mac, {{"type", "pairing.updated"}, {"pairing", pairingRecord("P-3", self, deviceRecord(third))}});
        co_await relay.until(
            [&] { return !model.pairing().pairingConnectionCode.get() && !model.pairing().pairingQR.get(); });
        // One request in all: ending the offer did not ask the service for another.
        EXPECT_EQ(relay.fake.requests("POST", "/v1/pairing-offers").size(), 1U);
        co_await relay.finish();
    });
}

// Revoking a paired phone makes the model fetch its pairings again and leaves the session alone;
// revoking this Mac's own id signs it out, with a message for the user.
TEST(AppModelConnectionEvents, ARevokedDeviceSignsOutOnlyWhenItIsThisMac)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        PairedModel paired(executor, folder.path(), fake);
        co_await paired.prepare();
        RelayModel& relay = paired.relay;
        AppModel& model = relay.model;

        // Taken before the frame is sent, so that a quick fetch cannot slip in ahead of the count
        // and leave the wait hanging.
        const auto fetched = paired.pairingRequests();
        relay.sendControl(paired.mac, {{"type", "device.revoked"}, {"deviceId", "phone-2"}});
        co_await TestSupport::until([&] { return paired.pairingRequests() > fetched; });
        // The hub is still there and no error is shown, so the phone's revocation was not taken
        // for this Mac's own.
        EXPECT_TRUE(co_await relay.read(
            [&] { return model.relay().hub != nullptr && model.lastError().get() == std::nullopt; }));

        relay.sendControl(paired.mac, {{"type", "device.revoked"}, {"deviceId", paired.mac}});
        co_await relay.until([&] { return model.lastError().get().has_value(); });
        co_await relay.read([&] {
            EXPECT_EQ(model.lastError().get(), "Your sign-in expired. Please sign in again");
            EXPECT_TRUE(std::holds_alternative<AppModel::Auth::SignedOut>(model.account().auth.get().value));
            EXPECT_EQ(model.relay().hub, nullptr);
            return true;
        });
        // The model has already signed itself out, so this test shuts down the sessions where the
        // others call finish.
        co_await relay.fixture.shutDownSessions();
    });
}

// A close with the reason "replaced" must stop the connection without signing out, and leave no
// socket open until reconnect is called.
TEST(AppModelConnectionEvents, AReplacedConnectionKeepsTheSignInAndReconnectBuildsANewOne)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RelayModel relay(executor, folder.path(), fake);
        AppModel& model = relay.model;
        const std::string mac = co_await relay.signIn();
        const auto firstHub = co_await relay.read([&] { return model.relay().hub; });

        fake.call("POST", "/_fake/relay/close", json{{"deviceId", mac}, {"code", 4001}, {"reason", "replaced"}});
        co_await relay.until(
            [&] { return model.account().connection.get() == ConnectionState{ConnectionState::Stopped{"replaced"}}; });
        // Checked before the reconnect, to show that the model did not open a new socket by
        // itself.
        EXPECT_EQ(relay.openSockets(), 0U);
        EXPECT_TRUE(co_await relay.read(
            [&] { return std::holds_alternative<AppModel::Auth::SignedIn>(model.account().auth.get().value); }));

        co_await relay.onMain(model.reconnect());
        co_await relay.until([&] { return model.account().connection.get().is<ConnectionState::Connected>(); });
        // A different hub shows that the connection was rebuilt and the stopped one was not
        // revived.
        EXPECT_NE(co_await relay.read([&] { return model.relay().hub; }), firstHub);
        // The relay's log keeps closed sockets too: the replaced one and the new one make two, of
        // which one is open.
        EXPECT_EQ(relay.relayLog()["sockets"].size(), 2U);
        EXPECT_EQ(relay.openSockets(), 1U) << relay.relayLog().dump();
        co_await relay.finish();
    });
}

// Runs the same reconnect in both modes. With one phone online and one offline, Local must relay a
// single message, to phone-1, and Proxy none.
TEST(AppModelConnectionEvents, AReconnectAnnouncesTheHostToOnlinePhonesOnlyWhenThisMacRunsAgents)
{
    struct Case {
        ClientExecutionMode mode;
        std::size_t announcements;
    };
    for (const Case each : {Case{ClientExecutionMode::Local, 1}, Case{ClientExecutionMode::Proxy, 0}}) {
        TestSupport::FakeService fake;
        TestSupport::TemporaryFolder folder;
        TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            PairedModel paired(executor, folder.path(), fake, each.mode);
            co_await paired.prepare();
            RelayModel& relay = paired.relay;
            AppModel& model = relay.model;
            // The second phone is offline now.
            const json self = thisMacRecord(paired.mac);
            // Served before the connection drops, so that the refresh after the reconnect is what
            // tells the model the second phone is offline.
            relay.servePairings(json::array({pairingRecord("P-1", self, deviceRecord(paired.first)),
                pairingRecord("P-2", self, deviceRecord(paired.second, false))}));
            const auto fetched = paired.pairingRequests();
            // Marks where the relay's log stands, so that messages relayed before the drop are
            // left out of the receivers.
            const auto relayedBefore = relay.relayLog()["relayed"].size();

            fake.call("POST", "/_fake/relay/drop", json{{"deviceId", paired.mac}});
            // The loss must be seen first; otherwise the wait for Connected below could be
            // satisfied by the old connection.
            co_await relay.until([&] { return !model.account().connection.get().is<ConnectionState::Connected>(); });
            co_await relay.onMain(model.reconnect());
            co_await relay.until([&] { return model.account().connection.get().is<ConnectionState::Connected>(); });
            // Events are handled in order: once the next one shows, the announcement is done.
            constexpr const char* marker = "2026-05-06T07:08:09.000Z";
            // The date appears in no served record, so finding it on the second phone proves that
            // this very frame was handled.
            relay.sendControl(
                paired.mac, {{"type", "presence"}, {"deviceId", "phone-2"}, {"online", true}, {"lastSeenAt", marker}});
            co_await relay.until([&] {
                return model.pairing().pairings.get().size() == 2
                    && model.pairing().pairings.get()[1].ios.lastSeenAt == Foundation::Date::fromRFC3339(marker);
            });
            EXPECT_GT(paired.pairingRequests(), fetched);
            std::vector<std::string> receivers;
            const auto relayed = relay.relayLog()["relayed"];
            for (std::size_t index = relayedBefore; index < relayed.size(); ++index)
                receivers.push_back(relayed[index]["to"]);
            // The expected list repeats "phone-1" once per announcement: one entry for Local, an
            // empty list for Proxy. A message to the offline second phone would fail either case.
            EXPECT_EQ(receivers, std::vector<std::string>(each.announcements, "phone-1"));
            co_await relay.finish();
        });
    }
}

} // namespace AppModelConnectionEventsTests
