/*
 * Checks what refreshing the pairing list does to a model: which pairings stay, which policies
 * reach host.json, and which calls, notices and frames follow. Tests that use the service build a
 * SignedInModel, await its prepare() so the client holds a session, serve or script the answers,
 * then run refreshPairings on the model's main executor and read the result. Earlier state, such
 * as an active pairing or a shown offer, is put in through AppModelTestAccess before the refresh.
 * The last test sends no request: it sets pairings directly and checks the users derived from
 * them.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/App/AppModelTestAccess.hpp"
#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AsyncTestSupport.hpp"
#include "CommandOutput.hpp"
#include "RelayModelHarness.hpp"
#include "TestSupport.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <variant>
#include <vector>

namespace AppModelPairingRefreshTests {

using Ambrel::App::AppModelTestAccess;

using namespace RelayModelHarness;

namespace {

// This Mac's device id. The model, the served records and the in-memory relay must all use the
// same one, or the pairings would not count as this Mac's.
constexpr const char* self = "mac-self";

// Keeps the list's order, so comparing the result with expected ids checks the order too.
std::vector<std::string> idsOf(const std::vector<Pairing>& pairings)
{
    std::vector<std::string> ids;
    for (const Pairing& pairing : pairings)
        ids.push_back(pairing.id);
    return ids;
}

// A model whose service client is signed in at the fake, without a relay link.
struct SignedInModel {
    // Building the model is only half the set-up: a constructor cannot await, so the session is
    // stored later by prepare(). The config is taken by value and moved into the model, which lets
    // a caller reuse its own copy.
    SignedInModel(asio::any_io_executor executor, const std::filesystem::path& folder, TestSupport::FakeService& fake,
        MacRole role = MacRole::Client, Ambrel::Host::HostConfig config = {})
        : relay(executor, folder, fake, role, ClientExecutionMode::Local, std::move(config))
        , hostFile(folder / "host.json")
        , signIn(AmbrelClient::serviceDecodeDocument<AmbrelClient::AuthResponse>(fake.signedInAccount("ada@example.com")))
    {
        // No sign-in runs through the model here, so its device id is set by hand.
        AppModelTestAccess::localDeviceId(relay.model) = self;
    }

    // Must be awaited before the first refresh, since the requests go out through the session
    // stored here.
    asio::awaitable<void> prepare()
    {
        // A copy is moved in, so the signIn member stays whole.
        AmbrelClient::AuthResponse session = signIn;
        co_await relay.model.api()->storeSession(std::move(session));
    }

    // Reads the policy from the file on disk, not from the model's memory, so it shows what was
    // really written. With -cS jq prints one line with sorted keys, which makes the text
    // comparable as it stands; a device without a policy gives "null". The id goes into a quoted
    // filter and must hold no quotes.
    std::string policyText(const std::string& device)
    {
        return TestSupport::commandOutput(
            "jq -cS '.policies[\"" + device + "\"]' '" + hostFile.string() + "'");
    }

    RelayModel relay;
    std::filesystem::path hostFile;
    AmbrelClient::AuthResponse signIn;
};

// These ids are also the keys of the policies in the host config and the addresses of frames on
// the relay, so a change here must be made in the tests' literals too.
const TestSupport::TestDevice phone{"phone-1", "First", DeviceKind::IOS};
const TestSupport::TestDevice secondPhone{"phone-2", "Second", DeviceKind::IOS};
const TestSupport::TestDevice clientMac{"mac-client", "Client", DeviceKind::Mac, MacRole::Client};
const TestSupport::TestDevice otherClient{"mac-other", "Other", DeviceKind::Mac, MacRole::Client};
const TestSupport::TestDevice proxyMac{"mac-proxy", "Proxy", DeviceKind::Mac, MacRole::Proxy};

} // namespace

// Serves the same four pairings to each role and checks which survive. This Mac stands first in a
// record with a phone or a Client, and second in one with a Proxy, so both the place and the other
// device's role matter. "client-to-client" survives in no case.
TEST(AppModelPairingRefresh, EachRoleKeepsThePairingsItServes)
{
    struct Case {
        const char* name;
        MacRole role;
        bool signedInDevice;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"a Proxy keeps its Client Macs", MacRole::Proxy, true, {"with-client"}},
        {"a Client keeps its phones and its Proxy", MacRole::Client, true, {"with-phone", "with-proxy"}},
        {"no device id keeps nothing", MacRole::Client, false, {}},
    };
    // Each case gets its own service and folder, so no answer and no host.json carries over.
    for (const Case& each : cases) {
        TestSupport::FakeService fake;
        TestSupport::TemporaryFolder folder;
        TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            Ambrel::Host::HostConfig config;
            // The devices standing second in the first three records already have policies, so the
            // refresh treats none of them as new and the test sees the filter alone.
            for (const char* device : {"phone-1", "mac-client", self})
                config.policies[device] = Ambrel::Host::DevicePolicy{};
            SignedInModel signedIn(executor, folder.path(), fake, each.role, config);
            co_await signedIn.prepare();
            AppModel& model = signedIn.relay.model;
            // Cleared after prepare(), so the session is still there and the requests still go
            // out; only the id to match pairings against is gone.
            if (!each.signedInDevice)
                AppModelTestAccess::localDeviceId(model).reset();
            const TestSupport::TestDevice thisMac{self, "This Mac", DeviceKind::Mac, each.role};
            signedIn.relay.servePairings(json::array({
                pairingRecord("with-phone", deviceRecord(thisMac), deviceRecord(phone)),
                pairingRecord("with-client", deviceRecord(thisMac), deviceRecord(clientMac)),
                pairingRecord("with-proxy", deviceRecord(proxyMac), deviceRecord(thisMac)),
                pairingRecord("client-to-client", deviceRecord(otherClient), deviceRecord(thisMac)),
            }));
            co_await signedIn.relay.onMain(model.refreshPairings());
            EXPECT_EQ(idsOf(model.pairing().pairings.get()), each.kept) << each.name;
            // Shows that the fetch itself worked, so an empty pairing list in the last case comes
            // from the filter and not from a failed request.
            EXPECT_FALSE(model.pairing().devices.get().empty()) << each.name;
            co_await signedIn.relay.fixture.shutDownSessions();
        });
    }
}

// The model starts with P-1 active and the service now says "pending". The refresh must act on
// that change for phone-1 while keeping the pairing in the list.
TEST(AppModelPairingRefresh, ADeviceLeftWithAPendingPairingLosesItsScreenAndControlButKeepsItsTunnels)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        Ambrel::Host::HostConfig config;
        config.policies["phone-1"] = Ambrel::Host::DevicePolicy{};
        SignedInModel signedIn(executor, folder.path(), fake, MacRole::Client, config);
        co_await signedIn.prepare();
        AppModel& model = signedIn.relay.model;
        AppModelTestAccess::pairing(model).pairings.set(
            {makePairing("P-1", self, phone.record, PairingStatus::Active)});
        // The phone holds the control lease, so the refresh has something to release.
        signedIn.relay.fixture.lease->holder = "phone-1";
        // Drops the calls made during set-up, because the whole log is compared below.
        signedIn.relay.fixture.harness.log.clear();
        const TestSupport::TestDevice thisMac{self, "This Mac", DeviceKind::Mac, MacRole::Client};
        signedIn.relay.servePairings(
            json::array({pairingRecord("P-1", deviceRecord(thisMac), deviceRecord(phone), "pending")}));

        co_await signedIn.relay.onMain(model.refreshPairings());
        // The full log is compared in order, so an added call that closed the tunnels would fail
        // here as well as a missing one.
        EXPECT_EQ(signedIn.relay.fixture.harness.log.calls(),
            (std::vector<std::string>{"lease.release phone-1", "desktop.closeLink phone-1", "screen.stopStreams"}));
        EXPECT_EQ(model.pairing().pairings.get().size(), 1U);
        EXPECT_EQ(model.pairing().pairings.get().at(0).status, PairingStatus::Pending);
        co_await signedIn.relay.fixture.shutDownSessions();
    });
}

// Two pairings arrive together: one device has no policy yet, the other, phone-2, has one. Only
// the first may get a default policy, a notice and, on a Client, a message.
TEST(AppModelPairingRefresh, ActivationGivesANewDeviceTheRolesDefaultPolicyOnceAndLeavesAnExistingOneAlone)
{
    struct Case {
        MacRole role;
        TestSupport::TestDevice joined;
        const char* policy;
    };
    // The policies are written as policyText prints them, with sorted keys and no spaces, since
    // the comparison is by text.
    const Case cases[] = {
        {MacRole::Client, phone,
            R"({"allowControl":true,"allowFiles":true,"allowScreen":true,"allowTunnels":true,"defaultAccess":"interact","projectAccess":{}})"},
        {MacRole::Proxy, clientMac,
            R"({"allowControl":false,"allowFiles":true,"allowScreen":false,"allowTunnels":false,"defaultAccess":"hidden","projectAccess":{}})"},
    };
    for (const Case& each : cases) {
        TestSupport::FakeService fake;
        TestSupport::TemporaryFolder folder;
        TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            Ambrel::Host::HostConfig config;
            Ambrel::Host::DevicePolicy kept;
            // View is neither role's default access, so overwriting this policy with a default
            // would show in its text for both roles.
            kept.defaultAccess = AmbrelProtocol::AccessLevel::View;
            kept.allowScreen = false;
            config.policies["phone-2"] = kept;
            SignedInModel signedIn(executor, folder.path(), fake, each.role, config);
            co_await signedIn.prepare();
            RelayModel& relay = signedIn.relay;
            AppModel& model = relay.model;
            const std::string keptText = signedIn.policyText("phone-2");
            std::vector<std::string> notices;
            model.observeNewDevices([&](const std::string& name) { notices.push_back(name); });
            // An offer is on show beforehand, so finding it empty afterwards proves that the
            // activation cleared it.
            AppModelTestAccess::pairing(model).pairingQR.set(AmbrelClient::PairingQR{});
            AppModelTestAccess::pairing(model).pairingConnectionCode.set("ABC-DEF");
            auto memoryRelay = std::make_shared<TestSupport::InMemoryRelay>();
            const TestSupport::TestDevice thisMac{self, "This Mac", DeviceKind::Mac, each.role};
            // The model has no relay link of its own here. This hub sends through the in-memory
            // relay, which records the frames that are counted below.
            AppModelTestAccess::relay(model).hub
                = AmbrelClient::PeerHub::make(executor, memoryRelay->join(self, executor), thisMac.identity, self);

            relay.servePairings(json::array({pairingRecord("P-1", deviceRecord(thisMac), deviceRecord(each.joined)),
                pairingRecord("P-2", deviceRecord(thisMac), deviceRecord(secondPhone))}));
            co_await relay.onMain(model.refreshPairings());
            // On the second pass the joined device already has its policy, so a second notice or a
            // second frame would be a mistake that the exact comparisons below catch.
            co_await relay.onMain(model.refreshPairings());

            EXPECT_EQ(signedIn.policyText(each.joined.record.id), std::string(each.policy) + "\n");
            EXPECT_EQ(signedIn.policyText("phone-2"), keptText);
            EXPECT_EQ(notices, std::vector<std::string>{each.joined.record.name});
            EXPECT_EQ(model.pairing().pairingQR.get(), std::nullopt);
            EXPECT_EQ(model.pairing().pairingConnectionCode.get(), std::nullopt);
            // A Client running agents tells the new phone about itself.
            std::vector<std::string> receivers;
            for (const auto& frame : memoryRelay->relayed())
                receivers.push_back(frame.header.to);
            // The parentheses give a count and a value: a Client expects one "phone-1", a Proxy an
            // empty list. A frame to phone-2 would fail either case.
            EXPECT_EQ(receivers, std::vector<std::string>(each.role == MacRole::Client ? 1 : 0, "phone-1"));
            co_await model.relay().hub->stop();
            co_await relay.fixture.shutDownSessions();
        });
    }
}

// The pairings request succeeds and the devices request that belongs to the same refresh is
// refused with 401. The new list must already be in place by then, and the sign-out that follows
// empties it.
TEST(AppModelPairingRefresh, ARefusedDevicesRequestKeepsTheNewListAndSignsOut)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        Ambrel::Host::HostConfig config;
        config.policies["phone-1"] = Ambrel::Host::DevicePolicy{};
        SignedInModel signedIn(executor, folder.path(), fake, MacRole::Client, config);
        co_await signedIn.prepare();
        RelayModel& relay = signedIn.relay;
        AppModel& model = relay.model;
        // prepare() stores the session in the service client only, so the model's own account
        // state is set to signed in here.
        AppModelTestAccess::account(model).auth.set(AppModel::Auth{AppModel::Auth::SignedIn{}});
        const TestSupport::TestDevice thisMac{self, "This Mac", DeviceKind::Mac, MacRole::Client};
        relay.servePairings(json::array({pairingRecord("P-1", deviceRecord(thisMac), deviceRecord(phone))}));
        fake.script({{"method", "GET"}, {"path", "/v1/devices"}, {"status", 401},
            {"body", {{"error", {{"code", "account_disabled"}, {"message", "This account has been disabled."}}}}}});

        // Read before the sign-out, which runs as a task of its own, reaches the list.
        auto refreshing = [&]() -> asio::awaitable<std::vector<std::string>> {
            co_await model.refreshPairings();
            co_return idsOf(model.pairing().pairings.get());
        };
        // The lambda has a name because its coroutine reads the captures through the lambda
        // object, which must live until the coroutine ends.
        const std::vector<std::string> fetched = co_await relay.onMain(refreshing());
        EXPECT_EQ(fetched, std::vector<std::string>{"P-1"});
        // The sign-out ends at its own time, so the test waits for the error text before it looks
        // for the emptied list.
        co_await relay.until([&] { return model.lastError().get().has_value(); });
        co_await relay.read([&] {
            EXPECT_EQ(model.lastError().get(), "Your sign-in expired. Please sign in again");
            EXPECT_TRUE(model.pairing().pairings.get().empty());
            return true;
        });
        co_await relay.fixture.shutDownSessions();
    });
}

// Starts three refreshes, the last two while the first still waits for its answer. Two requests
// must go out in all, and the list must end with the second answer.
TEST(AppModelPairingRefresh, OverlappingRefreshesRunOneAfterTheOtherAndEndWithTheNewerList)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        Ambrel::Host::HostConfig config;
        // Both phones have policies, so neither answer brings in a new device.
        config.policies["phone-1"] = config.policies["phone-2"] = Ambrel::Host::DevicePolicy{};
        SignedInModel signedIn(executor, folder.path(), fake, MacRole::Client, config);
        co_await signedIn.prepare();
        RelayModel& relay = signedIn.relay;
        AppModel& model = relay.model;
        const json thisMac = thisMacRecord(self);
        // The first answer comes late; the second would arrive first if both were out at once.
        fake.script({{"method", "GET"}, {"path", "/v1/pairings"}, {"delay", 300},
            {"body", {{"pairings", json::array({pairingRecord("older", thisMac, deviceRecord(phone))})}}}});
        fake.script({{"method", "GET"}, {"path", "/v1/pairings"},
            {"body", {{"pairings", json::array({pairingRecord("newer", thisMac, deviceRecord(secondPhone))})}}}});

        const auto& main = relay.fixture.harness.main;
        auto first = asio::co_spawn(main, model.refreshPairings(), asio::use_future);
        // The first request must have reached the service before the others start; otherwise they
        // would not be certain to overlap a running refresh.
        co_await TestSupport::until([&] { return fake.requests("GET", "/v1/pairings").size() == 1; });
        auto second = asio::co_spawn(main, model.refreshPairings(), asio::use_future);
        auto third = asio::co_spawn(main, model.refreshPairings(), asio::use_future);
        co_await TestSupport::until([&] {
            // A wait of zero seconds only looks at the state, so the test's coroutine does not
            // block a thread that the refreshes may need.
            return third.wait_for(std::chrono::seconds(0)) == std::future_status::ready
                && first.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        // get() also throws again whatever its refresh threw, so a failure in one of the three
        // does not pass unseen.
        first.get();
        second.get();
        third.get();
        const std::vector<std::string> listed = co_await relay.read([&] { return idsOf(model.pairing().pairings.get()); });
        EXPECT_EQ(listed, std::vector<std::string>{"newer"});
        // The two callers that came meanwhile shared one refresh.
        EXPECT_EQ(fake.requests("GET", "/v1/pairings").size(), 2U);
        co_await relay.fixture.shutDownSessions();
    });
}

// Users are looked up by the paired device's id, and each case gives one pairing with another user
// id and name.
TEST(AppModelPairingRefresh, ClientSessionUsersNameEachPairedDevicesUser)
{
    struct Case {
        const char* name;
        std::optional<std::string> userId;
        std::optional<std::string> displayName;
        std::optional<std::string> expected;
    };
    // The fallback name is "User " and at most 8 characters of the id: "user-0123456789" gives
    // "User user-012", while "abcde" is short enough to stay whole. Without a user id, even a good
    // name such as "Ada" makes no entry.
    const Case cases[] = {
        {"a name is trimmed", "user-0123456789", "  Ada Lovelace \n", "Ada Lovelace"},
        {"a blank name gives the id's first 8 characters", "user-0123456789", "   ", "User user-012"},
        {"no name and a short id", "abcde", std::nullopt, "User abcde"},
        {"no user is skipped", std::nullopt, "Ada", std::nullopt},
        {"an empty user is skipped", "", "Ada", std::nullopt},
    };
    TestSupport::TemporaryFolder folder;
    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt);
        AppModel& model = *fixture.model;
        for (const Case& each : cases) {
            Pairing pairing = makePairing("P-1", self, RoutingHarness::clientMac(), PairingStatus::Active);
            pairing.clientUserId = each.userId;
            pairing.clientDisplayName = each.displayName;
            // set() replaces the whole list, so one model serves all the cases without leftovers.
            AppModelTestAccess::pairing(model).pairings.set({pairing});
            const auto users = model.clientSessionUsers();
            if (!each.expected) {
                EXPECT_TRUE(users.empty()) << each.name;
                continue;
            }
            EXPECT_EQ(users.size(), 1U) << each.name;
            EXPECT_EQ(users.at(pairing.iosDeviceId).id, each.userId.value_or("")) << each.name;
            EXPECT_EQ(users.at(pairing.iosDeviceId).name, *each.expected) << each.name;
        }
        // Two pairings of one device with one user make one entry, the later one's.
        Pairing first = makePairing("P-1", self, RoutingHarness::clientMac(), PairingStatus::Active);
        first.clientUserId = "user-1";
        first.clientDisplayName = "Ada";
        // The copy keeps the device and user ids, so only the pairing's id and the display name
        // differ.
        Pairing second = first;
        second.id = "P-2";
        second.clientDisplayName = "Ada L.";
        AppModelTestAccess::pairing(model).pairings.set({first, second});
        const auto users = model.clientSessionUsers();
        EXPECT_EQ(users.size(), 1U);
        EXPECT_EQ(users.at(first.iosDeviceId).name, "Ada L.");
        co_await fixture.shutDownSessions();
    });
}

} // namespace AppModelPairingRefreshTests
