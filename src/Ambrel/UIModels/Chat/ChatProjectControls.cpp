/*
 * Works out which project controls a chat shows from whether its session is remote and whether its
 * folder is known, and gives each menu item its label and optional symbol.
 */
#include "Ambrel/UIModels/Chat/ChatProjectControls.hpp"

namespace Ambrel::UI {

ChatProjectControls ChatProjectControls::make(
    bool remote, const std::optional<std::filesystem::path>& folder, const AmbrelProtocol::SessionSummary& summary)
{
    ChatProjectControls controls;
    controls.downloadProject = remote;
    controls.projectFolder = folder;
    controls.status = summary.status;
    // A local session stops here with an empty name and menu, after the folder and status that do
    // not depend on a Proxy are set.
    if (!remote)
        return controls;
    controls.projectName = summary.projectName;
    // The folder items come first and need a folder: with one the menu has four items, without one
    // only the two below.
    if (folder)
        controls.menuItems = {ProjectMenuItem::SyncDetails, ProjectMenuItem::ShowInFolder};
    controls.menuItems.push_back(ProjectMenuItem::DownloadProject);
    controls.menuItems.push_back(ProjectMenuItem::ViewChanges);
    return controls;
}

std::string menuItemText(ProjectMenuItem item)
{
    switch (item) {
    case ProjectMenuItem::SyncDetails:
        return "Sync Details\u2026";
    case ProjectMenuItem::ShowInFolder:
        return "Show in Folder";
    case ProjectMenuItem::DownloadProject:
        return "Download Project\u2026";
    case ProjectMenuItem::ViewChanges:
        return "View Changes";
    }
    return {};
}

std::optional<std::string> menuItemSymbol(ProjectMenuItem item)
{
    switch (item) {
    case ProjectMenuItem::ShowInFolder:
        return "folder";
    case ProjectMenuItem::DownloadProject:
        return "arrow.down.to.line";
    case ProjectMenuItem::SyncDetails:
    case ProjectMenuItem::ViewChanges:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace Ambrel::UI
