/*
 * Checks the state an AppModel keeps and the lists, sentences and change sets it derives from that
 * state. Most tests build a ModelFixture over a temporary folder inside runOnThreads, plant state
 * through AppModelTestAccess, run the model's coroutines with fixture.onMain and compare its
 * getters with literal values. The tables that need a model make a new folder and fixture per row,
 * so that no row sees what another left behind. Tests that enter sessions await shutDownSessions
 * before the fixture goes out of scope. Sorting and error sentences are static functions and are
 * called without a model.
 */
#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/App/AppModelTestAccess.hpp"
#include "Ambrel/Execution/ProxyEnvironmentSetup.hpp"

#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "AmbrelClient/Service/APIError.hpp"
#include "AmbrelClient/Service/CredentialStore.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"
#include "ModelHarness.hpp"
#include "Platform/Desktop/KeychainStore.hpp"
#include "Platform/SecretStorage.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace AppModelTests {

using namespace ModelHarness;
using Ambrel::App::AppModelTestAccess;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::SessionSummary;
using RoutingHarness::clientA;
using RoutingHarness::clientB;
using RoutingHarness::clientMac;
using RoutingHarness::makeDevice;
using RoutingHarness::phone;
using RoutingHarness::phoneDevice;
using RoutingHarness::strangerPhone;

namespace {

// Planted as the model's own device id and also passed to makePairing. A row gets active peers
// only when the planted id equals the one in the pairing.
constexpr const char* thisMac = "4E5F6071-8293-44A5-B6B7-C8D9E0F1A2B3";
constexpr const char* owner = sessionOwner;

// Keeps the list's order and its duplicates, so one comparison of ids checks membership, order and
// count together.
std::vector<std::string> idsOf(const std::vector<Device>& devices)
{
    std::vector<std::string> ids;
    for (const Device& device : devices)
        ids.push_back(device.id);
    return ids;
}

// Pending requests are pairings, not devices, so the tests compare them by pairing id, such as
// "P2", while the paired and active lists are compared by device id.
std::vector<std::string> idsOf(const std::vector<Pairing>& pairings)
{
    std::vector<std::string> ids;
    for (const Pairing& pairing : pairings)
        ids.push_back(pairing.id);
    return ids;
}

std::vector<std::string> idsOf(const std::vector<SessionSummary>& summaries)
{
    std::vector<std::string> ids;
    for (const SessionSummary& summary : summaries)
        ids.push_back(summary.id);
    return ids;
}

// Sets only the id and the date the lists sort by. All other fields keep their defaults, so two
// summaries with the same arguments are equal.
SessionSummary summaryAt(std::string id, double updatedAt)
{
    SessionSummary summary;
    summary.id = std::move(id);
    summary.updatedAt = Foundation::Date{updatedAt};
    return summary;
}

} // namespace

// Outside the model its state is read and observed, never assigned: the windows tell the model
// what happened through its actions instead.
template <typename Model>
concept AssignsItsOwnField = requires(Model& model) { model.lastError().set(std::nullopt); };
// Model is a template parameter on purpose: an expression that does not compile then makes the
// concept false. Written directly against AppModel, it would be a compile error.
template <typename Model>
concept AssignsAnAreasField = requires(Model& model) { model.pairing().pairings.set({}); };
// Here the field is reached through the workflow's state(), a separate path from the model's own
// accessors, which could hand out something assignable even when those do not.
template <typename Model>
concept AssignsTheRemoteTaskState
    = requires(Model& model) { model.remoteTaskWorkflow().state().preparingRemoteTask.set(true); };
// The positive side: observing must compile even through a const model. It also shows that
// lastError() exists, so the first denial does not hold merely because a name is missing.
template <typename Model>
concept ObservesWhileReadOnly = requires(const Model& model) {
    model.lastError().observe([] {});
    model.account().auth.observe([] {});
};
// Checked while compiling: if an accessor began to return an assignable field, this file would no
// longer build.
static_assert(!AssignsItsOwnField<AppModel> && !AssignsAnAreasField<AppModel> && !AssignsTheRemoteTaskState<AppModel>);
static_assert(ObservesWhileReadOnly<AppModel>);

// Checks the values a new model starts with, then that an Observed list notifies on a real change
// only, while pendingRemoteMessages notifies on each assignment.
TEST(AppModelState, StartsRestoringAndNotifiesOnlyChanges)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Client, ClientExecutionMode::Local);
        AppModel& model = *fixture.model;
        EXPECT_TRUE(std::holds_alternative<AppModel::Auth::Restoring>(model.account().auth.get().value));
        EXPECT_TRUE(model.loadingInitialData().get());
        EXPECT_TRUE(model.account().connection.get().is<AmbrelClient::ConnectionState::Disconnected>());

        int notified = 0;
        model.summaries().observe([&] { ++notified; });
        const std::vector<SessionSummary> listed{summaryAt("s1", 20), summaryAt("s2", 10)};
        AppModelTestAccess::summaries(model).set(listed);
        // The same list again must not notify, so the count stays at 1.
        AppModelTestAccess::summaries(model).set(listed);
        EXPECT_EQ(notified, 1);
        auto changed = listed;
        // Ids, dates and order stay the same and only one status differs, so the comparison must
        // look at whole summaries to reach the count of 2.
        changed[1].status = AmbrelProtocol::SessionStatus::Running;
        AppModelTestAccess::summaries(model).set(changed);
        EXPECT_EQ(notified, 2);
        int messages = 0;
        model.remoteTasks().pendingRemoteMessages.observe([&] { ++messages; });
        AppModelTestAccess::remoteTasks(model).pendingRemoteMessages.set({});
        // Two equal, empty assignments still count as 2: this field tells its observers about each
        // set, unlike the summaries above.
        AppModelTestAccess::remoteTasks(model).pendingRemoteMessages.set({});
        EXPECT_EQ(messages, 2);
        // The body awaits nothing, so this statement is what makes the lambda a coroutine.
        co_return;
    });
}

// A set-up kept for the process would outlive the context its strand and observers run on,
// and a later model would reach it through a strand that is gone.
TEST(AppModelState, KeepsAProxyEnvironmentSetUpOfItsOwnThatGoesWithIt)
{
    TestSupport::TemporaryFolder folder;
    // Declared outside the coroutine to outlive both fixtures, and weak so that the test itself
    // does not keep the set-up alive.
    std::weak_ptr<Ambrel::Execution::ProxyEnvironmentSetup> first;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture one(executor, folder.path() / "one", MacRole::Proxy, ClientExecutionMode::Local);
        ModelFixture two(executor, folder.path() / "two", MacRole::Proxy, ClientExecutionMode::Local);
        co_await asio::dispatch(one.model->mainStrand(), asio::use_awaitable);
        first = one.model->proxyEnvironmentSetup();
        // Asking the same model twice gives the same object; it is not made anew per call.
        EXPECT_EQ(one.model->proxyEnvironmentSetup(), first.lock());
        co_await asio::dispatch(two.model->mainStrand(), asio::use_awaitable);
        EXPECT_NE(two.model->proxyEnvironmentSetup(), first.lock());
    });
    // Both fixtures ended with the coroutine's frame. Any owner left beyond the model, such as a
    // process-wide one, would keep this pointer from expiring.
    EXPECT_TRUE(first.expired());
}

// Each row builds a model and compares the permission values with the exact log of calls made by
// then. The second half loads agent settings, which takes a different path depending on whether
// local execution is allowed.
TEST(AppModelState, AsksForPermissionsOnlyWhereAgentsRunAndLoadsAgentSettingsIntoItsFields)
{
    struct Case {
        const char* name;
        MacRole role;
        std::optional<ClientExecutionMode> mode;
        bool screen;
        // Compared as a whole, so order and repeats count. The empty list for a Client in Proxy
        // mode means that it asks for no permission at all.
        std::vector<std::string> queries;
    };
    // The recording screen service has the permission, the input service has not.
    const Case cases[] = {
        {"a Client in Proxy mode", MacRole::Client, ClientExecutionMode::Proxy, false, {}},
        {"a Client with local agents", MacRole::Client, ClientExecutionMode::Local, true,
         {"screen.permission", "input.permission"}},
        {"a Proxy", MacRole::Proxy, std::nullopt, true, {"screen.permission", "input.permission"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::TemporaryFolder folder;
        TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            ModelFixture fixture(executor, folder.path(), row.role, row.mode);
            AppModel& model = *fixture.model;
            EXPECT_EQ(model.screenPermission().get(), row.screen);
            EXPECT_FALSE(model.accessibilityPermission().get());
            EXPECT_EQ(fixture.harness.log.calls(), row.queries);
            // Only the Client in Proxy mode takes this branch. With no pairing to load from, the
            // error is stored under the agent's id instead of being thrown to the caller.
            if (!model.mode().localExecutionAllowed()) {
                // Without a Proxy pairing the load says so in words.
                co_await fixture.onMain(model.loadPendingAgentSettings("claude", true));
                EXPECT_EQ(model.agentSettings().pendingAgentSettingsErrors.get().at("claude"),
                    "Reconnect Proxy to load its models. Local execution is disabled.");
                // Ends this row's coroutine only; the loop goes on with the next row.
                co_return;
            }
            int loadingChanges = 0;
            model.agentSettings().loadingPendingAgentSettings.observe([&] { ++loadingChanges; });
            co_await fixture.onMain(model.loadPendingAgentSettings("claude", false));
            EXPECT_TRUE(model.agentSettings().localProviderInfo.get().has_value());
            EXPECT_TRUE(model.agentSettings().loadingPendingAgentSettings.get().empty());
            // Two changes with an empty value at the end: the load marks itself as running and
            // then clears the mark.
            EXPECT_EQ(loadingChanges, 2);
        });
    }
}

// Sets pairings and the local id by hand, then reads the three derived lists. The same pairings
// give different lists by role: a Client looks at its phones, a Proxy at forwarded origins and at
// its Clients.
TEST(AppModelState, DerivesPendingPairedAndActiveDevicesByRole)
{
    struct Case {
        const char* name;
        MacRole role;
        std::optional<std::string> localDeviceId;
        std::vector<Pairing> pairings;
        // Recorded on a Proxy through its routing, as "via:" Client ":" phone.
        bool forwardedOrigin;
        // Holds pairing ids, while the two lists below hold device ids.
        std::vector<std::string> pending;
        std::vector<std::string> paired;
        std::vector<std::string> active;
    };
    // A Mac made without a role. In the Proxy row it has an Active pairing, just as clientMac()
    // has, yet only the latter is expected among the active peers.
    const Device roleless = makeDevice(clientB, DeviceKind::Mac);
    const Device phoneA2 = makeDevice("a2", DeviceKind::IOS);
    // The ids a2 and a10 tell text order from number order: "a10" sorts before "a2" because '1'
    // comes before '2'. The first row expects the paired list in pairing order, a2 then a10, and
    // the active list sorted, a10 then a2.
    const Device phoneA10 = makeDevice("a10", DeviceKind::IOS);
    // The principal under which a Proxy knows a phone that comes through a Client. It joins both
    // ids, so the Proxy row expects this value and not the directly paired a2.
    const std::string origin = AmbrelProtocol::ProxyPrincipal::id(clientA, phone);
    // In the first row P2 and P3 are both Pending but differ in makePairing's last argument, and
    // only P2, with false, is a request to show. P4 is Active but a Mac, so it is missing from the
    // Client's paired and active lists.
    const Case cases[] = {
        {"a Client lists phones of active pairings", MacRole::Client, thisMac,
         {makePairing("P1", thisMac, phoneA2, PairingStatus::Active),
          makePairing("P2", thisMac, phoneDevice(strangerPhone), PairingStatus::Pending, false),
          makePairing("P3", thisMac, phoneDevice(phone), PairingStatus::Pending, true),
          makePairing("P4", thisMac, clientMac(), PairingStatus::Active), makePairing("P5", thisMac, phoneA10, PairingStatus::Active)},
         false, {"P2"}, {"a2", "a10"}, {"a10", "a2"}},
        {"nothing is active without this Mac's id", MacRole::Client, std::nullopt,
         {makePairing("P1", thisMac, phoneA2, PairingStatus::Active)}, false, {}, {"a2"}, {}},
        {"another Mac's pairing is not this Mac's peer", MacRole::Client, "other-mac",
         {makePairing("P1", thisMac, phoneA2, PairingStatus::Active)}, false, {}, {"a2"}, {}},
        {"a Proxy serves only its origins and peers only role-holding Clients", MacRole::Proxy, thisMac,
         {makePairing("P1", thisMac, phoneA2, PairingStatus::Active), makePairing("P2", thisMac, clientMac(), PairingStatus::Active),
          makePairing("P3", thisMac, roleless, PairingStatus::Active)},
         true, {}, {origin}, {clientA}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::TemporaryFolder folder;
        TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            ModelFixture fixture(executor, folder.path(), row.role,
                row.role == MacRole::Proxy ? std::nullopt : std::optional(ClientExecutionMode::Local));
            AppModel& model = *fixture.model;
            // Planted directly, since no sign-in runs here. Without an id the second row still
            // lists a2 as paired but has no active peer.
            AppModelTestAccess::localDeviceId(model) = row.localDeviceId;
            AppModelTestAccess::pairing(model).pairings.set(row.pairings);
            // The origin must be admitted before the lists are read, as the Proxy's paired list is
            // built from it and not from the pairings.
            if (row.forwardedOrigin)
                co_await fixture.admitOrigin(clientMac(), phone);
            EXPECT_EQ(idsOf(model.pendingPairingRequests()), row.pending);
            EXPECT_EQ(idsOf(model.pairedDevices()), row.paired);
            EXPECT_EQ(idsOf(model.activePairings()), row.active);
        });
    }
}

// Asks who may receive a session's output at a given access level. A recipient must come through
// the Client the session names as its gateway, and that Client's policy must grant at least the
// minimum.
TEST(AppModelRecipients, CountOnlyOriginsOfTheSessionsGatewayWithEnoughAccess)
{
    struct Case {
        const char* name;
        MacRole role;
        std::optional<std::string> sessionGateway;
        AccessLevel minimum;
        std::vector<std::string> expected;
    };
    const std::string originA = AmbrelProtocol::ProxyPrincipal::id(clientA, phone);
    // Worked through: clientA's policy grants View, so a minimum of View yields originA, while
    // Interact yields nobody. Without a gateway no origin matches, whatever the minimum.
    const Case cases[] = {
        {"a session without a gateway", MacRole::Proxy, std::nullopt, AccessLevel::Hidden, {}},
        {"the gateway's policy grants view", MacRole::Proxy, std::string(clientA), AccessLevel::View, {originA}},
        {"view is not interact", MacRole::Proxy, std::string(clientA), AccessLevel::Interact, {}},
        {"a direct phone never", MacRole::Client, std::string(clientA), AccessLevel::Hidden, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::TemporaryFolder folder;
        TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            Ambrel::Host::HostConfig config;
            Ambrel::Host::DevicePolicy viewer;
            viewer.defaultAccess = AccessLevel::View;
            config.policies[clientA] = viewer;
            // A second Client with a default policy. The same phone is admitted through it too, so
            // a result of originA alone shows that the gateway is compared and not just the phone.
            config.policies[clientB] = Ambrel::Host::DevicePolicy{};
            ModelFixture fixture(executor, folder.path(), row.role,
                row.role == MacRole::Proxy ? std::nullopt : std::optional(ClientExecutionMode::Local), config);
            AppModel& model = *fixture.model;
            AppModelTestAccess::localDeviceId(model) = thisMac;
            // This direct pairing is active in each row, though no row expects the bare phone id
            // among the recipients.
            AppModelTestAccess::pairing(model).pairings.set(
                {makePairing("P1", thisMac, phoneDevice(phone), PairingStatus::Active)});
            if (row.role == MacRole::Proxy) {
                co_await fixture.admitOrigin(clientMac(clientA), phone);
                co_await fixture.admitOrigin(clientMac(clientB), phone);
            }
            const auto session = co_await enterOwnedSession(fixture, "s1", 10, row.sessionGateway);
            EXPECT_EQ(idsOf(model.sessionRecipients(row.minimum, "p", *session)), row.expected);
            // Awaited inside the coroutine, while the fixture and its strands still exist.
            co_await fixture.shutDownSessions();
        });
    }
}

// Follows one list through two updates: a session not listed yet is put in by date, and a listed
// one is replaced and moved rather than added twice.
TEST(AppModelSummaries, InsertsNewReplacesListedAndKeepsTiesInOrder)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt);
        AppModel& model = *fixture.model;
        auto settingUser = fixture.harness.sessions->setCurrentUserId(std::string(owner));
        // The coroutine object was made on the line before, but its body runs on the session
        // manager's own strand, which owns that state.
        co_await Platform::onStrand(fixture.harness.sessions->strand(), std::move(settingUser));
        // b and c share the date 20, so their order after the first update shows whether equal
        // dates keep their places.
        AppModelTestAccess::summaries(model).set({summaryAt("a", 30), summaryAt("b", 20), summaryAt("c", 20)});

        const auto fresh = co_await enterOwnedSession(fixture, "d", 25, std::string(clientA));
        co_await fixture.onMain(model.updateLocalSummary(fresh));
        // d, dated 25, lands between a at 30 and b at 20, and the tied b and c stay as they were.
        EXPECT_EQ(idsOf(model.summaries().get()), (std::vector<std::string>{"a", "d", "b", "c"}));
        EXPECT_EQ(model.summaries().get()[1].access, AccessLevel::Full);
        EXPECT_EQ(model.localSessionGateways().get(), (std::map<std::string, std::string>{{"d", clientA}}));

        // The listed c comes back with the date 35 and no gateway. Its old entry at 20 must go,
        // which leaves four summaries with c in front.
        const auto listed = co_await enterOwnedSession(fixture, "c", 35);
        co_await fixture.onMain(model.updateLocalSummary(listed));
        EXPECT_EQ(idsOf(model.summaries().get()), (std::vector<std::string>{"c", "a", "d", "b"}));
        EXPECT_EQ(model.summaries().get().size(), 4U);
        // A session without a gateway gets no entry in the map, not even an empty one.
        EXPECT_EQ(model.localSessionGateways().get().count("c"), 0U);
        co_await fixture.shutDownSessions();
    });
}

TEST(AppModelSorting, OrdersDeviceIdsAsTextAndKeepsEqualDatesInPlace)
{
    std::vector<Device> devices{makeDevice("a2", DeviceKind::IOS), makeDevice("b", DeviceKind::IOS, std::nullopt, "first"),
        makeDevice("a10", DeviceKind::IOS), makeDevice("b", DeviceKind::IOS, std::nullopt, "second")};
    AppModel::sortDevicesByID(devices);
    EXPECT_EQ(idsOf(devices), (std::vector<std::string>{"a10", "a2", "b", "b"}));
    // The two devices with id "b" differ only in name; "first" still leading shows that the sort
    // is stable.
    EXPECT_EQ(devices[2].name, "first");

    std::vector<SessionSummary> summaries{summaryAt("x", 1), summaryAt("y", 2), summaryAt("z", 1)};
    AppModel::sortSummariesNewestFirst(summaries);
    // y, dated 2, comes first; x and z, both dated 1, keep the order they had.
    EXPECT_EQ(idsOf(summaries), (std::vector<std::string>{"y", "x", "z"}));
}

// Compares the model's last known session groups with the stored configuration after one update
// that changes four sessions in four ways, then after one that changes none.
TEST(AppModelGroups, CountsDeletedMovedFiledAndUnfiledSessionsAsChanges)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        Ambrel::Host::HostConfig config;
        config.groups = {Ambrel::Host::SessionGroup{}, Ambrel::Host::SessionGroup{}, Ambrel::Host::SessionGroup{}};
        config.groups[0].id = "A";
        config.groups[1].id = "B";
        config.groups[2].id = "C";
        // "ghost" names a group that does not exist, so the model's starting map leaves it out and
        // it is not reported as a change later on.
        config.sessionGroups = {{"moved", "A"}, {"deleted", "C"}, {"unfiled", "B"}, {"kept", "B"}, {"ghost", "gone"}};
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt, config);
        AppModel& model = *fixture.model;
        EXPECT_EQ(model.lastSessionGroups(),
            (std::map<std::string, std::string>{{"moved", "A"}, {"deleted", "C"}, {"unfiled", "B"}, {"kept", "B"}}));

        auto update = [&](const std::function<void(Ambrel::Host::HostConfig&)>& change) -> asio::awaitable<void> {
            // Both lambdas are named because a lambda coroutine reads its captures through the
            // closure, which must live until the coroutine ends. Awaiting onMain keeps this frame,
            // and with it the closure, alive.
            auto applying = [&]() -> asio::awaitable<void> {
                fixture.harness.store.update(change);
                co_return;
            };
            co_await fixture.onMain(applying());
        };
        co_await update([](Ambrel::Host::HostConfig& stored) {
            // Removes group C, the last one, without touching the session filed under it.
            stored.groups.pop_back();
            stored.sessionGroups["moved"] = "B";
            stored.sessionGroups.erase("unfiled");
            stored.sessionGroups["filed"] = "A";
        });
        EXPECT_EQ(model.takeChangedSessionGroups(), (std::set<std::string>{"moved", "deleted", "unfiled", "filed"}));
        // The stored entry for "deleted" is still there. The session counts as changed because its
        // group is gone, so comparing the stored maps alone would miss it.
        EXPECT_EQ(fixture.harness.store.config()->sessionGroups.count("deleted"), 1U);

        co_await update([](Ambrel::Host::HostConfig& stored) { stored.keepAwakeWhileRunning = false; });
        // An unrelated setting adds nothing, and the four ids taken before do not come back.
        EXPECT_TRUE(model.takeChangedSessionGroups().empty());
    });
}

namespace {

// A store whose reads fail with an inner text, while writes and removals do nothing. The errors
// test uses it to bring a plain exception out of CredentialStore.
class FailingVault final : public Platform::SecretStorage {
public:
    std::optional<Platform::SecretBytes> data(const std::string&) override
    {
        throw std::runtime_error("The secret store is locked.");
    }
    void set(const Platform::SecretBytes&, const std::string&) override {}
    void remove(const std::string&) override {}
};

} // namespace

// errorMessage chooses by the error's type and, for an APIError, by its code. Known codes replace
// the service's text, unknown codes let it through, and exceptions of other types get a general
// sentence.
TEST(AppModelErrors, GivesEachAccountCodeItsSentenceAndHidesInnerTexts)
{
    struct Case {
        std::string code;
        std::string message;
        std::string shown;
    };
    // Codes are compared exactly: a trailing space or a capital letter makes a code unknown, so
    // its message is shown as it came. An unknown code with an empty message, "teapot", gives an
    // empty string.
    const Case cases[] = {
        {"network", "Can't reach the server", "Can't reach the server. Check your connection."},
        {"invalid_credentials", "Wrong password, says the service", "Incorrect email or password."},
        {"email_taken", "taken", "An account with this email already exists."},
        {"invalid_code", "bad", "The code is wrong or has expired. Request a new one."},
        {"rate_limited", "slow down", "Too many attempts. Try again later."},
        {"email_failed", "smtp", "Couldn't send the code email. Try again later."},
        {"account_disabled", "off", "This account has been disabled. Contact your administrator."},
        {"invalid_credentials ", "Passed through as written.", "Passed through as written."},
        {"Invalid_Credentials", "Letter case counts.", "Letter case counts."},
        {"teapot", "", ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.code);
        // The status and the fields are the same in each row, so only the code and the message can
        // make the difference.
        EXPECT_EQ(AppModel::errorMessage(AmbrelClient::APIError(418, row.code, row.message, AmbrelClient::APIError::Fields{{"email", "x"}})), row.shown);
    }

    // The system's own sentences pass through; the program's inner texts never reach a window.
    EXPECT_EQ(AppModel::errorMessage(Platform::UserFacingError("The tunnel closed.")), "The tunnel closed.");
    EXPECT_EQ(AppModel::errorMessage(AmbrelProtocol::RPCErrorInfo(AmbrelProtocol::RPCErrorInfo::Code::NotFound, "No such session.")),
        "No such session.");
    EXPECT_EQ(AppModel::errorMessage(std::bad_function_call()), "Something went wrong. Try again.");
    // The keyring's own text, with its object path, is replaced by a sentence that tells the user
    // what to do.
    EXPECT_EQ(AppModel::errorMessage(Platform::Desktop::KeychainError(
                  19, "Object does not exist at path \"/org/freedesktop/secrets/collection/login\"")),
        "Ambrel could not save the sign-in to the desktop's keyring. Unlock the keyring in Passwords and Keys, then "
        "sign in again.");
    AmbrelClient::CredentialStore vault(std::make_shared<FailingVault>());
    try {
        vault.identity();
        // Without this line a read that did not throw would let the test pass unnoticed.
        ADD_FAILURE() << "The vault read succeeded.";
    } catch (const std::exception& error) {
        EXPECT_EQ(AppModel::errorMessage(error), "Something went wrong. Try again.");
    }
}

} // namespace AppModelTests
