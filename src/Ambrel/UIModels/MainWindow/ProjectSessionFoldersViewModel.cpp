#include "Ambrel/UIModels/MainWindow/ProjectSessionFoldersViewModel.hpp"

namespace Ambrel::UI {

namespace {

using Node = ProjectSessionFoldersViewModel::Node;
using MenuItem = ProjectSessionFoldersViewModel::MenuItem;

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
    node.newSessionTooltip = "New session in \u201C" + name + "\u201D";
    node.name = std::move(name);
    node.projectID = std::move(projectID);
    node.menu = headerMenu(groupID.has_value());
    // A folder outside every group refuses drops: there is no group to file under.
    node.takesDrops = groupID.has_value();
    node.dropGroup = groupID;
    node.groupID = std::move(groupID);
    return node;
}

class Builder {
public:
    Builder(const SessionFolders& folders, const ModelState& state, Foundation::Date now)
        : folders_(folders), state_(state), now_(now)
    {
    }

    std::vector<Node> sessionRows(const std::vector<std::size_t>& indices) const
    {
        std::vector<Node> rows;
        rows.reserve(indices.size());
        for (const auto index : indices)
            rows.push_back(sessionRow(folders_.sessions()[index]));
        return rows;
    }

    Node folderHeader(std::size_t index, const std::optional<std::string>& groupID) const
    {
        const auto& folder = folders_.folders()[index];
        const auto key = (groupID ? "group:" + *groupID + "/" : std::string()) + "folder:" + folder.id;
        return header(Node::Kind::Folder, key, folder.id, folder.name, folder.projectID, groupID);
    }

    Node groupHeader(const SessionPlacement::GroupPlace& place) const
    {
        const auto& group = folders_.groups()[place.group];
        const auto covered = folders_.coveredFolders(group);
        const auto projectID = !covered.empty() ? folders_.folders()[covered.front()].projectID
            : group.projectId                   ? *group.projectId
                                                : std::string("workspace");
        return header(Node::Kind::Group, "group:" + group.id, group.id, group.name, projectID, group.id);
    }

private:
    Node sessionRow(const AmbrelProtocol::SessionSummary& summary) const
    {
        Node node;
        node.kind = Node::Kind::Session;
        node.key = "session:" + summary.id;
        node.name = summary.title;
        node.session = SessionRowViewModel::make(summary, state_, now_);
        node.takesDrops = true;
        node.dropGroup = folders_.groupID(summary);
        node.dropBefore = summary.id;
        return node;
    }

    const SessionFolders& folders_;
    const ModelState& state_;
    Foundation::Date now_;
};

} // namespace

ProjectSessionFoldersViewModel ProjectSessionFoldersViewModel::make(const SessionFolders& folders,
    const ModelState& state, Foundation::Date now)
{
    const Builder builder(folders, state, now);
    const auto placement = folders.placement();
    ProjectSessionFoldersViewModel model;
    for (const auto& place : placement.groups) {
        auto node = builder.groupHeader(place);
        for (const auto& folder : place.folders) {
            auto sub = builder.folderHeader(folder.folder, node.groupID);
            sub.children = builder.sessionRows(folder.sessions);
            node.children.push_back(std::move(sub));
        }
        for (auto& row : builder.sessionRows(place.loose))
            node.children.push_back(std::move(row));
        model.nodes.push_back(std::move(node));
    }
    for (const auto& folder : placement.folders) {
        auto node = builder.folderHeader(folder.folder, std::nullopt);
        node.children = builder.sessionRows(folder.sessions);
        model.nodes.push_back(std::move(node));
    }
    if (!placement.loose.empty()) {
        Node section;
        section.kind = Node::Kind::Section;
        section.key = "sessions";
        section.name = "Sessions";
        section.children = builder.sessionRows(placement.loose);
        model.nodes.push_back(std::move(section));
    }
    for (const auto& group : folders.groups())
        model.moveTargets.push_back({group.id, group.name});
    return model;
}

} // namespace Ambrel::UI
