/*
 * Checks what the model does after its host configuration changes, and which agents it offers. A
 * change is applied to the store on the main strand, the store's callback hands it to the model,
 * and the model either sends events to online origins or turns to its upstream proxy, depending on
 * its role. The callback has to be installed before the first change, or the model hears nothing.
 * The agent test stands apart and refreshes the list directly.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Agents/AgentRegistry.hpp"
#include "Ambrel/App/AppModelTestAccess.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/ProxyRequestParams.hpp"
#include "AsyncTestSupport.hpp"
#include "ModelRelayRig.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

namespace AppModelHostChangesTests {

using namespace ModelHarness;
using Ambrel::App::AppModelTestAccess;
using ModelRelayRig::Rig;
using RoutingHarness::clientA;
using RoutingHarness::phone;

namespace {

// Applies the change on the main strand, where the store lives; its change callback runs the
// model's host-change handler, as the application wires it.
asio::awaitable<void> changeHost(ModelFixture& fixture, std::function<void(Ambrel::Host::HostStore&)> change)
{
    // The lambda captures nothing and takes the change by value, so the coroutine's own frame
    // holds the function until it has been called.
    auto applying = [](ModelFixture& held, std::function<void(Ambrel::Host::HostStore&)> apply) -> asio::awaitable<void> {
        apply(held.harness.store);
        co_return;
    };
    // Awaited to the end, so the store has been changed when changeHost returns; events that
    // follow from it may still be on their way.
    co_await fixture.onMain(applying(fixture, std::move(change)));
}

// Connects the store to the model. Call it before changeHost in tests that expect the model to
// react.
void propagateHostChanges(ModelFixture& fixture)
{
    // The callback lives in the fixture's store, so a strong reference here would keep the model
    // alive for as long as the store. Once the model is gone, a change does nothing.
    std::weak_ptr<AppModel> weak = fixture.model;
    fixture.harness.store.onChange = [weak] {
        if (const auto model = weak.lock())
            model->hostConfigDidChange();
    };
}

} // namespace

// A Proxy reports host changes to its online origins and adds a session event where the change
// altered that session's group. The two changes below differ in just that respect.
TEST(AppModelHostChanges, OnlineOriginsHearOfTheHostAndRecipientsOfSessionsWhoseGroupChanged)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        Ambrel::Host::HostConfig config;
        config.groups.push_back(Ambrel::Host::SessionGroup{});
        config.groups[0].id = "g-1";
        // Files session s-1 under g-1, which is the link that removing the group has to break.
        config.sessionGroups = {{"s-1", "g-1"}};
        Ambrel::Host::DevicePolicy viewer;
        viewer.defaultAccess = AmbrelProtocol::AccessLevel::View;
        // Gives the Client that owns the session a policy of its own with view access; the
        // expected events below are nevertheless all addressed to the phone.
        config.policies[clientA] = viewer;
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt, config);
        propagateHostChanges(fixture);
        Rig rig(executor);
        co_await rig.startWithOrigins(fixture);
        co_await signIn(fixture);
        co_await enterOwnedSession(fixture, "s-1", 10, std::string(clientA));

        // No group touched: the host, and no session.
        co_await changeHost(fixture, [](Ambrel::Host::HostStore& store) { store.setKeepAwakeWhileRunning(false); });
        // Waiting for the first event before the second change keeps the two apart, so the
        // expected order is fixed.
        co_await TestSupport::until([&] { return rig.proxiedEvents().size() == 1; });
        // The group goes, and with it the session's filing.
        co_await changeHost(fixture, [](Ambrel::Host::HostStore& store) { store.removeGroup("g-1"); });
        // Waits for at least three events and then lets the model settle, so that a surplus event
        // would arrive in time to break the exact comparison.
        co_await TestSupport::until([&] { return rig.proxiedEvents().size() >= 3; });
        co_await rig.settle(*fixture.model);
        // The first entry comes from the keep-awake change. The other two come from removing g-1:
        // the host changed, and so did s-1, which had been filed there.
        const std::vector<std::string> expected{
            std::string(phone) + " hostChanged", std::string(phone) + " hostChanged", std::string(phone) + " sessionChanged"};
        EXPECT_EQ(rig.proxiedEvents(), expected);
        // The model's remembered filing must follow the store, as it is what the next change is
        // compared with.
        EXPECT_TRUE(fixture.model->lastSessionGroups().empty());
        co_await rig.stop();
        co_await fixture.shutDownSessions();
    });
}

// On a Client that works through a Proxy, a host change selects the upstream again and asks it for
// fresh host information.
TEST(AppModelHostChanges, AClientThroughAProxyOnlyReselectsAndRefreshesTheProxy)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        Ambrel::Host::HostConfig config;
        // The upstream is named in the configuration, has an entry among the trusted keys and gets
        // an active pairing below, so the model has a proxy to select.
        config.upstreamProxyID = ModelRelayRig::proxyId;
        config.trustedProxyKeys[ModelRelayRig::proxyId] = {};
        ModelFixture fixture(executor, folder.path(), MacRole::Client, ClientExecutionMode::Proxy, config);
        AppModel& model = *fixture.model;
        const auto gateway = std::make_shared<RoutingHarness::ScriptedGateway>();
        // The gateway, the device id and the pairing are planted directly, which spares this test
        // a sign-in and a relay.
        AppModelTestAccess::relay(model).gateway = gateway;
        AppModelTestAccess::localDeviceId(model) = clientA;
        AppModelTestAccess::pairing(model).pairings.set(
            {makePairing("P1", ModelRelayRig::proxyId, RoutingHarness::clientMac(clientA), PairingStatus::Active)});
        propagateHostChanges(fixture);

        co_await changeHost(fixture, [](Ambrel::Host::HostStore& store) { store.setKeepAwakeWhileRunning(false); });
        // The request to the proxy is made asynchronously after the change, so its arrival is
        // awaited before the records are read.
        co_await TestSupport::until([&] { return !gateway->calls().empty(); });
        // Exactly one selection, of the configured proxy, even though the setting that changed has
        // nothing to do with the upstream.
        EXPECT_EQ(gateway->selections, (std::vector<std::optional<std::string>>{std::string(ModelRelayRig::proxyId)}));
        EXPECT_EQ(gateway->summary(), (std::vector<std::string>{"host.info mac-ui Mac 12"}));
        co_await fixture.shutDownSessions();
    });
}

// A Proxy whose enabled agents include none that can work remotely must still show an entry that
// explains what to add. A Client gets no such entry.
TEST(AppModelAgents, AProxyWithoutASupportedRemoteAgentListsThePlaceholder)
{
    struct Case {
        const char* name;
        MacRole role;
        std::vector<std::string> enabled;
        std::vector<std::string> listed;
    };
    // Codex alone gets the placeholder "copilot" appended, while adding Claude Code removes the
    // need for it. The unknown "nobody" is dropped, which leaves the placeholder by itself. In the
    // second row the listed order differs from the enabled order.
    const Case cases[] = {
        {"a Proxy with Codex only", MacRole::Proxy, {"codex"}, {"codex", "copilot"}},
        {"a Proxy that adds Claude Code", MacRole::Proxy, {"codex", "claude"}, {"claude", "codex"}},
        {"a Proxy with an unknown agent only", MacRole::Proxy, {"nobody"}, {"copilot"}},
        {"a Client never", MacRole::Client, {"codex"}, {"codex"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::TemporaryFolder folder;
        TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            Ambrel::Host::HostConfig config;
            config.enabledAgents = row.enabled;
            // A Proxy has no client execution mode, so the fixture gets none for that role.
            const auto mode = row.role == MacRole::Proxy ? std::nullopt : std::optional(ClientExecutionMode::Local);
            ModelFixture fixture(executor, folder.path(), row.role, mode, config, {},
                [&](Ambrel::App::AppModelServices& services) {
                    // A registry built here with no custom agents keeps the list down to what the
                    // row enables.
                    services.registry = std::make_shared<Ambrel::Agents::AgentRegistry>(
                        executor, Ambrel::Agents::AgentCatalogServices{}, [] { return std::vector<Ambrel::Host::CustomAgent>{}; });
                });
            // Wraps the plain call in a coroutine so that it can run on the main strand; the
            // shared pointer in its frame keeps the model alive meanwhile.
            auto refreshing = [](std::shared_ptr<AppModel> model) -> asio::awaitable<void> {
                model->refreshAgentInfos();
                co_return;
            };
            co_await fixture.onMain(refreshing(fixture.model));
            const auto offered = fixture.model->agentInfos()->get();
            std::vector<std::string> ids;
            for (const auto& agent : offered)
                ids.push_back(agent.id);
            EXPECT_EQ(ids, row.listed);
            // The ids alone cannot tell a real "copilot" from the placeholder, so the last entry
            // is compared as a whole. The emptiness check protects the call to back().
            if (!offered.empty() && row.listed.back() == "copilot" && row.role == MacRole::Proxy) {
                EXPECT_EQ(offered.back(), AppModel::proxyAgentPlaceholder());
            }
            co_await fixture.shutDownSessions();
        });
    }
    // The entry is marked unavailable, and its detail tells the user where to enable a suitable
    // agent.
    const auto placeholder = AppModel::proxyAgentPlaceholder();
    EXPECT_EQ(placeholder.name, "GitHub Copilot");
    EXPECT_FALSE(placeholder.available);
    EXPECT_EQ(placeholder.detail, std::optional<std::string>("No supported remote agent enabled. Open Proxy Settings → "
                                                             "Coding Agent and add Claude Code or GitHub Copilot for "
                                                             "workspace execution."));
}

} // namespace AppModelHostChangesTests
