#pragma once

#include "Ambrel/UIModels/Kit/OutageNotice.hpp"
#include "Ambrel/UIModels/MainWindow/MainWindowViewModel.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"

#include <optional>
#include <string>

namespace Ambrel::UI {

// What the workspace of a Client working through a Proxy shows for the model and its own
// navigation: the window title, the detail column and the project of the chosen session.
struct RemoteWorkspaceViewModel {
    std::string title;
    // The connection screen while the Proxy's host record is unknown and this Client has not
    // joined its Proxy.
    bool showsConnection = true;
    // A joined Client without the Proxy's host record: what is out, above the detail column.
    using Outage = OutageNotice;
    std::optional<Outage> outage;
    // Otherwise the chosen session's chat, else the new remote session keyed by its group.
    MainWindowViewModel::Detail detail;
    // The chosen session's project: preselected by the folder sync and the features sheet.
    std::optional<std::string> chosenProject;

    bool operator==(const RemoteWorkspaceViewModel&) const = default;

    // The project the features sheet opens on: the chosen session's beside its chat, else the
    // one chosen on the new remote session screen.
    std::optional<std::string> featuresProject(const std::optional<std::string>& newSessionProject) const;

    // `lastChat` is the chat shown before: while the Proxy is out of reach its list is gone,
    // and the chat of the still chosen session stays with what it already holds.
    static RemoteWorkspaceViewModel make(const ModelState& state, const MainWindowNavigation& navigation,
        const std::optional<AmbrelProtocol::SessionSummary>& lastChat = std::nullopt);
};

} // namespace Ambrel::UI
