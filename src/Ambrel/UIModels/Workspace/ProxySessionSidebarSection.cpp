/*
 * Builds the sidebar's "Sessions" section as a tree of plain nodes: section, client users,
 * folders, session rows. ProxySessionSidebarTree does the grouping, naming and ordering; the code
 * here only turns its users and folders into nodes, in the order it gives them. Nothing is kept
 * between calls, so a later model state needs a new call to make. Folding and identity across
 * rebuilds rest on the node keys, which derive from the tree's identifiers.
 */
#include "Ambrel/UIModels/Workspace/ProxySessionSidebarSection.hpp"

#include "Ambrel/UIModels/Workspace/ProxySessionSidebarTree.hpp"

#include <memory>

namespace Ambrel::UI {

namespace {

using Node = ProjectSessionFoldersViewModel::Node;

Node userNode(const ProxySessionSidebarTree::UserNode& user)
{
    Node node;
    node.kind = Node::Kind::ClientUser;
    node.key = "client-user:" + user.id;
    node.collapseID = user.id;
    node.name = user.name;
    node.tooltip = "User: " + user.id;
    node.count = std::to_string(user.sessions.size());
    node.localUser = ProxySessionSidebarTree::isLocalUser(user.id);
    // Describes the row in words: a local user with one session gives "Local, 1 session", another
    // user with none gives "0 sessions".
    node.description = (node.localUser ? "Local, " : "") + node.count
        + (user.sessions.size() == 1 ? " session" : " sessions");
    return node;
}

Node folderNode(const ProxySessionSidebarTree::FolderNode& folder, const ModelState& state, Foundation::Date now)
{
    Node node;
    node.kind = Node::Kind::ClientFolder;
    node.key = "client-folder:" + folder.id;
    node.collapseID = folder.id;
    node.name = folder.name;
    node.tooltip = folder.device;
    node.description = folder.device;
    for (const auto& summary : folder.sessions) {
        Node row;
        row.key = "session:" + summary.id;
        row.name = summary.title;
        row.session = std::make_shared<const SessionRowViewModel>(SessionRowViewModel::make(summary, state, now));
        row.movable = false;
        node.children.push_back(std::move(row));
    }
    // A folder without sessions gets one note row as its child, keyed by the folder so that
    // several empty folders keep distinct keys.
    if (folder.sessions.empty()) {
        Node note;
        note.kind = Node::Kind::Note;
        note.key = "client-empty:" + folder.id;
        note.name = "No sessions yet";
        node.children.push_back(std::move(note));
    }
    return node;
}

} // namespace

ProjectSessionFoldersViewModel::Node ProxySessionSidebarSection::make(const ModelState& state, Foundation::Date now)
{
    Node section;
    section.kind = Node::Kind::Section;
    section.key = key;
    section.name = "Sessions";
    // The true asks for remote sessions only, so sessions without a Client gateway stay out of
    // this section.
    const ProxySessionSidebarTree tree(state, true);
    for (const auto& user : tree.userNodes()) {
        Node node = userNode(user);
        for (const auto& folder : tree.folders(user))
            node.children.push_back(folderNode(folder, state, now));
        section.children.push_back(std::move(node));
    }
    return section;
}

} // namespace Ambrel::UI
