/*
 * Builds the tray menu from the model state: the role's title and the connection text form the
 * status line, while the entries are the same in every state. Any role other than Proxy reads as
 * Client.
 */
#include "Ambrel/UIModels/Shell/TrayMenuModel.hpp"

#include "Ambrel/UIModels/Kit/ThemeTexts.hpp"

namespace Ambrel::UI {

namespace {

std::string roleTitle(AmbrelProtocol::MacRole role)
{
    return role == AmbrelProtocol::MacRole::Proxy ? "Ambrel Proxy" : "Ambrel Client";
}

} // namespace

TrayMenuModel TrayMenuModel::make(const ModelState& state)
{
    return {
        roleTitle(state.mode.role()) + " · " + connectionStatusText(state.connection),
        {
            {"Open Ambrel", TrayCommand::OpenMain},
            {"Pair New Device", TrayCommand::PairNewDevice},
            {"Settings…", TrayCommand::Settings},
            {"Quit Ambrel", TrayCommand::Quit},
        },
    };
}

} // namespace Ambrel::UI
