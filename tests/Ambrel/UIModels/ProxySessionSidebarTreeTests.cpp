/*
 * Checks the sidebar tree that groups sessions first by user and then by folder, built from a
 * model state. Each case starts from a signed-out state, arranges pairings, gateways, groups and
 * sessions in it, and compares the tree flattened to text lines, so that identifiers, names,
 * counts and order are checked together. A session reaches its user through the gateway recorded
 * for it; a pairing or a stored client user then supplies the names.
 */
#include "Ambrel/UIModels/Workspace/ProxySessionSidebarTree.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace Ambrel::UI;

namespace ProxySessionSidebarTreeTests {

using Ambrel::App::AppModel;
using AmbrelClient::Pairing;
using AmbrelClient::PairingStatus;
using AmbrelProtocol::SessionSummary;

namespace {

using Lines = std::vector<std::string>;

SessionSummary session(std::string id, std::string projectId, double updatedAt, std::string projectName = "")
{
    SessionSummary summary;
    summary.id = std::move(id);
    summary.projectId = std::move(projectId);
    // The member is read here because the parameter has already been moved from. An empty name
    // becomes, for example, "Project p1".
    summary.projectName = projectName.empty() ? "Project " + summary.projectId : std::move(projectName);
    summary.updatedAt = Foundation::Date{updatedAt};
    return summary;
}

// The gateway is the device id of the Client side, so it fills both the pairing's client id and
// the device record. This is the value that sessions are matched against.
Pairing clientPairing(std::string gateway, PairingStatus status, std::optional<std::string> userId = std::nullopt,
    std::optional<std::string> displayName = std::nullopt, std::string deviceName = "")
{
    Pairing pairing;
    // Built from the gateway, so two pairings with different gateways in one case get different
    // ids.
    pairing.id = "pairing-" + gateway;
    pairing.macDeviceId = "proxy";
    pairing.iosDeviceId = gateway;
    pairing.status = status;
    pairing.clientUserId = std::move(userId);
    pairing.clientDisplayName = std::move(displayName);
    pairing.ios.id = gateway;
    pairing.ios.name = std::move(deviceName);
    return pairing;
}

Ambrel::Host::SessionGroup group(std::string id, std::string name, std::optional<std::string> gateway)
{
    Ambrel::Host::SessionGroup group;
    group.id = std::move(id);
    group.name = std::move(name);
    group.clientGatewayId = std::move(gateway);
    return group;
}

// A session that came through `gateway`.
void addSession(ModelState& state, SessionSummary summary, const std::optional<std::string>& gateway)
{
    // The gateway is recorded under the session's id before the summary is moved into the list. A
    // session without a gateway gets no entry at all, which is how the cases express the Proxy's
    // own sessions.
    if (gateway)
        state.localSessionGateways[summary.id] = *gateway;
    state.summaries.push_back(std::move(summary));
}

// One line per user, "id | name | sessions", then one per folder, "  id | name | device | ids".
Lines describe(const ModelState& state, bool remoteOnly)
{
    const ProxySessionSidebarTree tree(state, remoteOnly);
    Lines lines;
    for (const auto& user : tree.userNodes()) {
        lines.push_back(user.id + " | " + user.name + " | " + std::to_string(user.sessions.size()));
        for (const auto& folder : tree.folders(user)) {
            std::string ids;
            // The ids are joined in the order the folder holds them, so the expected lines also
            // pin the sorting of sessions.
            for (const auto& summary : folder.sessions)
                ids += (ids.empty() ? "" : " ") + summary.id;
            lines.push_back("  " + folder.id + " | " + folder.name + " | " + folder.device + " | " + ids);
        }
    }
    return lines;
}

struct TreeCase {
    std::string name;
    bool remoteOnly;
    // Changes the signed-out state in place before the tree is built from it.
    std::function<void(ModelState&)> arrange;
    Lines expected;
};

// Sets the signed-out value explicitly, so that the cases do not depend on the default of the auth
// field.
ModelState signedOut()
{
    ModelState state;
    state.auth.value = AppModel::Auth::SignedOut{};
    return state;
}

} // namespace

TEST(ProxySessionSidebarTree, BuildsUsersAndFoldersFromTheModel)
{
    const std::vector<TreeCase> cases{
        {"not signed in, nothing else", false, [](ModelState&) {},
            {"proxy-local | Proxy User | 0", "  proxy-local/workspace | Workspace |  | "}},
        {"signed in, the Proxy's own sessions", false,
            [](ModelState& state) {
                AmbrelClient::User user;
                user.id = "acct";
                // The account name is expected back with its spaces, " Ada ", unlike the client
                // name " Lab \n" further down, which is shown trimmed.
                user.displayName = " Ada ";
                state.auth.value = AppModel::Auth::SignedIn{user};
                addSession(state, session("s1", "p1", 10), std::nullopt);
            },
            {"proxy:acct |  Ada  | 1", "  proxy:acct/proxy-local/project:p1 | Project p1 | Proxy Mac | s1"}},
        {"remote only: no active pairing gives no user, a session without gateway shows nowhere", true,
            [](ModelState& state) {
                // Two things are left out here: a pending pairing with no sessions adds no user,
                // and the Proxy's own session has no gateway and so no place in the remote-only
                // tree.
                state.pairings = {clientPairing("g1", PairingStatus::Pending, "u1", "Ann")};
                addSession(state, session("own", "p1", 10), std::nullopt);
            },
            {}},
        {"a pending pairing still names its sessions", true,
            [](ModelState& state) {
                // One session from the gateway is enough to show the user of a pending pairing.
                // The pairing still supplies the user id, the trimmed name and the device name of
                // the folder.
                state.pairings = {clientPairing("g1", PairingStatus::Pending, "u1", " Lab \n", "Studio")};
                addSession(state, session("s1", "p1", 10), "g1");
            },
            {"u1 | Lab | 1", "  u1/g1/project:p1 | Project p1 | Studio | s1"}},
        {"an active pairing without sessions, blank name", true,
            [](ModelState& state) { state.pairings = {clientPairing("g1", PairingStatus::Active, "u1", " \t ")}; },
            {"u1 | User u1 | 0", "  u1/workspace | Workspace |  | "}},
        {"an unknown gateway", true,
            [](ModelState& state) { addSession(state, session("s1", "p1", 10), "ABCDEFGHIJK"); },
            {"client:ABCDEFGHIJK | Unlinked user ABCDEFGH | 1",
                "  client:ABCDEFGHIJK/ABCDEFGHIJK/project:p1 | Project p1 | Proxy Mac | s1"}},
        {"a pairing without client user names its device", true,
            [](ModelState& state) {
                state.pairings = {clientPairing("g1", PairingStatus::Active, std::nullopt, std::nullopt, "Studio")};
            },
            {"client:g1 | Studio | 0", "  client:g1/workspace | Workspace |  | "}},
        {"a stored client user wins over the device", true,
            [](ModelState& state) {
                // The empty client user id counts as missing, so the user stored for the gateway
                // is taken instead, and its name "Desk" goes before the device name "Studio".
                state.pairings = {clientPairing("g1", PairingStatus::Active, "", std::nullopt, "Studio")};
                state.host.clientSessionUsers["g1"] = {"u7", "Desk"};
            },
            {"u7 | Desk | 0", "  u7/workspace | Workspace |  | "}},
        {"one user on two Client Macs keeps a folder per Mac", true,
            [](ModelState& state) {
                // Both pairings share the user id "u1", so they form one user, named after the
                // first pairing. The sessions also share project id and name, which leaves the
                // gateway in the folder id as the thing that keeps the two folders apart.
                state.pairings = {clientPairing("g1", PairingStatus::Active, "u1", "Lab", "Mac One"),
                    clientPairing("g2", PairingStatus::Active, "u1", "Other name", "Mac Two")};
                addSession(state, session("s1", "p1", 10, "Same"), "g1");
                addSession(state, session("s2", "p1", 20, "Same"), "g2");
            },
            {"u1 | Lab | 2", "  u1/g1/project:p1 | Same | Mac One | s1", "  u1/g2/project:p1 | Same | Mac Two | s2"}},
        {"groups: another gateway's goes to the project, two sessions one folder, an empty one stays", true,
            [](ModelState& state) {
                state.pairings = {clientPairing("g1", PairingStatus::Active, "u1", "Lab", "Studio")};
                // Of the four groups, "alpha" and "empty" belong to the gateway g1 and are shown.
                // "elsewhere" belongs to g2 and "own" has no gateway, so neither appears under
                // this user.
                state.host.groups = {group("elsewhere", "Elsewhere", "g2"), group("alpha", "Alpha", "g1"),
                    group("empty", "Beta", "g1"), group("own", "Own", std::nullopt)};
                // s1 points to a group of another gateway and s4 to a group that does not exist,
                // so both fall back to the folder of project p1. s2 and s3 come from different
                // projects but share the folder of "alpha". Within each folder the newer session
                // is first: s3 (30) before s2 (20), and s4 (40) before s1 (10).
                state.host.sessionGroups = {{"s1", "elsewhere"}, {"s2", "alpha"}, {"s3", "alpha"}, {"s4", "gone"}};
                addSession(state, session("s1", "p1", 10), "g1");
                addSession(state, session("s2", "p1", 20), "g1");
                addSession(state, session("s3", "p2", 30), "g1");
                addSession(state, session("s4", "p1", 40), "g1");
            },
            {"u1 | Lab | 4", "  u1/g1/group:alpha | Alpha | Studio | s3 s2", "  u1/g1/group:empty | Beta |  | ",
                "  u1/g1/project:p1 | Project p1 | Studio | s4 s1"}},
        {"equal names list the lower identifier first, sessions newest first", true,
            [](ModelState& state) {
                // The user ids run against the gateway order, so the tie between the two users
                // named "Same" has to be settled by id, with a before b.
                state.host.clientSessionUsers["g1"] = {"b", "Same"};
                state.host.clientSessionUsers["g2"] = {"a", "Same"};
                // "Item 9" is expected before "item 10", so names are compared without regard to
                // case and with their digits read as numbers. A plain text comparison would put
                // the 1 before the 9.
                state.host.clientSessionUsers["g3"] = {"c", "item 10"};
                state.host.clientSessionUsers["g4"] = {"d", "Item 9"};
                // Added in the order 10, 12, 11 and expected as twelve, eleven, ten. Neither the
                // order of insertion nor that of the ids gives this result, so it has to come from
                // the dates.
                addSession(state, session("ten", "p", 10 * 3600), "g1");
                addSession(state, session("twelve", "p", 12 * 3600), "g1");
                addSession(state, session("eleven", "p", 11 * 3600), "g1");
                addSession(state, session("a1", "p", 1), "g2");
                addSession(state, session("c1", "p", 1), "g3");
                addSession(state, session("d1", "p", 1), "g4");
            },
            {"d | Item 9 | 1", "  d/g4/project:p | Project p | Proxy Mac | d1", "c | item 10 | 1",
                "  c/g3/project:p | Project p | Proxy Mac | c1", "a | Same | 1",
                "  a/g2/project:p | Project p | Proxy Mac | a1", "b | Same | 3",
                "  b/g1/project:p | Project p | Proxy Mac | twelve eleven ten"}},
    };
    for (const auto& testCase : cases) {
        // Each case gets its own state, so nothing arranged for one carries over to the next.
        auto state = signedOut();
        testCase.arrange(state);
        EXPECT_EQ(describe(state, testCase.remoteOnly), testCase.expected) << testCase.name;
    }
}

} // namespace ProxySessionSidebarTreeTests
