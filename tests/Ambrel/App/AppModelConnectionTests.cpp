/*
 * Exercises how the app model builds and tears down its relay stack: the hub, the connection, the
 * bridge and, in one client mode, a gateway. Most tests run a model against a fake service on
 * three threads, drive it with coroutines on the main strand and then inspect the stack it holds.
 * Waits poll for a condition instead of sleeping, because connecting and closing sockets finish on
 * their own time. The last two tests need no service: one plants a scripted gateway, the other
 * calls a bridge whose model has been destroyed.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/App/AppModelTestAccess.hpp"
#include "Ambrel/App/HubBridge.hpp"
#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AsyncTestSupport.hpp"
#include "RelayModelHarness.hpp"
#include "TestSupport.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace AppModelConnectionTests {

using namespace RelayModelHarness;

// Signing in leaves the model with a hub, and an explicit connect afterwards must build a new
// stack and close the old one. The gateway must exist in Proxy mode and be absent in Local mode.
TEST(AppModelConnection, ASecondConnectLeavesOneRelaySocketAndAGatewayOnlyThroughAProxy)
{
    struct Case {
        ClientExecutionMode mode;
        bool gateway;
    };
    // The service, the folder and the model are made anew for both modes, so nothing stored by the
    // Local run reaches the Proxy run.
    for (const Case each : {Case{ClientExecutionMode::Local, false}, Case{ClientExecutionMode::Proxy, true}}) {
        TestSupport::FakeService fake;
        TestSupport::TemporaryFolder folder;
        TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            RelayModel relay(executor, folder.path(), fake, MacRole::Client, each.mode);
            AppModel& model = relay.model;
            const std::string device = co_await relay.signIn();
            // Taken before the second connect so that the hub found afterwards can be compared
            // with it. Model state is read through the harness because the model is in use on
            // other threads meanwhile.
            const auto firstHub = co_await relay.read([&] { return model.relay().hub; });

            co_await relay.onMain(model.connect(device));
            // The end of connect is not taken as proof of a connection; the test waits until the
            // observable state says Connected before it looks at the stack.
            co_await relay.until(
                [&] { return model.account().connection.get().is<AmbrelClient::ConnectionState::Connected>(); });
            // A different hub proves that the second connect rebuilt the stack and did not keep
            // the one from sign-in.
            EXPECT_NE(co_await relay.read([&] { return model.relay().hub; }), firstHub);
            EXPECT_EQ(co_await relay.read([&] { return model.relay().gateway != nullptr; }), each.gateway);
            EXPECT_EQ(co_await relay.read(
                          [&] { return model.relay().bridge != nullptr && model.relay().connection != nullptr; }),
                true);
            // The first socket was closed by this Mac, never replaced by the relay.
            co_await TestSupport::until([&] { return relay.openSockets() == 1; });
            // Fetched after the open count has come down to one, so the closing of the first
            // socket has already been seen by the relay when the codes are compared.
            const json log = relay.relayLog();
            for (const auto& socket : log["sockets"])
                EXPECT_NE(socket["closeCode"], 4001);
            co_await relay.finish();
        });
    }
}

// A vault that cannot be read must stop connect before it builds a part of the stack, sends a
// request or replaces the device id it already had.
TEST(AppModelConnection, UnreadableDeviceKeysBuildNothingAndKeepTheEarlierDeviceId)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        // Locked before the model reads the vault for the first time.
        auto storage = std::make_shared<Platform::InMemorySecretStorage>();
        // The failure is tied to reading this one vault key, and it is set before the model
        // exists, so even the first read meets it.
        storage->failOn(Platform::InMemorySecretStorage::Operation::Data, AmbrelClient::CredentialStore::vaultKey,
            "The keyring is locked.");
        RelayModel relay(executor, folder.path(), fake, MacRole::Client, ClientExecutionMode::Local, {}, storage);
        AppModel& model = relay.model;
        // A recognisable earlier id is planted so that an overwrite with "mac-1", the id passed to
        // connect, would show in the check below.
        Ambrel::App::AppModelTestAccess::localDeviceId(model) = "earlier-mac";
        // An awaitable does not start when it is created; the body of connect first runs when
        // onMain awaits it on the main strand.
        auto connecting = model.connect("mac-1");
        co_await relay.onMain(std::move(connecting));
        // The user sees a general sentence after the prefix; the storage's own text, "The keyring
        // is locked.", is not part of it.
        EXPECT_EQ(model.lastError().get(), "Couldn't read the device keys: Something went wrong. Try again.");
        EXPECT_EQ(model.relay().hub, nullptr);
        EXPECT_EQ(model.relay().connection, nullptr);
        EXPECT_EQ(model.relay().gateway, nullptr);
        EXPECT_EQ(model.relay().bridge, nullptr);
        EXPECT_EQ(model.localDeviceId(), "earlier-mac");
        EXPECT_TRUE(model.account().connection.get().is<AmbrelClient::ConnectionState::Disconnected>());
        co_await relay.fixture.shutDownSessions();
    });
    // Checked after the threads have finished, so a late request would be caught too. The recorded
    // requests are printed if there are any.
    EXPECT_TRUE(fake.requests().empty()) << fake.requests().dump();
}

// Here the storage answers, but its bytes do not parse. Unlike a locked keyring, this leads to new
// keys and a warning, since devices paired with the old keys no longer match.
TEST(AppModelConnection, NewKeysAfterADamagedVaultTellTheUserThatDevicesMustPairAgain)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    fake.signedInAccount("ada@example.com");
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto storage = std::make_shared<Platform::InMemorySecretStorage>();
        const std::string damaged = "not json";
        // The vault holds the plain bytes of "not json", so the read succeeds and the failure
        // comes from interpreting the content.
        storage->setContents({{AmbrelClient::CredentialStore::vaultKey,
            Platform::SecretBytes(damaged.begin(), damaged.end())}});
        RelayModel relay(executor, folder.path(), fake, MacRole::Client, ClientExecutionMode::Local, {}, storage);
        AppModel& model = relay.model;
        // Signing in is what makes the model open the vault here; the warning then stands in
        // lastError when the call is over.
        co_await relay.onMain(model.signIn(AppModel::emailSignIn("ada@example.com", "secret")));
        EXPECT_EQ(co_await relay.read([&] { return model.lastError().get(); }),
            "Ambrel couldn't read this computer's saved keys and made new ones. Paired devices must pair again.");
        co_await relay.finish();
    });
}

// Signs out while sign-in is waiting for the pairings. The sign-in that resumes later must notice
// this and not open a relay socket for an account that has left.
TEST(AppModelConnection, ASignOutWhileThePairingsAreFetchedLeavesNoRelaySocket)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    fake.signedInAccount("ada@example.com");
    // The delayed answer keeps sign-in suspended at this request long enough for the sign-out to
    // overtake it.
    fake.script({{"method", "GET"}, {"path", "/v1/pairings"}, {"delay", 300}, {"body", {{"pairings", json::array()}}}});
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RelayModel relay(executor, folder.path(), fake);
        AppModel& model = relay.model;
        // Spawned with a future and not awaited, because the test has to go on and sign out while
        // this is still running.
        auto signingIn = asio::co_spawn(
            relay.fixture.harness.main, model.signIn(AppModel::emailSignIn("ada@example.com", "secret")), asio::use_future);
        // Seeing the request at the service proves that sign-in has got as far as the fetch, so
        // the sign-out lands inside the window under test.
        co_await TestSupport::until([&] { return !fake.requests("GET", "/v1/pairings").empty(); });
        co_await relay.onMain(model.signOut());
        // Polling with a zero timeout keeps this coroutine from blocking one of the executor's
        // threads, which the sign-in may need in order to finish.
        co_await TestSupport::until([&] { return signingIn.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        // The future is ready, so this does not block; it rethrows an exception that escaped from
        // sign-in.
        signingIn.get();

        EXPECT_EQ(model.relay().hub, nullptr);
        EXPECT_EQ(model.relay().connection, nullptr);
        EXPECT_TRUE(std::holds_alternative<AppModel::Auth::SignedOut>(model.account().auth.get().value));
        // The whole socket log must be empty, which also rules out a socket that was opened and
        // closed again.
        EXPECT_TRUE(relay.relayLog()["sockets"].empty());
        co_await relay.fixture.shutDownSessions();
    });
}

// Disconnecting must tell the gateway that it has no upstream before the model lets go of it.
TEST(AppModelConnection, ADisconnectClearsTheGatewaysUpstreamAsItsStackStops)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Client, ClientExecutionMode::Proxy);
        AppModel& model = *fixture.model;
        // The test keeps its own reference, so the recorded selections can still be read after the
        // model has dropped the gateway.
        const auto gateway = std::make_shared<RoutingHarness::ScriptedGateway>();
        Ambrel::App::AppModelTestAccess::relay(model).gateway = gateway;
        co_await Platform::onStrand(model.mainStrand(), model.disconnect());
        // One selection of nullopt means that the upstream was cleared once and that no proxy was
        // selected on the way.
        EXPECT_EQ(gateway->selections, (std::vector<std::optional<std::string>>{std::nullopt}));
        EXPECT_EQ(model.relay().gateway, nullptr);
        co_await fixture.shutDownSessions();
    });
}

// A bridge refers to its model weakly, so a request may arrive after the model has gone. It must
// still be answered, with an error the caller can match to its request.
TEST(AppModelConnection, ARequestThroughABridgeWhoseModelIsGoneIsAnsweredUnavailable)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        std::weak_ptr<AppModel> gone;
        // Held outside the inner scope so that the controller outlives the fixture and the model
        // is the one thing missing for the bridge.
        std::shared_ptr<Ambrel::Dispatch::HostController> controller;
        {
            ModelFixture fixture(executor, folder.path(), MacRole::Client, ClientExecutionMode::Local);
            gone = fixture.model;
            controller = fixture.model->controller();
            co_await fixture.shutDownSessions();
        }
        // The precondition of the test: if something still owned the model, the bridge would take
        // its ordinary path.
        EXPECT_TRUE(gone.expired());
        Ambrel::App::HubBridge bridge(gone, controller);
        auto relay = std::make_shared<TestSupport::InMemoryRelay>();
        const TestSupport::TestDevice mac{"mac-1", "Mac", DeviceKind::Mac, MacRole::Client};
        const auto hub = AmbrelClient::PeerHub::make(executor, relay->join("mac-1", executor), mac.identity, "mac-1");
        auto handling = bridge.handleRequest(*hub,
            AmbrelProtocol::RPCRequest{"r-1", AmbrelProtocol::RPCMethod::HostInfo, Foundation::JSONValue::object({})},
            RoutingHarness::phoneDevice());
        const auto answer = co_await std::move(handling);
        // The answer carries the request's id even on failure, which lets the caller pair the two.
        EXPECT_EQ(answer.id, "r-1");
        EXPECT_FALSE(answer.result.has_value());
        // An absent error becomes a default one, so the comparisons below report a failure and do
        // not read an empty optional.
        const auto error = answer.error.value_or(AmbrelProtocol::RPCErrorInfo{});
        EXPECT_EQ(error.code, AmbrelProtocol::RPCErrorInfo::Code::Unavailable);
        EXPECT_EQ(error.message, "Mac disconnected");
    });
}

} // namespace AppModelConnectionTests
