#pragma once

#include "Ambrel/Host/SessionGroup.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Ambrel::UI {

// A host project as the sidebar shows it: a folder, which answers for every project id under
// which one of its sessions can be recorded.
struct SessionFolder {
    std::string id;
    std::string name;
    std::string projectID;
    std::set<std::string, std::less<>> aliases;
    bool operator==(const SessionFolder&) const = default;
};

// One filing a drop asks for, to be applied with `HostConfig::moveSession`.
struct SessionMove {
    std::string sessionID;
    std::optional<std::string> groupID;
    std::vector<std::string> members;
    std::optional<std::string> before;
    bool operator==(const SessionMove&) const = default;
};

struct SessionDrop {
    bool taken = false;
    std::vector<SessionMove> moves;
    bool operator==(const SessionDrop&) const = default;
};

// Where each visible session is listed. Sessions are indices into `SessionFolders::sessions()`.
struct SessionPlacement {
    struct FolderPlace {
        std::size_t folder = 0;
        std::vector<std::size_t> sessions;
    };
    struct GroupPlace {
        std::size_t group = 0;
        // Empty when the group covers fewer than two folders: then all its sessions are loose.
        std::vector<FolderPlace> folders;
        std::vector<std::size_t> loose;
    };
    std::vector<GroupPlace> groups;
    // The folders no group covers.
    std::vector<FolderPlace> folders;
    // Neither a group nor a folder: the "Sessions" section.
    std::vector<std::size_t> loose;
};

// This computer's groups, folders and sessions as the sidebar arranges them, computed afresh
// from one model state. It refers to the state's summaries and filings instead of copying
// them, so the state must outlive it.
class SessionFolders {
public:
    explicit SessionFolders(const ModelState& state);

    const std::vector<SessionFolder>& folders() const { return folders_; }
    const std::vector<Host::SessionGroup>& groups() const { return groups_; }
    const std::vector<const AmbrelProtocol::SessionSummary*>& sessions() const { return sessions_; }

    // The group's `sourceProjectIDs` when present, even empty; else its `projectId`.
    static std::vector<std::string> coveredProjectIDs(const Host::SessionGroup& group);
    // Indices of the folders the group covers, in folder order.
    std::vector<std::size_t> coveredFolders(const Host::SessionGroup& group) const;

    // The hand-made filing when its group still exists, else the first group covering the
    // session's folder.
    std::optional<std::string> groupID(const AmbrelProtocol::SessionSummary& summary) const;

    SessionPlacement placement() const;

    static std::string dragPayload(std::string_view sessionID);
    // The moves that file the dropped sessions under `groupID` before `before`; not taken when
    // no dropped text names a visible session.
    SessionDrop handleDrop(const std::vector<std::string>& texts, const std::optional<std::string>& groupID,
        const std::optional<std::string>& before) const;

private:
    std::vector<SessionFolder> folders_;
    std::vector<Host::SessionGroup> groups_;
    std::vector<const AmbrelProtocol::SessionSummary*> sessions_;
    const std::map<std::string, std::string>& sessionGroups_;
    // Per group, the folders it covers.
    std::vector<std::vector<std::size_t>> covered_;
    // Lookups for thousands of sessions: the folders answering each project id in folder
    // order, the first group covering each folder, and each group's position.
    std::unordered_map<std::string, std::vector<std::size_t>> foldersOfAlias_;
    std::vector<std::optional<std::size_t>> groupOfFolder_;
    std::unordered_map<std::string, std::size_t> groupIndexes_;

    const std::vector<std::size_t>& foldersAnswering(const std::string& projectID) const;
    std::optional<std::size_t> groupOf(const AmbrelProtocol::SessionSummary& summary) const;
    // The same with the folders answering for the session found already.
    std::optional<std::size_t> groupOf(const AmbrelProtocol::SessionSummary& summary,
        const std::vector<std::size_t>& answering) const;
    std::optional<std::size_t> groupIndex(std::string_view groupID) const;
};

} // namespace Ambrel::UI
