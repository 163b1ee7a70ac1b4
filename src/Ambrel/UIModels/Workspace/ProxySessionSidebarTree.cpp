/*
 * Groups the sessions of one model state by user and then by folder. Each session's gateway is
 * looked up first; identity turns that gateway into a user, and folderKey turns it, with the
 * session's group or project, into a folder. Callers take userNodes first and hand each node back
 * to folders, which works on the sessions held in that node and adds the user's empty groups.
 * Several gateways can lead to the same user, while their folders stay apart. The class holds a
 * reference to the state and caches nothing, so each call computes its result again.
 */
#include "Ambrel/UIModels/Workspace/ProxySessionSidebarTree.hpp"

#include "Foundation/UnicodeText.hpp"

#include <algorithm>
#include <map>

namespace Ambrel::UI {

namespace {

using AmbrelProtocol::SessionSummary;
using Foundation::UnicodeText::localizedStandardLess;
using Foundation::UnicodeText::prefixCharacters;

constexpr const char* proxyLocal = "proxy-local";
constexpr std::size_t shortIdentifier = 8;

std::string gatewayPart(const std::optional<std::string>& gateway)
{
    return gateway.value_or(proxyLocal);
}

std::string trimmedText(const std::string& text)
{
    return std::string(Foundation::UnicodeText::trimmed(text, Foundation::UnicodeText::Spaces::White));
}

} // namespace

ProxySessionSidebarTree::ProxySessionSidebarTree(const ModelState& state, bool remoteOnly)
    : state_(state)
    , remoteOnly_(remoteOnly)
{
}

// Matches both forms that identity gives for a missing gateway: the bare "proxy-local" when nobody
// is signed in, and "proxy:" before the signed-in user's identifier.
bool ProxySessionSidebarTree::isLocalUser(const std::string& userID)
{
    return userID == proxyLocal || userID.starts_with("proxy:");
}

// Returns a pointer into the state's pairings, or null when no pairing has this gateway. With
// several matches the first one wins.
const AmbrelClient::Pairing* ProxySessionSidebarTree::pairingOf(const std::string& gateway) const
{
    const auto found = std::ranges::find(state_.pairings, gateway, &AmbrelClient::Pairing::iosDeviceId);
    return found == state_.pairings.end() ? nullptr : &*found;
}

// Tries the sources from the most to the least specific: the pairing's client user, the user
// stored in the host configuration for this gateway, the paired device's name, and last a name
// made from the gateway itself. The identifier decides which sessions share a user node, so a
// change in this order can move sessions to another user.
ProxySessionSidebarTree::Identity ProxySessionSidebarTree::identity(const std::optional<std::string>& gateway) const
{
    if (!gateway) {
        if (const auto* signedIn = std::get_if<App::AppModel::Auth::SignedIn>(&state_.auth.value)) {
            const auto& user = signedIn->user;
            const bool named = user.displayName && !user.displayName->empty();
            return {"proxy:" + user.id, named ? *user.displayName : "Proxy User"};
        }
        return {proxyLocal, "Proxy User"};
    }
    const auto* pairing = pairingOf(*gateway);
    if (pairing && pairing->clientUserId && !pairing->clientUserId->empty()) {
        const auto& userID = *pairing->clientUserId;
        // A display name of white space alone counts as missing. The user "abcdefghijk" then shows
        // as "User abcdefgh", with the first eight characters.
        const auto displayName = trimmedText(pairing->clientDisplayName.value_or(""));
        return {userID, !displayName.empty() ? displayName : "User " + prefixCharacters(userID, shortIdentifier)};
    }
    // The stored user also serves when the pairing is gone or names no user, so old sessions can
    // still show under a name.
    const auto& stored = state_.host.clientSessionUsers;
    if (const auto found = stored.find(*gateway); found != stored.end())
        return {found->second.id, found->second.name};
    if (pairing)
        return {"client:" + *gateway, pairing->ios.name};
    return {"client:" + *gateway, "Unlinked user " + prefixCharacters(*gateway, shortIdentifier)};
}

std::optional<std::string> ProxySessionSidebarTree::gatewayOf(const SessionSummary& summary) const
{
    const auto found = state_.localSessionGateways.find(summary.id);
    if (found == state_.localSessionGateways.end())
        return std::nullopt;
    return found->second;
}

// Users enter the list in three passes: the Proxy's own user unless only remote ones are wanted,
// the users of active pairings even without sessions, and the users found through sessions,
// whatever their pairing's status.
std::vector<ProxySessionSidebarTree::UserNode> ProxySessionSidebarTree::userNodes() const
{
    std::vector<UserNode> nodes;
    // Maps a user identifier to its index in nodes. Indexes stay valid while the vector grows,
    // which pointers would not.
    std::map<std::string, std::size_t> positions;
    // Finds or adds the node of an identity; the first name seen for an identifier stays. The
    // returned reference holds only until the next node is added, so it must be used at once.
    const auto nodeFor = [&](const Identity& identity) -> UserNode& {
        const auto [found, added] = positions.try_emplace(identity.id, nodes.size());
        if (added)
            nodes.push_back({identity.id, identity.name, {}});
        return nodes[found->second];
    };
    if (!remoteOnly_)
        nodeFor(identity(std::nullopt));
    for (const auto& pairing : state_.pairings)
        if (pairing.status == AmbrelClient::PairingStatus::Active)
            nodeFor(identity(pairing.iosDeviceId));
    for (const auto& summary : state_.summaries) {
        const auto gateway = gatewayOf(summary);
        if (remoteOnly_ && !gateway)
            continue;
        nodeFor(identity(gateway)).sessions.push_back(summary);
    }
    // Identical names are ordered by identifier, which keeps two users of the same name in a
    // steady order.
    std::ranges::stable_sort(nodes, [](const UserNode& first, const UserNode& second) {
        if (first.name == second.name)
            return first.id < second.id;
        return localizedStandardLess(first.name, second.name);
    });
    return nodes;
}

// Looks up the group the session is filed under and accepts it only when its gateway equals the
// session's. Two missing gateways count as equal, so the Proxy's own sessions can match groups
// without a gateway.
const Host::SessionGroup* ProxySessionSidebarTree::groupOf(const SessionSummary& summary,
    const std::optional<std::string>& gateway) const
{
    const auto& config = state_.host;
    const auto filed = config.sessionGroups.find(summary.id);
    if (filed == config.sessionGroups.end())
        return nullptr;
    // A group of another gateway, or one that is gone, leaves the session to its project.
    const auto found = std::ranges::find_if(config.groups, [&](const Host::SessionGroup& group) {
        return group.id == filed->second && group.clientGatewayId == gateway;
    });
    return found == config.groups.end() ? nullptr : &*found;
}

std::string ProxySessionSidebarTree::folderKey(const SessionSummary& summary) const
{
    const auto gateway = gatewayOf(summary);
    const auto* group = groupOf(summary, gateway);
    // A session of project "p1" through gateway "g1" gives "g1/project:p1". The gateway part keeps
    // the same project on two Client Macs in separate folders.
    return gatewayPart(gateway) + "/" + (group ? "group:" + group->id : "project:" + summary.projectId);
}

std::optional<std::string> ProxySessionSidebarTree::deviceName(const std::string& gateway) const
{
    if (const auto* pairing = pairingOf(gateway))
        return pairing->ios.name;
    return std::nullopt;
}

ProxySessionSidebarTree::FolderNode ProxySessionSidebarTree::folderNode(const std::string& key,
    std::vector<SessionSummary> sessions, const UserNode& user) const
{
    // The list must not be empty. The name and device are read through this reference before the
    // sort below, which may put another session in its place.
    const SessionSummary& first = sessions.front();
    const auto gateway = gatewayOf(first);
    const auto* group = groupOf(first, gateway);
    FolderNode folder;
    folder.id = user.id + "/" + key;
    folder.name = group ? group->name : first.projectName;
    const auto device = gateway ? deviceName(*gateway) : std::nullopt;
    folder.device = device.value_or("Proxy Mac");
    std::ranges::stable_sort(sessions, std::greater<>{}, &SessionSummary::updatedAt);
    folder.sessions = std::move(sessions);
    return folder;
}

// Collects sessions by key, builds a folder for each key, adds empty groups and a placeholder
// where needed, and sorts by name last.
std::vector<ProxySessionSidebarTree::FolderNode> ProxySessionSidebarTree::folders(const UserNode& user) const
{
    std::vector<std::string> keys;
    std::map<std::string, std::vector<SessionSummary>> byKey;
    for (const auto& summary : user.sessions) {
        auto key = folderKey(summary);
        auto& members = byKey[key];
        // An empty list means the key is new. Recording keys at that moment keeps the order of
        // first appearance, which the stable sort then preserves among equal names.
        if (members.empty())
            keys.push_back(key);
        members.push_back(summary);
    }
    std::vector<FolderNode> folders;
    for (const auto& key : keys)
        folders.push_back(folderNode(key, std::move(byKey[key]), user));
    // The user's groups without sessions still show, empty; a group with sessions has its
    // folder already under the same identifier.
    for (const auto& group : state_.host.groups) {
        if (identity(group.clientGatewayId).id != user.id)
            continue;
        // Must be spelled exactly as folderKey and folderNode build it, for example
        // "u1/g1/group:x"; otherwise a group with sessions would appear a second time as an empty
        // folder.
        auto id = user.id + "/" + gatewayPart(group.clientGatewayId) + "/group:" + group.id;
        if (std::ranges::find(folders, id, &FolderNode::id) == folders.end())
            folders.push_back({std::move(id), group.name, "", {}});
    }
    if (folders.empty())
        folders.push_back({user.id + "/workspace", "Workspace", "", {}});
    std::ranges::stable_sort(folders,
        [](const FolderNode& first, const FolderNode& second) { return localizedStandardLess(first.name, second.name); });
    return folders;
}

} // namespace Ambrel::UI
