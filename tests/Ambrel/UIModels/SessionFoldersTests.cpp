/*
 * Checks how sessions are sorted into groups, folders and a loose list, and how dragging a session
 * turns into moves. Each test fills a ModelState, builds SessionFolders from it and compares the
 * placement, written out as lines of text, or the answer to a drop. Placement and drops refer to
 * sessions in the order of the state's summaries, so that order matters in the setups. A drop
 * changes nothing by itself: its moves have to be applied to the host config, and a new
 * SessionFolders built, before the result shows.
 */
#include "Ambrel/UIModels/MainWindow/SessionFolders.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;

namespace SessionFoldersTests {

using Ambrel::Host::ClientExecutionMode;
using Ambrel::Host::ExecutionMode;
using Ambrel::Host::Project;
using Ambrel::Host::SessionGroup;
using AmbrelProtocol::MacRole;
using AmbrelProtocol::SessionSummary;

namespace {

using Ids = std::vector<std::string>;

// A larger updatedAt means a newer session. The summaries are used in the order given and not
// sorted here, so a test must list them in the order it wants the model to have.
SessionSummary session(std::string id, std::string projectId, double updatedAt)
{
    SessionSummary summary;
    summary.id = std::move(id);
    summary.projectId = std::move(projectId);
    summary.updatedAt = Foundation::Date{updatedAt};
    return summary;
}

Project project(std::string id)
{
    Project project;
    project.id = id;
    project.name = "Folder " + id;
    project.path = "/home/u/" + id;
    return project;
}

// Absent and empty sources are different. With no sources the group covers its projectId, if it
// has one; with an empty list it covers nothing, even when a projectId is set.
SessionGroup group(std::string id, std::optional<std::vector<std::string>> sources,
    std::optional<std::string> projectId = std::nullopt)
{
    SessionGroup group;
    group.id = id;
    group.name = "Group " + id;
    group.projectId = std::move(projectId);
    group.sourceProjectIDs = std::move(sources);
    return group;
}

// A Client working through the Proxy "proxy-1" as the device "me".
ModelState clientOfProxy()
{
    // A sync binding counts only if its proxy id equals the pairing's device id and its client id
    // equals localDeviceId. The defaults of proxyBinding match the two values set here.
    ModelState state;
    state.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Proxy);
    state.localDeviceId = "me";
    AmbrelClient::Pairing pairing;
    pairing.macDeviceId = "proxy-1";
    state.upstreamProxyPairing = pairing;
    // The sync state is optional and has to exist before a test can assign bindings through it.
    state.sync = SyncState{};
    return state;
}

// The path decides whether the binding belongs to a local folder. The name starts with "Bound" so
// that a test can tell it from the name the Proxy gives the same project.
Ambrel::Sync::Bindings::ProjectSyncBinding proxyBinding(std::string projectID, std::string localPath,
    std::string proxyID = "proxy-1", std::string clientID = "me")
{
    Ambrel::Sync::Bindings::ProjectSyncBinding binding;
    binding.proxyID = std::move(proxyID);
    binding.clientID = std::move(clientID);
    binding.projectID = std::move(projectID);
    binding.localPath = std::move(localPath);
    binding.name = "Bound " + binding.projectID;
    return binding;
}

// Access is set to Interact because a project with View access is not listed as a folder.
AmbrelProtocol::ProjectInfo proxyProject(std::string id)
{
    AmbrelProtocol::ProjectInfo project;
    project.id = id;
    project.name = "Proxy " + id;
    project.access = AmbrelProtocol::AccessLevel::Interact;
    return project;
}

// Placement refers to sessions by index into sessions(), so the indices mean something only
// together with the SessionFolders object they came from.
Ids idsOf(const SessionFolders& folders, const std::vector<std::size_t>& indices)
{
    Ids ids;
    for (const auto index : indices)
        ids.push_back(folders.sessions()[index]->id);
    return ids;
}

Ids folderIds(const std::vector<SessionFolder>& folders)
{
    Ids ids;
    for (const auto& folder : folders)
        ids.push_back(folder.id);
    return ids;
}

// The placement written out as "place: sessions" lines, in drawing order.
Ids layout(const SessionFolders& folders)
{
    // Group entries and folder entries also hold indices, into groups() and folders(), and these
    // are turned back into ids below.
    const auto placement = folders.placement();
    // Takes the place by value and appends to it. A place without sessions still gives its bare
    // label, such as "c:", so an empty group or folder stays visible in the expected lists.
    const auto line = [&](std::string place, const std::vector<std::size_t>& sessions) {
        for (const auto& id : idsOf(folders, sessions))
            place += " " + id;
        return place;
    };
    Ids lines;
    // For each group its nested folders come first, as "g/a:", followed by a line for the group
    // itself, even if it has no loose sessions.
    for (const auto& group : placement.groups) {
        const auto& id = folders.groups()[group.group].id;
        for (const auto& folder : group.folders)
            lines.push_back(line(id + "/" + folders.folders()[folder.folder].id + ":", folder.sessions));
        lines.push_back(line(id + ":", group.loose));
    }
    // Only folders that no group covers are left in this list, so no folder is written twice.
    for (const auto& folder : placement.folders)
        lines.push_back(line(folders.folders()[folder.folder].id + ":", folder.sessions));
    lines.push_back(line("Sessions:", placement.loose));
    return lines;
}

} // namespace

TEST(SessionFolders, PlacesSessionsUnderGroupsFoldersAndSessions)
{
    struct Case {
        const char* name;
        // Each case starts from the same base state and changes only what it needs, so its
        // expected lines can be read against those of "no group".
        std::function<void(ModelState&)> setUp;
        Ids expected;
    };
    // Three folders a, b, c; the summaries newest first as the model keeps them.
    const auto base = [] {
        ModelState state;
        // The project "workspace" gets no folder, so s2 lands in the Sessions line. The same holds
        // for s4 and s6, whose project ids match no project at all.
        state.host.projects = {project("a"), project("b"), project("c"), project("workspace")};
        state.summaries = {session("s1", "a", 50), session("s2", "workspace", 40), session("s3", "b", 30),
            session("s4", "chat", 20), session("s5", "a", 10), session("s6", "elsewhere", 5)};
        return state;
    };
    const std::vector<Case> cases{
        {"no group", [](ModelState&) {},
            {"a: s1 s5", "b: s3", "c:", "Sessions: s2 s4 s6"}},
        {"a group covering nothing", [](ModelState& s) { s.host.groups = {group("g", std::nullopt)}; },
            {"g:", "a: s1 s5", "b: s3", "c:", "Sessions: s2 s4 s6"}},
        {"a group covering one folder lists it flat", [](ModelState& s) { s.host.groups = {group("g", Ids{"a"})}; },
            {"g: s1 s5", "b: s3", "c:", "Sessions: s2 s4 s6"}},
        {"a group covering two folders nests them, loose sessions after",
            [](ModelState& s) {
                // Covering two folders makes the group nest them; with one it would list the
                // sessions flat. s2 and s6 are filed by hand and belong to no covered folder, so
                // they follow on the group's own line, in model order and not in filing order.
                s.host.groups = {group("g", Ids{"a", "b"})};
                s.host.sessionGroups = {{"s6", "g"}, {"s2", "g"}};
            },
            {"g/a: s1 s5", "g/b: s3", "g: s2 s6", "c:", "Sessions: s4"}},
        {"a folder's sessions are newest first, a group's in model order",
            [](ModelState& s) {
                // Deliberately not newest first. "old" is filed under g and "mid" comes in through
                // folder b, and the group keeps them in model order although "mid" is newer. "new"
                // remains alone in folder a.
                s.summaries = {session("old", "a", 1), session("new", "a", 9), session("mid", "b", 5)};
                s.host.groups = {group("g", Ids{"b"})};
                s.host.sessionGroups = {{"old", "g"}};
            },
            {"g: old mid", "a: new", "c:", "Sessions:"}},
        {"present but empty sources cover nothing, whatever the projectId",
            [](ModelState& s) { s.host.groups = {group("g", Ids{}, "a")}; },
            {"g:", "a: s1 s5", "b: s3", "c:", "Sessions: s2 s4 s6"}},
        {"projectId covers when there are no sources",
            [](ModelState& s) { s.host.groups = {group("g", std::nullopt, "b")}; },
            {"g: s3", "a: s1 s5", "c:", "Sessions: s2 s4 s6"}},
        {"a filing under a removed group falls back to the folder",
            [](ModelState& s) { s.host.sessionGroups = {{"s1", "gone"}, {"s4", "gone"}}; },
            {"a: s1 s5", "b: s3", "c:", "Sessions: s2 s4 s6"}},
        {"a gateway's group is no local group",
            [](ModelState& s) {
                // A group with a gateway id is ignored in both ways: it does not cover folder a,
                // and filing s3 under it has no effect, so s3 stays in folder b.
                auto gateway = group("gw", Ids{"a"});
                gateway.clientGatewayId = "phone";
                s.host.groups = {gateway};
                s.host.sessionGroups = {{"s3", "gw"}};
            },
            {"a: s1 s5", "b: s3", "c:", "Sessions: s2 s4 s6"}},
        {"the first covering group wins",
            [](ModelState& s) { s.host.groups = {group("g1", Ids{"c", "a"}), group("g2", Ids{"a"})}; },
            {"g1/a: s1 s5", "g1/c:", "g1:", "g2:", "b: s3", "Sessions: s2 s4 s6"}},
    };
    for (const auto& c : cases) {
        auto state = base();
        c.setUp(state);
        EXPECT_EQ(layout(SessionFolders(state)), c.expected) << c.name;
    }
}

TEST(SessionFolders, GatewaySessionsAreHiddenOnAProxyOnly)
{
    // There are no projects here, so each visible session ends up in the Sessions line, and the
    // lines show only whether a session is hidden.
    ModelState state;
    state.summaries = {session("mine", "x", 2), session("forwarded", "x", 1)};
    state.localSessionGateways = {{"forwarded", "gw"}};
    EXPECT_EQ(layout(SessionFolders(state)), (Ids{"Sessions: mine forwarded"}));
    // Only the role changes between the two checks. The gateway entry alone does not hide
    // "forwarded"; the state must also be that of a Proxy.
    state.mode = ExecutionMode(MacRole::Proxy, std::nullopt);
    EXPECT_EQ(layout(SessionFolders(state)), (Ids{"Sessions: mine"}));
}

// Folders are gathered from three sources in turn: local projects, sync bindings, then the Proxy's
// own projects. A project already taken by an earlier source must not appear again.
TEST(SessionFolders, FoldersTakeBindingsAndProxyProjectsOnce)
{
    auto state = clientOfProxy();
    // "chat" is left out of the folders just as "workspace" is, so only "local" remains from these
    // two.
    state.host.projects = {project("local"), project("chat")};
    // The first binding has another client id and the last another Proxy, so both are skipped.
    // "p-local" matches the local folder's path and joins it. "p-other" has the same path, but the
    // folder is already bound, so it becomes a folder of its own, as does "p-remote".
    state.sync->bindings = {
        proxyBinding("p-stranger", "/home/u/local", "proxy-1", "someone-else"),
        proxyBinding("p-local", "/home/u/local"),
        proxyBinding("p-other", "/home/u/local"),
        proxyBinding("p-remote", "/elsewhere"),
        proxyBinding("p-foreign", "/x", "proxy-2"),
    };
    AmbrelProtocol::HostInfo proxy;
    // "p-local" and "p-remote" are already covered by bindings and "workspace" is never a folder,
    // so "p-listed" is the only new one from this list.
    proxy.projects = {proxyProject("p-local"), proxyProject("workspace"), proxyProject("p-remote"),
        proxyProject("p-listed")};
    auto viewOnly = proxyProject("p-view");
    viewOnly.access = AmbrelProtocol::AccessLevel::View;
    proxy.projects.push_back(viewOnly);
    state.remoteHost = proxy;

    const SessionFolders folders(state);
    // The local folder bound to "p-local" hides the Proxy's own entry of it.
    EXPECT_EQ(folderIds(folders.folders()), (Ids{"local", "p-other", "p-remote", "p-listed"}));
    // The aliases hold the local id and the bound Proxy id, which lets sessions recorded under
    // either one find this folder.
    EXPECT_EQ(folders.folders()[0].aliases, (std::set<std::string, std::less<>>{"local", "p-local"}));
    // The binding's name is used although the Proxy lists the project too, because the binding was
    // taken first.
    EXPECT_EQ(folders.folders()[2].name, "Bound p-remote");
    EXPECT_EQ(folders.folders()[3].name, "Proxy p-listed");

    // A session recorded under the Proxy id lists under the local folder.
    state.summaries = {session("s", "p-local", 1)};
    // Summaries were set after the first object was built, so a new one is made to read them.
    EXPECT_EQ(layout(SessionFolders(state))[0], "local: s");

    // Without the upstream pairing no binding counts; working locally, only local folders show.
    state.upstreamProxyPairing.reset();
    // "p-local" now shows as a Proxy project of its own, since nothing ties it to the local folder
    // any more. "p-other" disappears, because only its binding had brought it in.
    EXPECT_EQ(folderIds(SessionFolders(state).folders()), (Ids{"local", "p-local", "p-remote", "p-listed"}));
    state.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Local);
    // The bindings and the remote host are still in the state; the mode alone is enough to leave
    // them out.
    EXPECT_EQ(folderIds(SessionFolders(state).folders()), (Ids{"local"}));
}

// handleDrop is a query: it says whether the drop is taken and which moves follow from it. An
// empty SessionDrop means refused, while taken with no moves means the drop was valid but changes
// nothing.
TEST(SessionFolders, DropsAnswerWithTheMovesToApply)
{
    ModelState state;
    state.host.projects = {project("a"), project("b")};
    state.host.groups = {group("g", Ids{"a"})};
    state.summaries = {session("s1", "a", 4), session("s2", "b", 3), session("s3", "a", 2), session("s4", "b", 1)};
    // s4 belongs to folder b but is filed under g, which makes it a member of the group. s2 is
    // filed under a group that does not exist, so it counts as ungrouped.
    state.host.sessionGroups = {{"s4", "g"}, {"s2", "gone"}};
    const SessionFolders folders(state);
    // s1 and s3 are members through folder a and s4 through its filing, in model order.
    const Ids groupMembers{"s1", "s3", "s4"};
    // s2 alone has no group. s4 is not in the list even when it is the session being moved out.
    const Ids ungrouped{"s2"};

    struct Case {
        const char* name;
        Ids texts;
        std::optional<std::string> group;
        std::optional<std::string> before;
        SessionDrop expected;
    };
    // A move carries the session, the target group, the group's members before the drop, and the
    // session to insert before. In the last case "x" is skipped without spoiling the drop, and the
    // second move still lists the original members, without s2.
    const std::vector<Case> cases{
        {"plain text is refused", {"hello"}, "g", std::nullopt, {}},
        {"an unknown session is refused", {"ambrel-session:nope"}, "g", std::nullopt, {}},
        {"on its own row: taken, no move", {"ambrel-session:s3"}, "g", "s3", {true, {}}},
        {"on a group header: filed there, first", {"ambrel-session:s2"}, "g", std::nullopt,
            {true, {{"s2", "g", groupMembers, std::nullopt}}}},
        {"on a row without a group: the filing goes", {"ambrel-session:s4"}, std::nullopt, "s2",
            {true, {{"s4", std::nullopt, ungrouped, "s2"}}}},
        {"several: each against the same members", {"ambrel-session:s2", "x", "ambrel-session:s1"}, "g", "s3",
            {true, {{"s2", "g", groupMembers, "s3"}, {"s1", "g", groupMembers, "s3"}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(folders.handleDrop(c.texts, c.group, c.before), c.expected) << c.name;
    // The payload a drag starts with has to be the text handleDrop accepts, so both must keep the
    // same prefix.
    EXPECT_EQ(SessionFolders::dragPayload("s1"), "ambrel-session:s1");
}

// Takes the moves one step further than the test above: they are applied to the host config, and
// the result is read from a newly built placement.
TEST(SessionFolders, AppliedDropFilesFirstAndUnfiles)
{
    ModelState state;
    state.host.projects = {project("a"), project("b")};
    state.host.groups = {group("g", Ids{"a"})};
    state.summaries = {session("s1", "a", 3), session("s2", "b", 2), session("s3", "b", 1)};
    state.host.sessionGroups = {{"s3", "g"}};
    // Passes on the moves in the order the drop gave them, with the fields unchanged, so a failure
    // points to the drop's answer or to moveSession.
    const auto apply = [&](const SessionDrop& drop) {
        for (const auto& move : drop.moves)
            state.host.moveSession(move.sessionID, move.groupID, move.members, move.before);
    };

    apply(SessionFolders(state).handleDrop({"ambrel-session:s2"}, "g", std::nullopt));
    EXPECT_EQ(state.host.sessionGroups.at("s2"), "g");
    // With no session to insert before, the moved one goes to the front of the stored order.
    EXPECT_EQ(state.host.sessionOrder.front(), "s2");

    // s1 belongs to "g" through its folder only: unfiling s3 leaves s1 where it is.
    apply(SessionFolders(state).handleDrop({"ambrel-session:s3"}, std::nullopt, std::nullopt));
    EXPECT_FALSE(state.host.sessionGroups.contains("s3"));
    // s2 stays filed under g, while s3 returns to its own folder b. The lines follow the
    // summaries, which are not reordered here, so s1 still comes before s2 although the stored
    // order now starts with s2.
    EXPECT_EQ(layout(SessionFolders(state)), (Ids{"g: s1 s2", "b: s3", "Sessions:"}));
}

} // namespace SessionFoldersTests
