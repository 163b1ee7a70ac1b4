#pragma once

#include "Ambrel/UIModels/MainWindow/SessionFolders.hpp"
#include "Ambrel/UIModels/MainWindow/SessionRowViewModel.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "Foundation/Date.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// What a header's "Project options" menu item does.
enum class FolderHeaderAction { NewSession, Rename, RemoveGroup, CreateProject };

// The sidebar's session tree: groups, their folders, the folders outside groups, the "Sessions"
// section and the session rows, each node keyed so that a rebuilt tree finds its rows again.
struct ProjectSessionFoldersViewModel {
    struct MenuItem {
        FolderHeaderAction action;
        std::string title;
        bool destructive = false;
        bool operator==(const MenuItem&) const = default;
    };

    struct Node {
        enum class Kind { Group, Folder, Section, Session };
        Kind kind = Kind::Session;
        // Unique in the tree: groups, folders within their group, sessions and the section.
        std::string key;
        // The id the `collapsed` set keeps; empty for rows that do not fold.
        std::string collapseID;
        std::string name;
        // Headers: the project and group a new session starts in.
        std::string projectID;
        std::optional<std::string> groupID;
        std::vector<MenuItem> menu;
        std::string newSessionTooltip;
        std::optional<SessionRowViewModel> session;
        // Where a drop on this row goes; none when it refuses drops.
        bool takesDrops = false;
        std::optional<std::string> dropGroup;
        std::optional<std::string> dropBefore;
        std::vector<Node> children;
        bool operator==(const Node&) const = default;
    };

    struct MoveTarget {
        std::string groupID;
        std::string name;
        bool operator==(const MoveTarget&) const = default;
    };

    std::vector<Node> nodes;
    // "Move to Project": one item per local group, in group order.
    std::vector<MoveTarget> moveTargets;
    bool operator==(const ProjectSessionFoldersViewModel&) const = default;

    static ProjectSessionFoldersViewModel make(const SessionFolders& folders, const ModelState& state,
        Foundation::Date now);
};

} // namespace Ambrel::UI
