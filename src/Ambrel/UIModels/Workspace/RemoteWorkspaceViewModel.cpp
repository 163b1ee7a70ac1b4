#include "Ambrel/UIModels/Workspace/RemoteWorkspaceViewModel.hpp"

namespace Ambrel::UI {

RemoteWorkspaceViewModel RemoteWorkspaceViewModel::make(const ModelState& state, const MainWindowNavigation& navigation)
{
    RemoteWorkspaceViewModel model;
    model.title = "Ambrel \u00B7 " + (state.remoteHost ? state.remoteHost->deviceName : "Proxy Not Connected");
    model.showsConnection = !state.remoteHost;
    model.detail = MainWindowViewModel::make(state, navigation).detail;
    if (navigation.selection)
        for (const auto& summary : state.summaries)
            if (summary.id == *navigation.selection) {
                model.chosenProject = summary.projectId;
                break;
            }
    return model;
}

std::optional<std::string> RemoteWorkspaceViewModel::featuresProject(
    const std::optional<std::string>& newSessionProject) const
{
    if (showsConnection)
        return std::nullopt;
    return detail.chat ? chosenProject : newSessionProject;
}

} // namespace Ambrel::UI
