/*
 * Checks what the sidebar's library pages list for a given ModelState. projectEntries joins this
 * computer's own projects with those bound through project sync, depending on the execution mode
 * and the paired Proxy; SidebarLibraryViewModel::make builds a page of projects, conversations or
 * starting points, narrowed by a query. Each test changes one state step by step, so later
 * expectations rest on what earlier lines left in it.
 */
#include "Ambrel/UIModels/MainWindow/SidebarLibraryViewModel.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;

namespace SidebarLibraryViewModelTests {

using Ambrel::Host::ClientExecutionMode;
using Ambrel::Host::ExecutionMode;
using Ambrel::Sync::Bindings::ProjectSyncBinding;
using AmbrelProtocol::MacRole;

namespace {

// Leaves clientGatewayId unset, which makes the project one of this computer's own.
Ambrel::Host::Project project(std::string id, std::string name, std::string path)
{
    Ambrel::Host::Project project;
    project.id = std::move(id);
    project.name = std::move(name);
    project.path = std::move(path);
    return project;
}

// The client is fixed to "me", the test's localDeviceId, so the Proxy is the only side of a
// binding that a caller varies.
ProjectSyncBinding binding(std::string projectID, std::string name, std::string path, std::string proxy = "proxy-1")
{
    ProjectSyncBinding binding;
    binding.proxyID = std::move(proxy);
    binding.clientID = "me";
    binding.projectID = std::move(projectID);
    binding.name = std::move(name);
    binding.localPath = std::move(path);
    return binding;
}

} // namespace

TEST(SidebarLibraryViewModel, ProxyClientListsBoundProjectsOnceAndOnlyItsOwn)
{
    ModelState state;
    state.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Proxy);
    state.localDeviceId = "me";
    AmbrelClient::Pairing pairing;
    pairing.macDeviceId = "proxy-1";
    state.upstreamProxyPairing = pairing;
    // Of the own projects only l1 is listed: the one with the id workspace is left out, and so is
    // the gateway's, added below.
    state.host.projects = {project("workspace", "Workspace", "/w"), project("l1", "Local", "/home/u/local")};
    auto gateway = project("g1", "Gateway", "/g");
    gateway.clientGatewayId = "gw";
    state.host.projects.push_back(gateway);
    const std::string task = "0F8A4C8E-1B7C-4B86-9B59-2D3C7A1E5F10";
    state.sync = SyncState{};
    state.sync->bindings = {
        binding("p-local", "Proxy copy", "/home/u/local"),
        binding("p-workspace", "Proxy workspace", "/w"),
        binding("p-task", task, "/data/Tasks/" + task),
        binding("p-other", "Other Proxy", "/home/u/other", "proxy-2"),
        binding("p-new", "New", "/home/u/new"),
    };
    // Of the five bindings only p-new adds an entry. p-local and p-workspace point at folders of
    // projects held here, p-task is named after its own task folder, and p-other belongs to
    // proxy-2 while the pairing names proxy-1.
    EXPECT_EQ(projectEntries(state), (std::vector<ProjectEntry>{{"l1", "Local", "/home/u/local"}, {"p-new", "New", "/home/u/new"}}));

    state.upstreamProxyPairing.reset();
    EXPECT_EQ(projectEntries(state), (std::vector<ProjectEntry>{{"l1", "Local", "/home/u/local"}}));

    // Agents running here list this computer's own projects only.
    state.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Local);
    // The pairing is put back so that p-new is missing because of the mode and not for want of a
    // Proxy.
    state.upstreamProxyPairing = pairing;
    EXPECT_EQ(projectEntries(state), (std::vector<ProjectEntry>{{"l1", "Local", "/home/u/local"}}));
}

TEST(SidebarLibraryViewModel, PagesFilterCaseInsensitivelyAndHintOnlyWithoutProjects)
{
    ModelState state;
    state.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Local);
    state.host.projects = {project("workspace", "Workspace", "/w")};
    auto page = SidebarLibraryViewModel::make(SidebarDestination::Projects, "", state);
    EXPECT_EQ(page.title, "Projects");
    // The workspace project is in the list, yet it does not count as a first project.
    EXPECT_EQ(page.hint, "Choose a folder with Workspace in the message input to add your first project.");

    state.host.projects.push_back(project("d", "demo", "/src/Tools"));
    page = SidebarLibraryViewModel::make(SidebarDestination::Projects, "DEMO", state);
    EXPECT_EQ(page.projects, (std::vector<ProjectEntry>{{"d", "demo", "/src/Tools"}}));
    // The folder finds its project too.
    page = SidebarLibraryViewModel::make(SidebarDestination::Projects, "src/tools", state);
    EXPECT_EQ(page.projects.size(), 1u);
    page = SidebarLibraryViewModel::make(SidebarDestination::Projects, "zzz", state);
    EXPECT_TRUE(page.projects.empty());
    // No match is not the same as no projects: demo is still there, so the hint stays away.
    EXPECT_EQ(page.hint, std::nullopt);

    AmbrelProtocol::SessionSummary first;
    first.id = "s1";
    first.title = "Straße bauen";
    AmbrelProtocol::SessionSummary second;
    second.id = "s2";
    second.title = "Other";
    state.summaries = {first, second};
    // Case folding turns ß into ss, so STRASSE finds Straße; lower-casing letter by letter would
    // miss it.
    page = SidebarLibraryViewModel::make(SidebarDestination::Search, "STRASSE", state);
    ASSERT_EQ(page.sessions.size(), 1u);
    EXPECT_EQ(page.sessions[0].id, "s1");
    EXPECT_EQ(page.placeholder, "Search conversations");
    EXPECT_EQ(SidebarLibraryViewModel::make(SidebarDestination::Search, "", state).sessions.size(), 2u);

    page = SidebarLibraryViewModel::make(SidebarDestination::Explore, "", state);
    EXPECT_EQ(page.startingPoints.size(), 4u);
    const auto request = SidebarLibraryViewModel::startingPointRequest("Explain a concept");
    EXPECT_EQ(request.prompt, "Explain a concept: ");
    EXPECT_EQ(request.projectID, std::nullopt);
}

} // namespace SidebarLibraryViewModelTests
