// The new remote session screen's rules: the project it opens on, the sync gate and its
// preparation runs, the status lines, the send, the Proxy agent choice and its memory.
#include "Ambrel/UIModels/Workspace/RemoteNewSessionModel.hpp"
#include "Ambrel/UIModels/Chat/PendingSettingsViewModel.hpp"

#include "Ambrel/Store/AgentSettingsMemory.hpp"
#include "Platform/UserDefaults.hpp"
#include "ProxyStateFixtures.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ambrel::UI;

namespace RemoteNewSessionModelTests {

using UITest::agentInfo;
using UITest::connectedState;
using UITest::proxyHost;
using Outcome = RemoteNewSessionModel::PreparationOutcome;
using Form = PreparationStatusViewModel::Form;

namespace {

// Connected, with the local project "demo" in /work/demo and the Proxy project "p-2" bound to
// /work/bound.
ModelState stateWithFolders()
{
    ModelState state = connectedState();
    Ambrel::Host::Project demo;
    demo.id = "demo";
    demo.name = "demo";
    demo.path = "/work/demo";
    state.host.projects.push_back(demo);
    // The binding joins Proxy project p-2 to a local folder. Its proxyID has to equal the paired
    // Proxy's id, mac-1, for that folder to count.
    Ambrel::Sync::Bindings::ProjectSyncBinding binding;
    binding.id = "b-1";
    binding.projectID = "p-2";
    binding.proxyID = "mac-1";
    binding.clientID = "client";
    binding.localPath = "/work/bound";
    state.sync->bindings.push_back(binding);
    return state;
}

} // namespace

TEST(RemoteNewSessionModel, OpensOnThePreferredProjectElseTheGroupsElseTheWorkspace)
{
    ModelState state;
    Ambrel::Host::SessionGroup withProject;
    withProject.id = "g-1";
    withProject.name = "Alpha";
    withProject.projectId = "p-1";
    Ambrel::Host::SessionGroup bare;
    bare.id = "g-2";
    bare.name = "Beta";
    state.host.groups = {withProject, bare};
    struct Case {
        std::optional<std::string> group;
        std::optional<std::string> preferred;
        std::string project;
        std::string title;
    };
    // Read as group, preferred project, expected project and title. In the fourth row p-9 beats
    // the group's own p-1 while the title still names Alpha. The last row uses a group id the
    // state does not hold, which counts as no group: workspace and the plain title.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "workspace", "New Session"},
        {"g-1", std::nullopt, "p-1", "New Session \u00B7 Alpha"},
        {"g-2", std::nullopt, "workspace", "New Session \u00B7 Beta"},
        {"g-1", "p-9", "p-9", "New Session \u00B7 Alpha"},
        {"gone", std::nullopt, "workspace", "New Session"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.group.value_or("no group"));
        RemoteNewSessionModel model;
        model.groupId = row.group;
        // Clearing the project first means the value checked below comes from appear and not from
        // what a new model starts with.
        model.project.reset();
        model.appear(state, row.preferred);
        EXPECT_EQ(model.project, row.project);
        EXPECT_EQ(model.title(state.host), row.title);
    }
}

TEST(RemoteNewSessionModel, FolderAndKeyFollowTheSelectionAndTheProxy)
{
    ModelState state = stateWithFolders();
    RemoteNewSessionModel model;
    // A new model's selection has no local folder, so there is nothing to synchronize: it counts
    // as prepared without a run, and sending is open.
    EXPECT_EQ(model.localFolder(state), std::nullopt);
    EXPECT_TRUE(model.selectionPrepared(state));
    EXPECT_TRUE(model.canSend(state));

    model.project = "demo";
    EXPECT_EQ(model.localFolder(state), std::filesystem::path("/work/demo"));
    // The key joins folder, Proxy id, workspace revision, readiness and retry count with bars. A
    // change in one of them makes a different key, and so calls for a new preparation.
    EXPECT_EQ(model.preparationKey(state), "/work/demo|mac-1|rev-1|ready|0");
    model.project = "p-2";
    EXPECT_EQ(model.localFolder(state), std::filesystem::path("/work/bound"));
    EXPECT_FALSE(model.selectionPrepared(state));
    EXPECT_FALSE(model.canSend(state));

    // Two things change together: the first agent becomes unavailable and the pairing goes. In the
    // key below the Proxy id is then empty, so two bars meet, and ready has turned into offline,
    // while the revision still comes from the host record.
    state.remoteHost->agents.front().available = false;
    state.upstreamProxyPairing.reset();
    EXPECT_EQ(model.localFolder(state), std::nullopt) << "a binding counts only with its Proxy";
    model.project = "demo";
    model.preparationRetry = 2;
    EXPECT_EQ(model.preparationKey(state), "/work/demo||rev-1|offline|2");
}

// beginPreparation hands out the key and folder of a run, and finishPreparation must bring that
// key back. A result whose key no longer matches the current selection is dropped, which lets runs
// overlap without a late one deciding for another project.
TEST(RemoteNewSessionModel, OnlyTheCurrentKeysRunOpensTheGateOrShowsItsError)
{
    ModelState state = stateWithFolders();
    RemoteNewSessionModel model;
    model.project = "demo";
    const auto demo = model.beginPreparation(state);
    ASSERT_TRUE(demo.has_value());
    EXPECT_EQ(demo->folder, std::filesystem::path("/work/demo"));
    EXPECT_TRUE(model.preparingFolder);
    EXPECT_TRUE(model.busy(state));

    // The user picks the bound project meanwhile: its own run starts, and the stale success
    // or failure of the first changes nothing.
    model.project = "p-2";
    const auto bound = model.beginPreparation(state);
    ASSERT_TRUE(bound.has_value());
    // The held key names /work/demo while the selection now gives /work/bound, so both results are
    // ignored. A default Outcome means success, and without the key check it would open the gate
    // for a folder that was never synchronized.
    model.finishPreparation(demo->key, state, Outcome{});
    model.finishPreparation(demo->key, state, Outcome{false, "Disk full."});
    EXPECT_FALSE(model.selectionPrepared(state));
    EXPECT_EQ(model.preparationError, std::nullopt);
    EXPECT_TRUE(model.preparingFolder);

    // This key is the current one, so the failure counts: the run ends, its message is shown and
    // the gate stays closed.
    model.finishPreparation(bound->key, state, Outcome{false, "Proxy refused the folder."});
    EXPECT_EQ(model.preparationError, "Proxy refused the folder.");
    EXPECT_FALSE(model.preparingFolder);
    EXPECT_FALSE(model.selectionPrepared(state));

    // "Retry Sync" clears the error as the new run begins, and its success opens the gate.
    model.retryPreparation();
    const auto retry = model.beginPreparation(state);
    EXPECT_EQ(model.preparationError, std::nullopt);
    model.finishPreparation(retry->key, state, Outcome{});
    EXPECT_TRUE(model.selectionPrepared(state));
    EXPECT_TRUE(model.canSend(state));

    // A new workspace revision closes the gate at once.
    state.remoteHost->executionWorkspaceRevision = "rev-2";
    // The revision is part of the key, so the success reported for rev-1 no longer matches and the
    // folder needs another run.
    EXPECT_FALSE(model.selectionPrepared(state));
}

// Without a folder no new run takes over, so no later result would clear the progress flag. The
// screen must come to rest once the overtaken run has reported, or it would stay busy.
TEST(RemoteNewSessionModel, ARunOvertakenByASelectionWithoutFolderLeavesTheScreenIdle)
{
    ModelState state = stateWithFolders();
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "the Proxy went offline" : "a project without folder");
        RemoteNewSessionModel model;
        model.project = "demo";
        const auto held = model.beginPreparation(state);
        ASSERT_TRUE(held.has_value());
        // A copy keeps the shared state connected, so the second pass can begin its own run before
        // the Proxy goes away.
        ModelState next = state;
        if (offline)
            next.remoteHost.reset();
        else
            model.project = "workspace";
        EXPECT_FALSE(model.beginPreparation(next).has_value());
        model.finishPreparation(held->key, next, Outcome{true, std::nullopt});
        EXPECT_FALSE(model.preparingFolder);
        EXPECT_FALSE(model.busy(next));
    }
}

TEST(RemoteNewSessionModel, StatusLinesShowProgressErrorReadinessOrWaiting)
{
    ModelState state = stateWithFolders();
    RemoteNewSessionModel model;
    EXPECT_EQ(PreparationStatusViewModel::make(state, model).form, Form::None);

    model.project = "demo";
    EXPECT_EQ(PreparationStatusViewModel::make(state, model).text, "Waiting to synchronize project\u2026");
    const auto run = model.beginPreparation(state);
    auto status = PreparationStatusViewModel::make(state, model);
    EXPECT_EQ(status.form, Form::Progress);
    EXPECT_EQ(status.text, "Preparing project\u2026");
    EXPECT_EQ(status.fraction, std::nullopt);

    state.sync->status = "Uploading 3/10";
    // Three of ten files gives the fraction 3 / 10 = 0.3, and 1,200,000 bytes are shown in decimal
    // units as 1.2 MB. The synchronizer's own status replaces the general Preparing text.
    state.sync->progress = AmbrelProtocol::ProjectSyncProgress{"", 3, 10, 1'200'000};
    status = PreparationStatusViewModel::make(state, model);
    EXPECT_EQ(status.text, "Uploading 3/10");
    EXPECT_DOUBLE_EQ(status.fraction.value_or(-1), 0.3);
    EXPECT_EQ(status.countLine, "3 / 10 files \u00B7 1.2 MB");

    model.finishPreparation(run->key, state, Outcome{});
    state.sync->progress.reset();
    status = PreparationStatusViewModel::make(state, model);
    EXPECT_EQ(status.form, Form::Prepared);
    EXPECT_EQ(status.text, "Sync complete \u00B7 Ready to send");

    // The synchronizer busy for another reason shows progress, except during a send.
    state.sync->busy = true;
    EXPECT_EQ(PreparationStatusViewModel::make(state, model).form, Form::Progress);
    // The synchronizer is still busy here; the sending flag alone brings the Prepared line back.
    model.sending = true;
    EXPECT_EQ(PreparationStatusViewModel::make(state, model).form, Form::Prepared);
}

// The fields after the first are files completed, files in total and bytes. The completed count is
// required for a line, while a missing total only changes the wording.
TEST(RemoteNewSessionModel, CountLineNeedsCompletedAndSkipsATotalOfAHundred)
{
    using Progress = AmbrelProtocol::ProjectSyncProgress;
    EXPECT_EQ(PreparationStatusViewModel::countLineOf(Progress{"", 3, 10, 1'200'000}), "3 / 10 files \u00B7 1.2 MB");
    // Forty of a hundred has all its counts, yet the total of exactly 100 suppresses the line.
    EXPECT_EQ(PreparationStatusViewModel::countLineOf(Progress{"", 40, 100, 5}), std::nullopt);
    EXPECT_EQ(PreparationStatusViewModel::countLineOf(Progress{"", 5, std::nullopt, std::nullopt}), "5 files scanned");
    EXPECT_EQ(PreparationStatusViewModel::countLineOf(Progress{"", std::nullopt, 10, 5}), std::nullopt);
}

// send checks its conditions first and returns nothing when one fails. On success it marks the
// model as sending and returns a Start for the caller to carry out, whose end is reported through
// finishSend.
TEST(RemoteNewSessionModel, SendStartsOnlyWhenReadyAndKeepsAFailedMessageForTheComposer)
{
    ModelState state = stateWithFolders();
    RemoteNewSessionModel model;
    model.agent = "claude";
    // The second argument tells whether the draft is empty.
    EXPECT_FALSE(model.send(state, true).has_value()) << "an empty draft";
    model.project.reset();
    EXPECT_FALSE(model.send(state, false).has_value()) << "no project";
    model.project = "workspace";
    state.remoteSyncBusy = true;
    EXPECT_FALSE(model.send(state, false).has_value()) << "a synchronisation runs";
    state.remoteSyncBusy = false;

    const auto start = model.send(state, false);
    ASSERT_TRUE(start.has_value());
    // Start holds the folder, the project id and the agent. A selection without a local folder
    // travels by its id, so the folder is empty.
    EXPECT_EQ(*start, (RemoteNewSessionModel::Start{std::nullopt, "workspace", "claude"}));
    EXPECT_TRUE(model.sending && model.hasPendingMessage);
    EXPECT_FALSE(model.send(state, false).has_value()) << "another send runs";

    // A message passed to finishSend marks a failure: the send ends, but the pending message is
    // kept and flagged as a failed draft.
    model.finishSend("Wait for the current directory synchronization to finish.");
    EXPECT_FALSE(model.sending);
    EXPECT_TRUE(model.hasPendingMessage && model.hasFailedDraft);
    // With false the message is held back; with true it goes back and both flags clear together.
    // The error stays, so the reason for the failure can still be read.
    EXPECT_FALSE(model.canReturnMessage(false));
    EXPECT_FALSE(model.returnMessageToInput(false));
    EXPECT_TRUE(model.returnMessageToInput(true));
    EXPECT_FALSE(model.hasPendingMessage || model.hasFailedDraft);
    EXPECT_EQ(model.error, "Wait for the current directory synchronization to finish.");

    // A local project goes by its folder, without the project id.
    model.project = "demo";
    const auto run = model.beginPreparation(state);
    // The demo project has a folder, so its run must succeed before send will start.
    model.finishPreparation(run->key, state, Outcome{});
    const auto local = model.send(state, false);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(*local, (RemoteNewSessionModel::Start{std::filesystem::path("/work/demo"), std::nullopt, "claude"}));
    EXPECT_EQ(model.error, std::nullopt);
}

TEST(RemoteNewSessionModel, AgentFollowsTheProxyAndIsRememberedPerProxy)
{
    // The folder is declared before the defaults that live in it, so it is destroyed after them.
    TestSupport::TemporaryFolder folder;
    Platform::UserDefaults defaults(folder.path() / "defaults.json");
    ModelState state = connectedState();
    state.remoteHost = proxyHost({agentInfo("copilot", true), agentInfo("claude", true)});
    RemoteNewSessionModel model;

    // First use: the first offered agent, then stored under this Proxy.
    EXPECT_TRUE(model.restoreAgent(state, RemoteNewSessionModel::rememberedAgent(defaults, state)));
    EXPECT_EQ(model.agent, "copilot");
    model.rememberAgent(defaults, state);
    EXPECT_EQ(defaults.string("LastSelectedAgent.proxy.mac-1"), "copilot");

    // The remembered agent wins over the first one; a current one that stays offered stays.
    RemoteNewSessionModel next;
    // The scope has to match the one agentMemoryScope builds, here "proxy." plus the paired id
    // mac-1, or the lookup below would miss the stored agent.
    Ambrel::Store::rememberLastSelectedAgent(defaults, "claude", "proxy.mac-1");
    next.restoreAgent(state, RemoteNewSessionModel::rememberedAgent(defaults, state));
    EXPECT_EQ(next.agent, "claude");
    // False reports that nothing changed: claude is still offered, so the remembered copilot does
    // not displace it.
    EXPECT_FALSE(next.restoreAgent(state, "copilot"));

    // A remembered agent that is gone is ignored.
    state.remoteHost = proxyHost({agentInfo("copilot", true), agentInfo("claude", false)});
    // claude is both the current and the remembered agent but is unavailable now, so the choice
    // falls to the first available one and true reports the change.
    EXPECT_TRUE(next.restoreAgent(state, "claude"));
    EXPECT_EQ(next.agent, "copilot");

    // No agents: "Choose Agent", a disabled menu, and the memory kept.
    state.remoteHost = proxyHost({agentInfo("claude", false)});
    next.restoreAgent(state, "claude");
    EXPECT_EQ(next.agent, "");
    // An empty choice is not written. The store still holds claude from the earlier write, so that
    // agent can be restored once the Proxy offers it again.
    next.rememberAgent(defaults, state);
    EXPECT_EQ(defaults.string("LastSelectedAgent.proxy.mac-1"), "claude");
    const auto menu = RemoteAgentMenuViewModel::make(state, next.agent, false);
    EXPECT_EQ(menu.label, "Choose Agent");
    EXPECT_EQ(menu.emptyText, "No agents available on Proxy");
    EXPECT_FALSE(menu.enabled);

    // Without an upstream Proxy the scope ends in "none".
    state.upstreamProxyPairing.reset();
    EXPECT_EQ(RemoteNewSessionModel::agentMemoryScope(state), "proxy.none");
}

TEST(RemoteNewSessionModel, AgentMenuChecksOnlyTheChosenAgent)
{
    ModelState state = connectedState();
    state.remoteHost = proxyHost({agentInfo("copilot", true), agentInfo("claude", true), agentInfo("gone", false)});
    auto menu = RemoteAgentMenuViewModel::make(state, "claude", false);
    EXPECT_EQ(menu.label, "Agent claude");
    ASSERT_EQ(menu.entries.size(), 2u);
    EXPECT_EQ(menu.entries[0].title, "Agent copilot");
    EXPECT_EQ(menu.entries[1].title, "Agent claude \u2713");
    EXPECT_TRUE(menu.enabled);
    // The last argument locks the menu even when there are agents to choose from.
    EXPECT_FALSE(RemoteAgentMenuViewModel::make(state, "claude", true).enabled);
}

TEST(RemoteNewSessionModel, SetupPanelNamesTheMissingEnvironmentAndUnavailableAgents)
{
    EXPECT_EQ(RemoteSetupPanelViewModel::make(std::nullopt),
        (RemoteSetupPanelViewModel{"Enable Claude Code or GitHub Copilot on Proxy.", {}}));
    // One agent for each case: unavailable with its own reason, unavailable without one, which
    // gets a standard text, and available, which gets no line.
    auto host = proxyHost({agentInfo("claude", false, "Sign in first."), agentInfo("copilot", false),
        agentInfo("codex", true)});
    host.executionWorkspaceBound = false;
    host.executionVMBound = false;
    EXPECT_EQ(RemoteSetupPanelViewModel::make(host),
        (RemoteSetupPanelViewModel{
            "Enable a dedicated Proxy workspace or assign an execution VM to this Client on Proxy.",
            {"Agent claude: Sign in first.", "Agent copilot: Check installation and sign-in on Proxy."}}));
}

TEST(RemoteNewSessionModel, TheProxyAgentsSettingsAreChosenWhereTheStartReadsThemAndHeldWhileItRuns)
{
    using AmbrelProtocol::SessionSetting;
    // Builds a setting that uses its id for the first two fields and offers the choices a and b,
    // so a current a and a remembered b are both among the options.
    const auto setting = [](std::string id, std::string category, std::string value) {
        SessionSetting made{id, id, std::move(category), std::move(value), {}};
        for (const char* option : {"a", "b"})
            made.options.push_back({option, option, std::nullopt});
        return made;
    };
    const std::string reconnect = "Reconnect Proxy to load its models. Local execution is disabled.";
    TestSupport::TemporaryFolder folder;
    Platform::UserDefaults defaults(folder.path() / "defaults.json");
    ModelState state = stateWithFolders();
    state.mode = Ambrel::Host::ExecutionMode(AmbrelProtocol::MacRole::Client, Ambrel::Host::ClientExecutionMode::Proxy);
    RemoteNewSessionModel screen;
    screen.restoreAgent(state, std::nullopt);
    // The lambda captures by reference and builds the view anew on each call, so later calls see
    // changes to the state, the agent and the stored defaults.
    const auto side = [&](SettingsSide which) {
        return PendingSettingsViewModel::make(state, screen.agent, which, pendingAgentSettings(state, screen.agent, defaults));
    };

    // Nothing known of the agent yet, and the Proxy could not be asked: "Load models" says why.
    state.pendingAgentSettingsErrors = {{"claude", reconnect}};
    EXPECT_EQ(side(SettingsSide::Trailing).loading, (PendingSettingsViewModel::Loading{false, reconnect, reconnect}));

    // The Proxy's settings: the model menu with the effort inside, and fast; a mode never shows.
    state.remoteHost->agentSettings = std::map<std::string, std::vector<SessionSetting>>{{"claude",
        {setting("mode", "mode", "a"), setting("model", "model", "a"), setting("effort", "thought_level", "a"),
            setting("fast", "model_config", "a")}}};
    // Of the four settings, effort goes inside the model menu, fast becomes the single trailing
    // row, and mode gets no row on either side.
    const auto trailing = side(SettingsSide::Trailing);
    ASSERT_TRUE(trailing.modelMenu && trailing.modelMenu->effort);
    EXPECT_EQ(trailing.modelMenu->effort->id, "effort");
    ASSERT_EQ(trailing.rows.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<FastToggleModel>(trailing.rows[0]));
    const auto leading = side(SettingsSide::Leading);
    EXPECT_EQ(leading.permissionsLabel, "Ask to edit");
    EXPECT_TRUE(leading.rows.empty());

    // A choice is remembered under this Proxy's scope and the agent, where the start reads it.
    const std::string key = pendingSettingsMemoryKey(state, screen.agent);
    // For this state the key is proxy.mac-1.claude. Writing and reading must share it, or a choice
    // made on the screen would not reach the start.
    EXPECT_EQ(key, RemoteNewSessionModel::agentMemoryScope(state) + ".claude");
    Ambrel::Store::rememberAgentSetting(defaults, key, "model", "b");
    // The remembered b overrides the a that the Proxy reported.
    EXPECT_EQ(side(SettingsSide::Trailing).modelMenu->model.value, "b");

    // A running send holds the agent and its settings.
    EXPECT_TRUE(screen.agentChoiceOpen());
    // The new screen's project has no local folder, so the send can start without a preparation
    // run.
    ASSERT_TRUE(screen.send(state, false));
    EXPECT_FALSE(screen.agentChoiceOpen());
    EXPECT_TRUE(screen.busy(state));
    screen.finishSend(std::nullopt);
    EXPECT_TRUE(screen.agentChoiceOpen());
}

} // namespace RemoteNewSessionModelTests
