/*
 * Checks how sessions, projects and groups from a ModelState become the tree of headers and
 * session rows in the main window. Each tree is built anew from the state, so a test changes the
 * state and builds again instead of updating nodes. Keys name the nodes and show the nesting,
 * while separate fields say what a header starts, collapses and accepts as a drop. The last test
 * adds a SessionRowCache, which lives across builds and lets unchanged rows be shared between
 * them.
 */
#include "Ambrel/UIModels/MainWindow/ProjectSessionFoldersViewModel.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using Node = ProjectSessionFoldersViewModel::Node;

namespace {

// The project ID decides where the session lands in the tree. It need not belong to a known
// project.
AmbrelProtocol::SessionSummary treeSession(std::string id, std::string projectId)
{
    AmbrelProtocol::SessionSummary summary;
    summary.id = std::move(id);
    summary.projectId = std::move(projectId);
    summary.title = "Title " + summary.id;
    return summary;
}

Ambrel::Host::Project treeProject(std::string id)
{
    Ambrel::Host::Project project;
    project.id = id;
    project.name = "Folder " + id;
    project.path = "/p/" + id;
    return project;
}

// No sources and a list of sources are different inputs, and the separate project ID serves as a
// fallback for the header.
Ambrel::Host::SessionGroup treeGroup(std::string id, std::optional<std::vector<std::string>> sources,
    std::optional<std::string> projectId = std::nullopt)
{
    Ambrel::Host::SessionGroup group;
    group.id = id;
    group.name = "Group " + id;
    group.sourceProjectIDs = std::move(sources);
    group.projectId = std::move(projectId);
    return group;
}

// A fixed time instead of the clock, so that nothing in the rows depends on when the test runs.
ProjectSessionFoldersViewModel treeOf(const ModelState& state)
{
    return ProjectSessionFoldersViewModel::make(SessionFolders(state), state, Foundation::Date{0});
}

std::vector<std::string> keys(const std::vector<Node>& nodes)
{
    std::vector<std::string> keys;
    for (const auto& node : nodes)
        keys.push_back(node.key);
    return keys;
}

std::vector<std::string> menuTitles(const Node& node)
{
    std::vector<std::string> titles;
    for (const auto& item : node.menu)
        titles.push_back(item.title);
    return titles;
}

} // namespace

TEST(ProjectSessionFoldersViewModel, HeadersStartSessionsInTheirProjectAndOfferTheirMenus)
{
    ModelState state;
    state.host.projects = {treeProject("a"), treeProject("b"), treeProject("c"), treeProject("d")};
    state.host.groups = {treeGroup("none", std::nullopt), treeGroup("byId", std::nullopt, "x"),
        treeGroup("one", std::vector<std::string>{"b"}, "x"), treeGroup("two", std::vector<std::string>{"c", "d"})};
    // "d" belongs to the group "two", "a" to a project outside the groups, and "zzz" to no project
    // at all. That covers the three places a session can go.
    state.summaries = {treeSession("s1", "d"), treeSession("s2", "a"), treeSession("s3", "zzz")};
    const auto tree = treeOf(state);

    // Groups come first in the host's order, then folders outside them, then the remaining
    // sessions. Folders b, c and d have no node at this level because groups claim them.
    ASSERT_EQ(keys(tree.nodes),
        (std::vector<std::string>{"group:none", "group:byId", "group:one", "group:two", "folder:a", "sessions"}));
    // A header starts sessions in the group's first source, else in its own project ID, else in
    // "workspace". The group "one" has both "b" and "x", and "b" wins; "two" takes "c", the first
    // of its two.
    const std::vector<std::string> projects{"workspace", "x", "b", "c"};
    for (std::size_t index = 0; index < projects.size(); ++index) {
        const auto& node = tree.nodes[index];
        EXPECT_EQ(node.projectID, projects[index]) << node.key;
        EXPECT_EQ(node.groupID, node.collapseID);
        EXPECT_EQ(menuTitles(node), (std::vector<std::string>{"New Session", "Rename…", "Remove Project Group"}));
        EXPECT_TRUE(node.takesDrops);
    }
    // Empty groups still show; the group of two folders nests them, and their headers act on it.
    EXPECT_TRUE(tree.nodes[0].children.empty());
    const auto& two = tree.nodes[3];
    // The key carries the group as a prefix, but the collapse ID below is the plain project ID
    // "d".
    ASSERT_EQ(keys(two.children), (std::vector<std::string>{"group:two/folder:c", "group:two/folder:d"}));
    EXPECT_EQ(two.children[1].projectID, "d");
    EXPECT_EQ(two.children[1].dropGroup, "two");
    EXPECT_EQ(two.children[1].collapseID, "d");
    EXPECT_EQ(keys(two.children[1].children), (std::vector<std::string>{"session:s1"}));

    const auto& outside = tree.nodes[4];
    EXPECT_EQ(outside.name, "Folder a");
    EXPECT_EQ(outside.newSessionTooltip, "New session in \u201CFolder a\u201D");
    EXPECT_EQ(outside.groupID, std::nullopt);
    EXPECT_EQ(menuTitles(outside), (std::vector<std::string>{"New Session", "Create Project…"}));
    // The folder is in no group, so its header has nothing to move a session into. Its rows still
    // take drops.
    EXPECT_FALSE(outside.takesDrops);

    // A session row drops into its own session's group, before itself.
    const auto& row = outside.children.at(0);
    EXPECT_EQ(row.session->id, "s2");
    EXPECT_TRUE(row.takesDrops);
    EXPECT_EQ(row.dropGroup, std::nullopt);
    EXPECT_EQ(row.dropBefore, "s2");
    EXPECT_EQ(two.children[1].children[0].dropGroup, "two");

    // One target for each of the four groups, in the same order.
    EXPECT_EQ(tree.moveTargets.size(), 4u);
    EXPECT_EQ(tree.moveTargets[2].name, "Group one");
}

TEST(ProjectSessionFoldersViewModel, SessionsSectionOnlyWithSessionsOutsideEverything)
{
    ModelState state;
    state.host.projects = {treeProject("a")};
    state.summaries = {treeSession("s1", "a")};
    EXPECT_EQ(keys(treeOf(state).nodes), (std::vector<std::string>{"folder:a"}));
    // No project is called "chat", so this session brings the extra section into being.
    state.summaries.push_back(treeSession("s2", "chat"));
    const auto tree = treeOf(state);
    ASSERT_EQ(keys(tree.nodes), (std::vector<std::string>{"folder:a", "sessions"}));
    EXPECT_EQ(tree.nodes[1].name, "Sessions");
    // The section stands for no project or group and collapses under the empty ID.
    EXPECT_EQ(tree.nodes[1].collapseID, "");
    EXPECT_EQ(keys(tree.nodes[1].children), (std::vector<std::string>{"session:s2"}));
}

TEST(SessionRowCache, SharesTheRowsOfUnchangedSessionsOnly)
{
    ModelState state;
    // None of these belongs to a project, so the single node at index 0 holds them in this order.
    state.summaries = {treeSession("s1", "zzz"), treeSession("s2", "zzz"), treeSession("s3", "zzz")};
    for (auto& summary : state.summaries) {
        summary.agentId = "claude";
        summary.agentName = "Claude Code";
    }
    // Declared outside the lambda because the rows must survive from one build to the next.
    SessionRowCache cache;
    const auto rows = [&](double now) {
        const auto tree = ProjectSessionFoldersViewModel::make(SessionFolders(state), state, Foundation::Date{now}, &cache);
        // Held, so that a freed row's address cannot come back as a new row's.
        std::vector<std::shared_ptr<const SessionRowViewModel>> shared;
        for (const auto& node : tree.nodes.at(0).children)
            shared.push_back(node.session);
        return shared;
    };
    // The comparisons below are between pointers: equal means the very same row object was reused,
    // not one with equal content.
    const auto first = rows(100);
    state.summaries[1].status = AmbrelProtocol::SessionStatus::Running;
    // Ten seconds later, which is within the cache's limit, so only the changed status can cause a
    // new row.
    auto second = rows(110);
    EXPECT_EQ(second[0], first[0]);
    EXPECT_NE(second[1], first[1]);
    EXPECT_EQ(second[1]->mark.tooltip, "Working");
    EXPECT_EQ(second[2], first[2]);
    // The running session's agent has its adapter installed: only that row is made again.
    state.agents.statuses["claude"].state.kind = Ambrel::Agents::AgentStatus::Kind::InstallingAdapter;
    // The time stays at 110, which leaves the agent's status as the only difference.
    const auto installing = rows(110);
    EXPECT_NE(installing[1], second[1]);
    EXPECT_EQ(installing[1]->mark.tooltip, "Installing the adapter for Claude Code\u2026");
    EXPECT_EQ(installing[2], second[2]);
    state.agents.statuses.clear();
    // Built again without the agent's status, to give the next step a plain row for comparison.
    second = rows(110);

    // A new session first moves every row: each is made again, with its own summary.
    state.summaries.insert(state.summaries.begin(), treeSession("s0", "zzz"));
    const auto third = rows(110);
    EXPECT_EQ(third[1]->id, "s1");
    // Session "s1" moved from index 0 to 1. Its content is the same, yet its row is not found
    // again at the new position.
    EXPECT_NE(third[1], second[0]);
    // Rows older than the cache's limit are made again, so their relative times move on.
    const auto later = rows(110 + SessionRowCache::maxAge);
    EXPECT_NE(later[1], third[1]);
    // A second build at the same moment shares the row just made, so the renewal happens once.
    EXPECT_EQ(rows(110 + SessionRowCache::maxAge)[1], later[1]);
}
