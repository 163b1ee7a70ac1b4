// The settings of an agent chosen for a session not yet made: where they come from, what each
// side of the new-session row shows, and when the agent's settings are loaded.
#include "Ambrel/UIModels/Chat/PendingSettingsViewModel.hpp"

#include "Ambrel/Store/AgentSettingsMemory.hpp"
#include "Platform/UserDefaults.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ambrel::UI;

namespace PendingSettingsViewModelTests {

using Ambrel::Host::ClientExecutionMode;
using Ambrel::Host::ExecutionMode;
using AmbrelProtocol::MacRole;
using AmbrelProtocol::OptionChoice;
using AmbrelProtocol::SessionSetting;
using AmbrelProtocol::SessionSummary;

namespace {

// Every setting gets the same title, and each option is named after its id. The value is not
// checked against the options.
SessionSetting setting(std::string id, std::string category, std::string value, std::vector<std::string> optionIds)
{
    SessionSetting made{std::move(id), "Title", std::move(category), std::move(value), {}};
    for (const auto& option : optionIds)
        made.options.push_back({option, "Name " + option, std::nullopt});
    return made;
}

// For mode and model the id equals the category; effort and fast have categories of their own, so
// the two strings cannot be swapped in these tests.
const SessionSetting mode = setting("mode", "mode", "ask", {"ask", "auto"});
const SessionSetting model = setting("model", "model", "sonnet", {"sonnet", "opus"});
const SessionSetting effort = setting("effort", "thought_level", "high", {"medium", "high"});
const SessionSetting fast = setting("fast", "model_config", "on", {"on", "off"});

ModelState localState()
{
    ModelState state;
    state.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Local);
    return state;
}

ModelState proxyState()
{
    ModelState state;
    state.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Proxy);
    return state;
}

// Files the settings under "claude" only. An empty argument still creates the entry, which is not
// the same as a host that says nothing about the agent.
AmbrelProtocol::HostInfo hostWith(std::vector<SessionSetting> settings)
{
    AmbrelProtocol::HostInfo host;
    host.agentSettings = std::map<std::string, std::vector<SessionSetting>>{{"claude", std::move(settings)}};
    return host;
}

// The id comes from the agent, so several sessions of one agent share it; their place in the list
// is what sets them apart here.
SessionSummary sessionWith(std::string agentId, std::optional<std::vector<SessionSetting>> settings)
{
    SessionSummary made;
    made.id = "s-" + agentId;
    made.agentId = std::move(agentId);
    made.settings = std::move(settings);
    return made;
}

// Writes each setting as "id=value" in order, so one comparison covers which settings came, their
// order and their values.
std::vector<std::string> ids(const std::vector<SessionSetting>& settings)
{
    std::vector<std::string> result;
    for (const auto& entry : settings)
        result.push_back(entry.id + "=" + entry.value);
    return result;
}

// Members are built in this order and destroyed in reverse: the defaults need the folder's path,
// and are gone before the folder is.
struct DefaultsRig {
    TestSupport::TemporaryFolder folder;
    Platform::UserDefaults defaults{folder.path() / "defaults.json"};
};

} // namespace

// Each step changes the state so that the source used before no longer answers, or adds one that
// must be passed over. All steps share one store, so what an early step saves is still there for a
// later one.
TEST(PendingAgentSettings, TakesTheFirstSourceThatApplies)
{
    DefaultsRig rig;
    // Two memories of the same agent. The first belongs to this computer and the second to work
    // through the Proxy mac-1; neither may leak into the other.
    Ambrel::Store::rememberAgentSetting(rig.defaults, "claude", "model", "opus");
    Ambrel::Store::rememberAgentSetting(rig.defaults, "proxy.mac-1.claude", "effort", "medium");

    // Through a Proxy: its list, only model, effort and fast, under the Proxy's memory.
    ModelState remote = proxyState();
    remote.upstreamProxyPairing = AmbrelClient::Pairing{};
    // This identifier becomes part of the memory key, "proxy.mac-1.claude".
    remote.upstreamProxyPairing->macDeviceId = "mac-1";
    remote.remoteHost = hostWith({mode, model, effort, fast});
    // Here only to be ignored. If it were used, the result would hold mode.
    remote.localProviderInfo = hostWith({mode});
    // The model stays at sonnet because opus is remembered for this computer only, while effort
    // changes from high to the medium remembered for the Proxy.
    EXPECT_EQ(ids(pendingAgentSettings(remote, "claude", rig.defaults)),
        (std::vector<std::string>{"model=sonnet", "effort=medium", "fast=on"}));

    // Locally: this computer's host record first, with the agent's memory; an empty entry
    // is an answer too.
    ModelState local = localState();
    local.localProviderInfo = hostWith({model, effort});
    // The session would offer mode, but the host record comes first.
    local.summaries = {sessionWith("claude", std::vector{mode})};
    // The reverse of the Proxy case: opus is applied and effort keeps high.
    EXPECT_EQ(ids(pendingAgentSettings(local, "claude", rig.defaults)),
        (std::vector<std::string>{"model=opus", "effort=high"}));
    // The host has an entry for the agent with nothing in it. That ends the search, so the
    // session's mode does not appear.
    local.localProviderInfo = hostWith({});
    EXPECT_TRUE(pendingAgentSettings(local, "claude", rig.defaults).empty());

    // Then the first session of the agent with settings, kept as its catalogue ...
    local.localProviderInfo.reset();
    // The first session is of another agent and the second has an empty list, so the third is
    // taken. The fourth comes too late.
    local.summaries = {sessionWith("codex", std::vector{fast}), sessionWith("claude", std::vector<SessionSetting>{}),
        sessionWith("claude", std::vector{model, fast}), sessionWith("claude", std::vector{mode})};
    EXPECT_EQ(ids(pendingAgentSettings(local, "claude", rig.defaults)),
        (std::vector<std::string>{"model=opus", "fast=on"}));
    // The call above also stored the third session's settings, a side effect that the next step
    // depends on. These two steps cannot change places.
    ASSERT_TRUE(Ambrel::Store::agentSettingsCatalog(rig.defaults, "claude"));

    // ... which answers once that session is gone.
    local.summaries = {sessionWith("claude", std::vector{mode})};
    // The remaining session offers mode, yet the stored catalogue answers before it. The
    // remembered opus is applied to the catalogue as well.
    EXPECT_EQ(ids(pendingAgentSettings(local, "claude", rig.defaults)),
        (std::vector<std::string>{"model=opus", "fast=on"}));
    EXPECT_TRUE(pendingAgentSettings(local, "gemini", rig.defaults).empty());
}

// The options are sonnet and opus, so the remembered "retired" is dropped and the setting keeps
// the value it came with.
TEST(PendingAgentSettings, IgnoresARememberedValueNoOptionHas)
{
    DefaultsRig rig;
    Ambrel::Store::rememberAgentSetting(rig.defaults, "claude", "model", "retired");
    ModelState local = localState();
    local.localProviderInfo = hostWith({model});
    EXPECT_EQ(ids(pendingAgentSettings(local, "claude", rig.defaults)), (std::vector<std::string>{"model=sonnet"}));
}

TEST(PendingSettingsViewModel, LaysOutEachSide)
{
    const ModelState local = localState();
    // Of the three settings only mode belongs on the leading side, so there is a single row.
    const auto leading = PendingSettingsViewModel::make(local, "claude", SettingsSide::Leading, {mode, model, fast});
    EXPECT_EQ(leading.permissionsLabel, std::nullopt);
    ASSERT_EQ(leading.rows.size(), 1u);
    EXPECT_EQ(std::get<SettingMenuButtonModel>(leading.rows[0]).icon, "hand.raised");

    // With a model present, effort moves into the model menu and gets no row. That leaves fast as
    // the only row, and mode is not shown on this side.
    const auto withModel
        = PendingSettingsViewModel::make(local, "claude", SettingsSide::Trailing, {mode, model, effort, fast});
    ASSERT_TRUE(withModel.modelMenu);
    EXPECT_EQ(withModel.modelMenu->effort, effort);
    EXPECT_FALSE(withModel.loading);
    ASSERT_EQ(withModel.rows.size(), 1u);
    // std::get throws if the row holds the other kind of model, so this also checks that fast
    // became a toggle. Its value is on, so a press asks for off.
    const auto& toggle = std::get<FastToggleModel>(withModel.rows[0]);
    EXPECT_EQ(toggle.tooltip, "Fast mode: same model, faster output, uses more of your plan");
    EXPECT_EQ(toggle.nextValue, "off");

    // Without a model there is no menu to hold effort, which becomes a button of its own beside
    // the item for loading.
    const auto effortOnly = PendingSettingsViewModel::make(local, "claude", SettingsSide::Trailing, {effort});
    ASSERT_TRUE(effortOnly.loading);
    ASSERT_EQ(effortOnly.rows.size(), 1u);
    EXPECT_EQ(std::get<SettingMenuButtonModel>(effortOnly.rows[0]).icon, std::nullopt);

    const auto nothing = PendingSettingsViewModel::make(local, "claude", SettingsSide::Trailing, {});
    // An idle loading item with the hint and no error. The leading side has no such item, so with
    // no settings it equals a default view.
    EXPECT_EQ(nothing, (PendingSettingsViewModel{std::nullopt, PendingSettingsViewModel::Loading{false,
        PendingSettingsViewModel::loadHint, std::nullopt}, std::nullopt, {}}));
    EXPECT_EQ(PendingSettingsViewModel::make(local, "claude", SettingsSide::Leading, {}), PendingSettingsViewModel{});
}

TEST(PendingSettingsViewModel, LoadingItemFollowsTheModel)
{
    ModelState local = localState();
    // Errors are kept per agent. The reason takes the place of the hint and is also given as the
    // error.
    local.pendingAgentSettingsErrors
        = {{"claude", "Model discovery timed out. Check the provider sign-in and try again."}};
    auto view = PendingSettingsViewModel::make(local, "claude", SettingsSide::Trailing, {});
    const std::string reason = "Model discovery timed out. Check the provider sign-in and try again.";
    EXPECT_EQ(view.loading, (PendingSettingsViewModel::Loading{false, reason, reason}));
    // The earlier error is left in the state; a load in progress still shows as running.
    local.loadingPendingAgentSettings = {"claude"};
    view = PendingSettingsViewModel::make(local, "claude", SettingsSide::Trailing, {});
    EXPECT_TRUE(view.loading->running);
}

// The label is "Auto" as soon as one project of the Proxy grants full access, and "Ask to edit"
// otherwise, also before the Proxy's host record has arrived. It belongs to the leading side only.
TEST(PendingSettingsViewModel, ThroughAProxyShowsWhoManagesPermissions)
{
    ModelState remote = proxyState();
    EXPECT_EQ(
        PendingSettingsViewModel::make(remote, "claude", SettingsSide::Leading, {}).permissionsLabel, "Ask to edit");
    remote.remoteHost = AmbrelProtocol::HostInfo{};
    remote.remoteHost->projects.resize(2);
    remote.remoteHost->projects[0].access = AmbrelProtocol::AccessLevel::Interact;
    EXPECT_EQ(
        PendingSettingsViewModel::make(remote, "claude", SettingsSide::Leading, {}).permissionsLabel, "Ask to edit");
    // The first project still has Interact, so one project with full access is enough.
    remote.remoteHost->projects[1].access = AmbrelProtocol::AccessLevel::Full;
    EXPECT_EQ(PendingSettingsViewModel::make(remote, "claude", SettingsSide::Leading, {}).permissionsLabel, "Auto");
    EXPECT_EQ(
        PendingSettingsViewModel::make(remote, "claude", SettingsSide::Trailing, {}).permissionsLabel, std::nullopt);
}

// The load key joins the agent, where it runs and whether it is ready, so a change in any of them
// gives a new key. Here readiness alone turns "claude.local.false" into "claude.local.true".
TEST(PendingSettingsViewModel, LoadsForAReadyAgentOnceItsKeyChanges)
{
    ModelState local = localState();
    EXPECT_EQ(pendingSettingsLoadKey(local, "claude"), "claude.local.false");
    local.agents.statuses["claude"].state.kind = Ambrel::Agents::AgentStatus::Kind::Ready;
    EXPECT_EQ(pendingSettingsLoadKey(local, "claude"), "claude.local.true");
    EXPECT_EQ(pendingSettingsMemoryKey(local, "claude"), "claude");

    ModelState remote = proxyState();
    // Copies the ready status of the local agent, to show that it does not count through a Proxy.
    remote.agents = local.agents;
    EXPECT_FALSE(pendingAgentReady(remote, "claude")) << "the Proxy's agents count, not this computer's";
    remote.upstreamProxyPairing = AmbrelClient::Pairing{};
    // The load key uses the pairing's id and the memory key the Mac's. Pairing anew with the same
    // Mac therefore changes the load key but keeps the remembered choices.
    remote.upstreamProxyPairing->id = "pair-1";
    remote.upstreamProxyPairing->macDeviceId = "mac-1";
    remote.remoteHost = AmbrelProtocol::HostInfo{};
    remote.remoteHost->agents.push_back({});
    remote.remoteHost->agents[0].id = "claude";
    remote.remoteHost->agents[0].available = true;
    EXPECT_EQ(pendingSettingsLoadKey(remote, "claude"), "claude.pair-1.true");
    EXPECT_EQ(pendingSettingsMemoryKey(remote, "claude"), "proxy.mac-1.claude");
}

} // namespace PendingSettingsViewModelTests
