/*
 * Turns the placement computed by `SessionFolders` into a tree of sidebar nodes, taking session
 * rows from a cache when the caller passes one. `make` lets the cache compare the state with the
 * previous one, then walks the groups, the uncovered folders and the loose sessions, while a
 * `Builder` produces the headers and rows. Cache entries are found by a session's position in
 * `sessions()`, so `begin` must run before the first `row` call of a tree. Rows are shared as
 * pointers to const, which lets an old and a new tree hold the same one.
 */
#include "Ambrel/UIModels/MainWindow/ProjectSessionFoldersViewModel.hpp"

#include "Ambrel/UIModels/Shell/AdapterInstallText.hpp"

namespace Ambrel::UI {

namespace {

using Node = ProjectSessionFoldersViewModel::Node;
using MenuItem = ProjectSessionFoldersViewModel::MenuItem;

// A folder inside a group gets the same menu as the group itself, because `header` decides by the
// presence of a group id and not by the node's kind.
std::vector<MenuItem> headerMenu(bool inGroup)
{
    if (inGroup)
        return {{FolderHeaderAction::NewSession, "New Session"}, {FolderHeaderAction::Rename, "Rename…"},
            {FolderHeaderAction::RemoveGroup, "Remove Project Group", true}};
    return {{FolderHeaderAction::NewSession, "New Session"}, {FolderHeaderAction::CreateProject, "Create Project…"}};
}

Node header(Node::Kind kind, std::string key, std::string collapseID, std::string name, std::string projectID,
    std::optional<std::string> groupID)
{
    Node node;
    node.kind = kind;
    node.key = std::move(key);
    node.collapseID = std::move(collapseID);
    // Built before the next line moves `name` away; in the other order the quotes would enclose a
    // moved-from string.
    node.newSessionTooltip = "New session in \u201C" + name + "\u201D";
    node.name = std::move(name);
    node.projectID = std::move(projectID);
    node.menu = headerMenu(groupID.has_value());
    // A folder outside every group refuses drops: there is no group to file under.
    node.takesDrops = groupID.has_value();
    // Copied here because the following line moves `groupID` out.
    node.dropGroup = groupID;
    node.groupID = std::move(groupID);
    return node;
}

class Builder {
public:
    Builder(const SessionFolders& folders, const ModelState& state, Foundation::Date now, SessionRowCache* cache)
        : folders_(folders), state_(state), now_(now), cache_(cache)
    {
    }

    // Appends a row for each session to `rows`; the sessions are placed in `group`, or in none.
    void addSessionRows(std::vector<Node>& rows, const std::vector<std::size_t>& indices,
        const std::optional<std::string>& group) const
    {
        rows.reserve(rows.size() + indices.size());
        for (const auto index : indices)
            rows.push_back(sessionRow(index, group));
    }

    Node folderHeader(std::size_t index, const std::optional<std::string>& groupID) const
    {
        const auto& folder = folders_.folders()[index];
        // Two groups may cover the same folder, so the group goes into the key to keep it unique:
        // folder "p1" is "group:g1/folder:p1" within group "g1" and "folder:p1" outside the
        // groups.
        const auto key = (groupID ? "group:" + *groupID + "/" : std::string()) + "folder:" + folder.id;
        return header(Node::Kind::Folder, key, folder.id, folder.name, folder.projectID, groupID);
    }

    Node groupHeader(const SessionPlacement::GroupPlace& place) const
    {
        const auto& group = folders_.groups()[place.group];
        const auto covered = folders_.coveredFolders(group);
        // A new session starts in the first covered folder's project. A group covering no folder
        // falls back to its own `projectId`, and without one to the default workspace.
        const auto projectID = !covered.empty() ? folders_.folders()[covered.front()].projectID
            : group.projectId                   ? *group.projectId
                                                : std::string("workspace");
        return header(Node::Kind::Group, "group:" + group.id, group.id, group.name, projectID, group.id);
    }

private:
    Node sessionRow(std::size_t index, const std::optional<std::string>& group) const
    {
        const auto& summary = *folders_.sessions()[index];
        Node node;
        node.kind = Node::Kind::Session;
        node.key = "session:" + summary.id;
        node.name = summary.title;
        node.session = cache_ ? cache_->row(index, summary, state_, now_)
                              : std::make_shared<const SessionRowViewModel>(SessionRowViewModel::make(summary, state_, now_));
        node.takesDrops = true;
        // Where the placement put it, which is `SessionFolders::groupID`.
        node.dropGroup = group;
        // Dropping on a session row files the dragged session just before this one, in the same
        // group.
        node.dropBefore = summary.id;
        return node;
    }

    const SessionFolders& folders_;
    const ModelState& state_;
    Foundation::Date now_;
    SessionRowCache* cache_;
};

} // namespace

// Raises `context_` when something the badges depend on has changed, which outdates all the kept
// rows at once without touching them: `row` compares each entry's number with the current one.
void SessionRowCache::begin(const ModelState& state, std::size_t sessions)
{
    // Rows at remaining positions are kept even if another session now stands there, since `row`
    // compares the whole summary. Added positions start with a null row and are filled on first
    // use.
    entries_.resize(sessions);
    // On leaving proxy mode `throughProxy_` is still true from the tree before, so the early
    // return is not taken and the context moves on once more.
    const bool throughProxy = state.mode.clientUsesProxy();
    // Without a Proxy a badge reads only the summary.
    if (!throughProxy && !throughProxy_)
        return;
    // Stands in for the bindings when there is no sync state, so that the reference below binds to
    // a lasting object and nothing is copied.
    static const std::vector<Sync::Bindings::ProjectSyncBinding> none;
    const auto& bindings = state.sync ? state.sync->bindings : none;
    if (throughProxy == throughProxy_ && bindings == bindings_ && state.localDeviceId == localDeviceId_
        && state.upstreamProxyPairing == upstreamProxyPairing_)
        return;
    throughProxy_ = throughProxy;
    bindings_ = bindings;
    localDeviceId_ = state.localDeviceId;
    upstreamProxyPairing_ = state.upstreamProxyPairing;
    ++context_;
}

std::shared_ptr<const SessionRowViewModel> SessionRowCache::row(std::size_t position,
    const AmbrelProtocol::SessionSummary& summary, const ModelState& state, Foundation::Date now)
{
    // `at` throws for a position beyond the count given to `begin`.
    auto& entry = entries_.at(position);
    // Negative when the clock was set back, which counts as outdated. A row made at second 1000 is
    // shared at 1029 and remade at 1030.
    const double age = now.secondsSince1970 - entry.madeAt.secondsSince1970;
    // Worked out on each call because it also depends on the state, so an equal summary does not
    // prove the tooltip unchanged.
    std::optional<std::string> adapterInstall = adapterInstallText(summary, state);
    if (entry.row && entry.context == context_ && age >= 0 && age < maxAge && entry.summary == summary
        && entry.adapterInstall == adapterInstall)
        return entry.row;
    entry.summary = summary;
    entry.adapterInstall = std::move(adapterInstall);
    // A new object replaces the old one instead of changing it, as earlier trees may still share
    // the old row.
    entry.row = std::make_shared<const SessionRowViewModel>(SessionRowViewModel::make(summary, state, now));
    entry.madeAt = now;
    entry.context = context_;
    return entry.row;
}

ProjectSessionFoldersViewModel ProjectSessionFoldersViewModel::make(const SessionFolders& folders,
    const ModelState& state, Foundation::Date now, SessionRowCache* cache)
{
    if (cache)
        cache->begin(state, folders.sessions().size());
    const Builder builder(folders, state, now, cache);
    const auto placement = folders.placement();
    ProjectSessionFoldersViewModel model;
    for (const auto& place : placement.groups) {
        auto node = builder.groupHeader(place);
        for (const auto& folder : place.folders) {
            auto sub = builder.folderHeader(folder.folder, node.groupID);
            builder.addSessionRows(sub.children, folder.sessions, node.groupID);
            node.children.push_back(std::move(sub));
        }
        // Loose sessions follow the group's folders. For a group covering fewer than two folders
        // they are its only children.
        builder.addSessionRows(node.children, place.loose, node.groupID);
        model.nodes.push_back(std::move(node));
    }
    for (const auto& folder : placement.folders) {
        auto node = builder.folderHeader(folder.folder, std::nullopt);
        builder.addSessionRows(node.children, folder.sessions, std::nullopt);
        model.nodes.push_back(std::move(node));
    }
    // The section appears only with sessions in it, while group and folder headers stay when
    // empty. It keeps the defaults of an empty `collapseID` and refused drops, so it neither folds
    // nor takes sessions.
    if (!placement.loose.empty()) {
        Node section;
        section.kind = Node::Kind::Section;
        section.key = "sessions";
        section.name = "Sessions";
        builder.addSessionRows(section.children, placement.loose, std::nullopt);
        model.nodes.push_back(std::move(section));
    }
    for (const auto& group : folders.groups())
        model.moveTargets.push_back({group.id, group.name});
    return model;
}

} // namespace Ambrel::UI
