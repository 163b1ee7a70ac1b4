/*
 * Drives a Client model through removing and declining pairings, with a scripted HTTP service that
 * accepts or refuses the DELETE call. RemovalFixture swaps the model's service client and peer hub
 * for ones tied to the fake service and an in-memory relay; prepare() must then run once to give
 * them a session, two paired phones and their policies. The tests start removePairing or
 * declinePairing on the model's main strand and compare the state left behind: the last error, the
 * pairing list and, depending on the test, the hub's peers, the stored policies, the call log and
 * the remote host. Each test coroutine stops the hub before its fixture is destroyed.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/App/AppModelTestAccess.hpp"
#include "AmbrelClient/Peer/PeerHubTestSupport.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "AmbrelClient/Service/FakeService.hpp"
#include "AsyncTestSupport.hpp"
#include "CommandOutput.hpp"
#include "ModelHarness.hpp"
#include "Platform/InMemorySecretStorage.hpp"
#include "TestSupport.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace AppModelPairingsTests {

using Ambrel::App::AppModelTestAccess;

using namespace ModelHarness;

namespace {

// A model whose service client is signed in at the fake service, and whose hub, on a relay in
// memory, has channels to two phones.
struct RemovalFixture {
    // Construction leaves the API client without a session and the hub without pairings, so a test
    // has to await prepare() before it acts. The defaults give Local mode and an empty config; the
    // upstream test passes Proxy mode and a config naming an upstream.
    RemovalFixture(asio::any_io_executor executor, const std::filesystem::path& folder, TestSupport::FakeService& fake,
        const AmbrelClient::AuthResponse& signIn, ClientExecutionMode mode = ClientExecutionMode::Local,
        Ambrel::Host::HostConfig config = {})
        : model(executor, folder, MacRole::Client, mode, std::move(config))
        , signIn(signIn)
        , first(makePairing("P-1", mac.record.id, firstPhone.record, PairingStatus::Active))
        , second(makePairing("P-2", mac.record.id, secondPhone.record, PairingStatus::Active))
    {
        // Both pairings carry the record of the Mac whose identity the hub is built with below.
        // Its id, mac-1, is also what the upstream test compares with upstreamProxyID.
        first.mac = second.mac = mac.record;
        // Replaces the model's own client, so that its calls go to the fake's address and its
        // credentials stay in memory, apart from those of other fixtures.
        AppModelTestAccess::api(*model.model) = AmbrelClient::APIClient::make(executor,
            boost::urls::url(fake.address()),
            std::make_shared<AmbrelClient::CredentialStore>(std::make_shared<Platform::InMemorySecretStorage>()),
            std::make_shared<Platform::HTTPSession>());
        // The relay member already exists here, because default member initializers run before the
        // constructor body.
        AppModelTestAccess::relay(*model.model).hub = AmbrelClient::PeerHub::make(
            executor, relay->join(mac.record.id, executor), mac.identity, mac.record.id);
    }

    // Order matters at the end: the log is cleared last, so that it holds just what the action
    // under test causes and none of the calls made by this setup.
    asio::awaitable<void> prepare()
    {
        // storeSession is handed a copy to consume, which leaves the signIn member intact.
        AmbrelClient::AuthResponse session = signIn;
        co_await model.model->api()->storeSession(std::move(session));
        // The hub and the model hold separate lists of pairings. Both get the same two, so that a
        // test can tell whether one changed without the other.
        co_await model.model->relay().hub->updatePairings(TestSupport::pairingsOf(first, second));
        AppModelTestAccess::pairing(*model.model).pairings.set({first, second});
        // The lambda is a named local because its coroutine reaches this through the lambda
        // object, which must outlive the co_await below.
        auto setting = [this]() -> asio::awaitable<void> {
            model.harness.store.setPolicy(Ambrel::Host::DevicePolicy{}, firstPhone.record.id);
            model.harness.store.setPolicy(Ambrel::Host::DevicePolicy{}, secondPhone.record.id);
            co_return;
        };
        co_await model.onMain(setting());
        // The owner of the lease is the phone about to go.
        model.lease->holder = firstPhone.record.id;
        model.harness.log.clear();
    }

    // Ids in the order the hub reports them. The tests compare whole vectors, so that order is
    // part of what they expect.
    asio::awaitable<std::vector<std::string>> hubPeers()
    {
        std::vector<std::string> ids;
        for (const auto& peer : co_await model.model->relay().hub->peers())
            ids.push_back(peer.id);
        co_return ids;
    }

    // Declaration order is initialization order. The devices must stay above first and second,
    // whose initializers read the device records; moved below them, the records would be read
    // before they were constructed.
    ModelFixture model;
    AmbrelClient::AuthResponse signIn;
    std::shared_ptr<TestSupport::InMemoryRelay> relay = std::make_shared<TestSupport::InMemoryRelay>();
    TestSupport::TestDevice mac{"mac-1", "Mac", DeviceKind::Mac, MacRole::Client};
    TestSupport::TestDevice firstPhone{"phone-1", "First", DeviceKind::IOS};
    TestSupport::TestDevice secondPhone{"phone-2", "Second", DeviceKind::IOS};
    Pairing first;
    Pairing second;
};

} // namespace

// The service answers 500. The activity of phone-1 must have ended before the answer arrives,
// while the pairing, the hub's channel and the policy must all survive it.
TEST(AppModelPairings, RemovalEndsTheDevicesActivityFirstAndKeepsThePairingWhenTheServiceRefuses)
{
    TestSupport::FakeService fake;
    const auto signIn = AmbrelClient::serviceDecodeDocument<AmbrelClient::AuthResponse>(fake.signedInAccount("ada@example.com"));
    // Answered late, so that the test sees what had ended while the call was out.
    fake.script({{"method", "DELETE"}, {"path", "/v1/pairings/P-1"}, {"status", 500}, {"delay", 200},
        {"body", {{"error", {{"code", "server_error"}, {"message", "The pairing could not be deleted."}}}}}});
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RemovalFixture fixture(executor, folder.path(), fake, signIn);
        co_await fixture.prepare();
        AppModel& model = *fixture.model.model;
        // Spawned with a future instead of awaited, so that this coroutine can look at the log
        // while the removal is still waiting for its answer.
        auto removal = asio::co_spawn(fixture.model.harness.main, model.removePairing(fixture.first), asio::use_future);
        // The fake lists the request before it sends the delayed answer. From here on, everything
        // the removal does ahead of the call has been done.
        co_await TestSupport::until([&] { return !fake.requests("DELETE", "/v1/pairings/P-1").empty(); });
        // The comparison is exact: four entries, in this order, and nothing else. phone-1 appears
        // in the lease entry because prepare() made it the holder.
        EXPECT_EQ(fixture.model.harness.log.calls(),
            (std::vector<std::string>{"lease.release phone-1", "desktop.closeLink phone-1", "screen.stopStreams",
                "tunnels.closeTunnels phone-1"}));
        // Polls with a zero wait, since a plain get() would block one of the three threads that
        // run the coroutines.
        co_await TestSupport::until([&] { return removal.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        // get() rethrows whatever escaped the removal, so this line also checks that a refusal
        // ends in lastError and not in an exception.
        removal.get();
        // A single request shows that the 500 was not followed by a second attempt.
        EXPECT_EQ(fake.requests("DELETE", "/v1/pairings/P-1").size(), 1U);
        EXPECT_EQ(model.lastError().get(), "The pairing could not be deleted.");
        EXPECT_EQ(model.pairing().pairings.get().size(), 2U);
        const auto peers = co_await fixture.hubPeers();
        EXPECT_EQ(peers, (std::vector<std::string>{"phone-1", "phone-2"}));
        EXPECT_TRUE(fixture.model.harness.store.config()->policies.contains("phone-1"));
        co_await model.relay().hub->stop();
    });
}

// The service answers 204. The pairing then has to disappear from three places: the model's list,
// the hub's peers and the policies in host.json.
TEST(AppModelPairings, RemovalForgetsThePolicyAndGivesTheHubTheShorterList)
{
    TestSupport::FakeService fake;
    const auto signIn = AmbrelClient::serviceDecodeDocument<AmbrelClient::AuthResponse>(fake.signedInAccount("ada@example.com"));
    fake.script({{"method", "DELETE"}, {"path", "/v1/pairings/P-1"}, {"status", 204}, {"body", std::string()}});
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RemovalFixture fixture(executor, folder.path(), fake, signIn);
        co_await fixture.prepare();
        AppModel& model = *fixture.model.model;
        co_await fixture.model.onMain(model.removePairing(fixture.first));

        EXPECT_EQ(model.lastError().get(), std::nullopt);
        EXPECT_EQ(model.pairing().pairings.get(), std::vector<Pairing>{fixture.second});
        const auto peers = co_await fixture.hubPeers();
        EXPECT_EQ(peers, std::vector<std::string>{"phone-2"});
        // Reads the file through jq, which proves that the change reached the disk and not just
        // the store's memory. With -c the array is printed on one line, and jq ends it with a
        // newline, hence the \n in the expected text.
        EXPECT_EQ(TestSupport::commandOutput("jq -c '.policies | keys' '" + (folder.path() / "host.json").string() + "'"),
            "[\"phone-2\"]\n");
        co_await model.relay().hub->stop();
    });
}

// P-1 is refused with 404 and stays listed; P-2 is accepted with 204 and goes. A 404 therefore
// counts as a refusal like any other and does not drop the entry.
TEST(AppModelPairings, DecliningKeepsTheRequestListedWhenTheServiceRefusesAndTouchesNothingElse)
{
    TestSupport::FakeService fake;
    const auto signIn = AmbrelClient::serviceDecodeDocument<AmbrelClient::AuthResponse>(fake.signedInAccount("ada@example.com"));
    fake.script({{"method", "DELETE"}, {"path", "/v1/pairings/P-1"}, {"status", 404},
        {"body", {{"error", {{"code", "not_found"}, {"message", "Pairing not found."}}}}}});
    fake.script({{"method", "DELETE"}, {"path", "/v1/pairings/P-2"}, {"status", 204}, {"body", std::string()}});
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RemovalFixture fixture(executor, folder.path(), fake, signIn);
        co_await fixture.prepare();
        AppModel& model = *fixture.model.model;
        co_await fixture.model.onMain(model.declinePairing(fixture.first));
        EXPECT_EQ(model.lastError().get(), "Pairing not found.");
        EXPECT_EQ(model.pairing().pairings.get().size(), 2U);

        co_await fixture.model.onMain(model.declinePairing(fixture.second));
        EXPECT_EQ(model.pairing().pairings.get(), std::vector<Pairing>{fixture.first});
        // Declining touches nothing else.
        EXPECT_TRUE(fixture.model.harness.log.calls().empty());
        const auto peers = co_await fixture.hubPeers();
        EXPECT_EQ(peers, (std::vector<std::string>{"phone-1", "phone-2"}));
        // The policy of phone-2 outlives its declined pairing, whereas a successful removePairing
        // deletes it.
        EXPECT_TRUE(fixture.model.harness.store.config()->policies.contains("phone-2"));
        co_await model.relay().hub->stop();
    });
}

// Runs both ways of losing P-1 against a matching and a foreign upstream. The pairing's Mac is
// mac-1, so an upstream of mac-1 must be disconnected, while with mac-9 the remote host stays as
// it was.
TEST(AppModelPairings, LosingThePairingWithTheUpstreamProxyDisconnectsIt)
{
    struct Case {
        const char* name;
        bool remove;
        std::optional<std::string> upstream;
        // Does double duty: it is the text expected in lastError, and its presence means that
        // remoteHost must have been cleared. For mac-9 it is nullopt, so no error and a kept
        // remoteHost are expected.
        std::optional<std::string> lastError;
    };
    const Case cases[] = {
        {"declining the upstream's pairing", false, "mac-1", "Proxy disconnected. Local execution remains disabled."},
        {"declining another Proxy's pairing", false, "mac-9", std::nullopt},
        {"removing the upstream's pairing", true, "mac-1", "Proxy disconnected. Local execution remains disabled."},
        {"removing another Proxy's pairing", true, "mac-9", std::nullopt},
    };
    for (const Case& each : cases) {
        // Fake, folder and config are new for each case, so that no scripted answer or saved file
        // carries over to the next one.
        TestSupport::FakeService fake;
        const auto signIn
            = AmbrelClient::serviceDecodeDocument<AmbrelClient::AuthResponse>(fake.signedInAccount("ada@example.com"));
        fake.script({{"method", "DELETE"}, {"path", "/v1/pairings/P-1"}, {"status", 204}, {"body", std::string()}});
        TestSupport::TemporaryFolder folder;
        Ambrel::Host::HostConfig config;
        config.upstreamProxyID = each.upstream;
        TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            RemovalFixture fixture(executor, folder.path(), fake, signIn, ClientExecutionMode::Proxy, config);
            co_await fixture.prepare();
            AppModel& model = *fixture.model.model;
            // Gives the model a remote host to lose. Without it, remoteHost would be empty from
            // the start and the disconnecting cases would prove nothing.
            AppModelTestAccess::remoteHost(model).set(AmbrelProtocol::HostInfo{});
            if (each.remove)
                co_await fixture.model.onMain(model.removePairing(fixture.first));
            else
                co_await fixture.model.onMain(model.declinePairing(fixture.first));
            EXPECT_EQ(model.lastError().get(), each.lastError) << each.name;
            EXPECT_EQ(model.remoteHost().get().has_value(), !each.lastError) << each.name;
            EXPECT_EQ(model.pairing().pairings.get(), std::vector<Pairing>{fixture.second}) << each.name;
            co_await model.relay().hub->stop();
        });
    }
}

} // namespace AppModelPairingsTests
