#pragma once

#include "AmbrelProtocol/SessionSummary.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// The items of a Proxy session's project menu.
enum class ProjectMenuItem { SyncDetails, ShowInFolder, DownloadProject, ViewChanges };

// The chat screen's project controls: the group at the end of its header and, for a session
// of the Proxy, the project menu beside the composer's settings.
struct ChatProjectControls {
    static constexpr const char* downloadTitle = "Download Project";
    static constexpr const char* downloadTip = "Download remote project files, even without a linked local folder";
    static constexpr const char* showFolderTitle = "Show Project Folder";
    static constexpr const char* changesTitle = "Changes";
    static constexpr const char* changesTip = "Show this session's code changes";

    // "Download Project" leads the header's group.
    bool downloadProject = false;
    // "Show Project Folder" reveals it; its tooltip is the path itself.
    std::optional<std::filesystem::path> projectFolder;
    AmbrelProtocol::SessionStatus status = AmbrelProtocol::SessionStatus::Idle;
    // The project menu, labelled with the project's name; empty when there is none.
    std::string projectName;
    std::vector<ProjectMenuItem> menuItems;

    static ChatProjectControls make(
        bool remote, const std::optional<std::filesystem::path>& folder, const AmbrelProtocol::SessionSummary& summary);

    bool operator==(const ChatProjectControls&) const = default;
};

std::string menuItemText(ProjectMenuItem item);
// The item's symbol; none for a text-only item.
std::optional<std::string> menuItemSymbol(ProjectMenuItem item);

} // namespace Ambrel::UI
