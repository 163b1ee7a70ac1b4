/*
 * Checks the menus for choosing an agent and a project. Both view models are made afresh from a
 * ModelState and the current choice, so the tests change the state and call make again.
 * throughProxy supplies a state with local projects, sync bindings and the Proxy's own projects
 * that partly overlap, and the project tests start from it or borrow its host.
 */
#include "Ambrel/UIModels/MainWindow/AgentPickerViewModel.hpp"
#include "Ambrel/UIModels/MainWindow/ProjectPickerViewModel.hpp"

#include <gtest/gtest.h>

namespace PickerViewModelsTests {

using namespace Ambrel::UI;
using Ambrel::Agents::AgentStatus;
using Ambrel::Host::ClientExecutionMode;
using Ambrel::Host::ExecutionMode;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::MacRole;
using Binding = Ambrel::Sync::Bindings::ProjectSyncBinding;
using Row = ProjectPickerViewModel::Row;

// A status with no message, for kinds whose text does not need one.
AgentStatus status(AgentStatus::Kind kind)
{
    return AgentStatus{{kind, ""}, std::nullopt};
}

TEST(AgentPickerViewModel, ListsEnabledAgentsInCatalogueOrderAndOnlyReadyOnesWork)
{
    ModelState state;
    // Named in another order than the expected entries, which put the custom agent last. gemini
    // has no status below and so reads as checking; copilot is ready but not enabled, and gets no
    // entry.
    state.host.enabledAgents = {"gemini", "claude", "codex", "mine"};
    state.host.customAgents = {{"mine", "My Agent", "my-agent", {}}};
    state.agents.statuses = {{"claude", status(AgentStatus::Kind::Ready)},
        {"codex", status(AgentStatus::Kind::MissingCLI)}, {"copilot", status(AgentStatus::Kind::Ready)},
        {"mine", {AgentStatus::State::failed("It broke."), std::nullopt}}};
    // The name comes from the chosen agent even though it is not installed and cannot be picked.
    const auto model = AgentPickerViewModel::make(state, "codex");
    EXPECT_EQ(model.name, "Codex");
    const std::vector<AgentPickerViewModel::Entry> expected = {
        {"claude", "Claude Code", true},
        {"codex", "Codex \u2014 Not installed \u00B7 npm install -g @openai/codex", false},
        {"gemini", "Gemini CLI \u2014 Checking", false},
        {"mine", "My Agent \u2014 It broke.", false},
    };
    EXPECT_EQ(model.entries, expected);

    // An identifier that nothing knows is shown as it is, so the title is not blank.
    state.host.enabledAgents.clear();
    const auto unknown = AgentPickerViewModel::make(state, "someday");
    EXPECT_EQ(unknown.name, "someday");
    EXPECT_TRUE(unknown.entries.empty());
}

// A Client working through the Proxy "proxy-1" as the device "me".
ModelState throughProxy()
{
    ModelState state;
    state.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Proxy);
    state.localDeviceId = "me";
    AmbrelClient::Pairing pairing;
    pairing.macDeviceId = "proxy-1";
    pairing.iosDeviceId = "me";
    state.upstreamProxyPairing = pairing;
    // Its path is used again by the binding "p-as-local" below, so one folder is known under two
    // project ids.
    Ambrel::Host::Project local;
    local.id = "p-local";
    local.name = "local";
    local.path = "/home/ada/local";
    state.host.projects = {local};
    auto binding = [](std::string project, std::string path, std::string name, std::string client) {
        Binding binding;
        binding.proxyID = "proxy-1";
        binding.clientID = std::move(client);
        binding.projectID = std::move(project);
        binding.localPath = std::move(path);
        binding.name = std::move(name);
        return binding;
    };
    // Serves as both folder name and binding name. A binding like this gets no row.
    const std::string task = "0f8fad5b-d9cb-469f-a165-70867728950e";
    state.sync = SyncState{};
    // Only the first binding is to give a row of its own. The second repeats a local project's
    // folder, the third is the task folder and the fourth belongs to another Client. The order
    // matters, as a later test reaches the last one by index 3.
    state.sync->bindings = {binding("p-bound", "/home/ada/bound", "Bound Here", "me"),
        binding("p-as-local", "/home/ada/local", "Also Local", "me"),
        binding("p-task", "/home/ada/Tasks/" + task, task, "me"),
        binding("p-other", "/home/ada/other", "Other Client", "someone")};
    AmbrelProtocol::HostInfo proxy;
    auto project = [](std::string id, std::string name, AccessLevel access) {
        AmbrelProtocol::ProjectInfo info;
        info.id = std::move(id);
        info.name = std::move(name);
        info.access = access;
        return info;
    };
    // p-bound is listed here too, under another name, to check that it is not shown twice.
    // p-hidden can only be viewed and is left out.
    proxy.projects = {project("workspace", "Workspace", AccessLevel::Full),
        project("p-bound", "Bound On Proxy", AccessLevel::Interact), project("p-free", "Free", AccessLevel::Interact),
        project("p-hidden", "Hidden", AccessLevel::View)};
    state.remoteHost = proxy;
    return state;
}

// Rows come in the order workspace, local projects, bindings, then what else the Proxy offers. The
// bound project takes its binding's name, not the Proxy's, and only rows known solely from the
// Proxy carry the "Proxy" suffix.
TEST(ProjectPickerViewModel, ProxyRowsListABoundProjectOnceAndNeverTheWorkspace)
{
    const auto state = throughProxy();
    const auto model = ProjectPickerViewModel::make(state, "p-bound", {});
    const std::vector<Row> expected = {
        {"Workspace (default)", "workspace", false},
        {"local", "p-local", false},
        {"Bound Here", "p-bound", true},
        {"Free \u00B7 Proxy", "p-free", false},
    };
    EXPECT_EQ(model.rows, expected);
    EXPECT_EQ(model.title, "Bound Here");
    EXPECT_EQ(model.tooltip, "Bound Here");
    EXPECT_EQ(model.exclusionRoot, std::filesystem::path("/home/ada/bound"));
    EXPECT_TRUE(model.showsSyncDetails);
    // The item is visible but disabled, because the Proxy has not reported its execution workspace
    // as bound.
    EXPECT_FALSE(model.syncDetailsEnabled);

    // The title leaves out the suffix that the row has. With no binding there is no local folder,
    // hence no root for exclusions.
    const auto unbound = ProjectPickerViewModel::make(state, "p-free", {});
    EXPECT_EQ(unbound.title, "Free");
    EXPECT_EQ(unbound.exclusionRoot, std::nullopt);
}

TEST(ProjectPickerViewModel, TitleTooltipSymbolAndExclusionsFollowTheChoice)
{
    ModelState local;
    local.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Local);
    // Takes over only the host, so there are no bindings and no remote projects, and the rows are
    // the workspace and the one local project.
    local.host = throughProxy().host;
    struct Case {
        const char* name;
        std::optional<std::string> projectId;
        std::string symbol, title, tooltip;
        bool exclusions;
    };
    // Only a project with a folder on this computer has exclusions. An id that no longer exists is
    // treated as no choice at all, with no row checked.
    const Case cases[] = {
        {"nothing", std::nullopt, "folder", "Choose Project", "Choose Project", false},
        {"workspace", "workspace", "tray.full", "Workspace",
            "Chat in your existing workspace. No project folder is created for a new conversation.", false},
        {"local project", "p-local", "folder", "local", "/home/ada/local", true},
        {"removed project", "p-gone", "folder", "Choose Project", "Choose Project", false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto model = ProjectPickerViewModel::make(local, testCase.projectId, {});
        EXPECT_EQ(model.symbol, testCase.symbol);
        EXPECT_EQ(model.title, testCase.title);
        EXPECT_EQ(model.tooltip, testCase.tooltip);
        EXPECT_EQ(model.exclusionRoot.has_value(), testCase.exclusions);
        EXPECT_FALSE(model.showsSyncDetails);
        EXPECT_EQ(model.rows.size(), 2u);
        EXPECT_EQ(std::count_if(model.rows.begin(), model.rows.end(), [](const Row& row) { return row.checked; }),
            testCase.projectId == "workspace" || testCase.projectId == "p-local" ? 1 : 0);
    }
}

TEST(ProjectPickerViewModel, SyncItemsWaitForTheSynchronizerAndTheBoundWorkspace)
{
    auto state = throughProxy();
    EXPECT_TRUE(ProjectPickerViewModel::make(state, "p-bound", {}).exclusionsEnabled);
    // A running sync is enough to disable the exclusions; it is cleared again so that the next
    // check depends on the pending session alone.
    state.remoteSyncBusy = true;
    EXPECT_FALSE(ProjectPickerViewModel::make(state, "p-bound", {}).exclusionsEnabled);
    state.remoteSyncBusy = false;
    // Pending sessions of any Client's binding of the project.
    state.sync->bindings[3].projectID = "p-bound";
    // Index 3 is the binding of the client "someone". Its pending session blocks this Client too,
    // since both are now bound to the same project.
    state.sync->bindings[3].pendingSessions = std::vector<std::string>{"s1"};
    EXPECT_FALSE(ProjectPickerViewModel::make(state, "p-bound", {}).exclusionsEnabled);
    // The session is still pending, so sync details depend on the bound workspace and not on
    // pending work.
    state.remoteHost->executionWorkspaceBound = true;
    EXPECT_TRUE(ProjectPickerViewModel::make(state, "p-bound", {}).syncDetailsEnabled);
}

TEST(ProjectPickerViewModel, RecentFoldersShowWhereThisComputerRunsAgents)
{
    auto state = throughProxy();
    EXPECT_FALSE(ProjectPickerViewModel::loadsRecentFolders(state));
    // A Client that has not chosen where to run agents gets no recent folders either.
    state.mode = ExecutionMode(MacRole::Client, std::nullopt);
    EXPECT_FALSE(ProjectPickerViewModel::loadsRecentFolders(state));
    state.mode = ExecutionMode(MacRole::Proxy, std::nullopt);
    EXPECT_TRUE(ProjectPickerViewModel::loadsRecentFolders(state));
    // Folders of the host's own projects are left out of the recent ones; those of the sync
    // bindings, such as /home/ada/bound, are not in the set.
    EXPECT_EQ(ProjectPickerViewModel::recentExclusions(state), std::set<std::string>{"/home/ada/local"});
    // The last part of the path becomes the name, so /home/ada/code/site is listed as "site".
    const auto model = ProjectPickerViewModel::make(state, std::nullopt, {{"/home/ada/code/site", {}}});
    EXPECT_EQ(model.recent, (std::vector<ProjectPickerViewModel::RecentFolder>{{"site", "/home/ada/code/site"}}));
}

} // namespace PickerViewModelsTests
