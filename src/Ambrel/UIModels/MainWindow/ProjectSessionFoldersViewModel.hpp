#pragma once

#include "Ambrel/UIModels/MainWindow/SessionFolders.hpp"
#include "Ambrel/UIModels/MainWindow/SessionRowViewModel.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "Foundation/Date.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// The session rows of the last tree by the sessions' positions, so that a new tree remakes only
// the rows of sessions that changed or moved and shares the others. A kept row's relative time
// lags by at most `maxAge`, less than the minute its text moves by.
class SessionRowCache {
public:
    static constexpr double maxAge = 30;

    // Before a tree of `sessions` visible sessions: notes whether what the folder badges read
    // besides the summary changed.
    void begin(const ModelState& state, std::size_t sessions);
    // The row for the summary at `position` among the visible sessions, made again when the
    // summary, its folder badge's context, its adapter installation or its age changed.
    std::shared_ptr<const SessionRowViewModel> row(std::size_t position,
        const AmbrelProtocol::SessionSummary& summary, const ModelState& state, Foundation::Date now);

private:
    struct Entry {
        AmbrelProtocol::SessionSummary summary;
        std::shared_ptr<const SessionRowViewModel> row;
        std::optional<std::string> adapterInstall;
        Foundation::Date madeAt;
        std::uint64_t context = 0;
    };
    std::vector<Entry> entries_;
    std::uint64_t context_ = 0;
    bool throughProxy_ = false;
    std::vector<Sync::Bindings::ProjectSyncBinding> bindings_;
    std::optional<std::string> localDeviceId_;
    std::optional<AmbrelClient::Pairing> upstreamProxyPairing_;
};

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
        // A Proxy's Client sessions add their users, the users' folders and a folder's note
        // that it has no sessions.
        enum class Kind { Group, Folder, Section, Session, ClientUser, ClientFolder, Note };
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
        // Shared with the row cache and with earlier trees while the session is unchanged.
        std::shared_ptr<const SessionRowViewModel> session;
        // Where a drop on this row goes; none when it refuses drops.
        bool takesDrops = false;
        std::optional<std::string> dropGroup;
        std::optional<std::string> dropBefore;
        // Client users and folders: the tooltip, and what is read after the name.
        std::string tooltip;
        std::string description;
        // A client user's session count, and whether the user is this Proxy's own.
        std::string count;
        bool localUser = false;
        // Whether the session may be filed in this computer's groups: a Client's may not.
        bool movable = true;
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

    // With a cache, unchanged session rows are shared instead of made again.
    static ProjectSessionFoldersViewModel make(const SessionFolders& folders, const ModelState& state,
        Foundation::Date now, SessionRowCache* cache = nullptr);
};

} // namespace Ambrel::UI
