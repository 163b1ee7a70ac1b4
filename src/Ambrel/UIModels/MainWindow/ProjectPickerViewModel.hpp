#pragma once

#include "Ambrel/Sync/ProjectSuggestions.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Ambrel::UI {

// The project menu of the new-session composer: where a new conversation works (the default
// workspace, a project of this computer, or through a Proxy a linked folder or a Proxy
// project), the folders recently used with Claude Code, and the sync items of the choice.
// Everything is derived afresh from the state; nothing is cached.
struct ProjectPickerViewModel {
    struct Row {
        std::string title;
        // The project identifier the row chooses.
        std::string tag;
        bool checked = false;
        bool operator==(const Row&) const = default;
    };
    struct RecentFolder {
        // The folder's last component, shown as it is.
        std::string title;
        std::filesystem::path path;
        bool operator==(const RecentFolder&) const = default;
    };

    static constexpr const char* recentHeader = "Recently opened with Claude Code in Terminal";
    static constexpr int recentLimit = 4;

    // "tray.full" for the workspace, else "folder".
    std::string symbol;
    std::string title;
    std::string tooltip;
    std::vector<Row> rows;
    std::vector<RecentFolder> recent;
    // The folder whose sync exclusions the menu edits; "Sync Exclusions…" shows only with one.
    std::optional<std::filesystem::path> exclusionRoot;
    bool exclusionsEnabled = false;
    // "Sync Details…", in proxy mode only; it works once the Proxy's workspace is bound.
    bool showsSyncDetails = false;
    bool syncDetailsEnabled = false;

    bool operator==(const ProjectPickerViewModel&) const = default;

    static ProjectPickerViewModel make(const ModelState& state, const std::optional<std::string>& projectId,
        const std::vector<Sync::ProjectSuggestions::Folder>& recent);

    // Whether the recent folders are looked for: only where this computer runs agents.
    static bool loadsRecentFolders(const ModelState& state);
    // The folders the recent list leaves out: the local projects' paths.
    static std::set<std::string> recentExclusions(const ModelState& state);
};

} // namespace Ambrel::UI
