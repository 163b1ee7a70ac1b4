/*
 * Derives the window title, the connection screen flag, the detail column and the chosen project
 * from one ModelState and the navigation. The outage is worked out first, because the title, the
 * connection screen and the retained chat depend on it. Nothing is kept between calls: the caller
 * hands the previously shown chat back in as `lastChat`.
 */
#include "Ambrel/UIModels/Workspace/RemoteWorkspaceViewModel.hpp"

#include "Ambrel/UIModels/Workspace/ProxyConnectionViewModel.hpp"

namespace Ambrel::UI {

namespace {

std::optional<RemoteWorkspaceViewModel::Outage> outageOf(const ModelState& state)
{
    // Without a join there is no outage, which lets make() show the connection screen while the
    // host record is unknown.
    if (!ProxyConnectionViewModel::joined(state))
        return std::nullopt;
    const auto title = ProxyConnectionViewModel::outageTitle(state);
    if (!title)
        return std::nullopt;
    // The outage title alone does not settle which text fits: any state but Connected counts as
    // the relay's outage.
    if (!state.connection.is<AmbrelClient::ConnectionState::Connected>())
        return RemoteWorkspaceViewModel::Outage{"Relay \u00B7 " + *title,
            "This computer cannot reach the relay service, so nothing reaches Proxy. Conversations shown here stay "
            "readable and continue once the relay is back."};
    return RemoteWorkspaceViewModel::Outage{*title,
        "Proxy does not answer. Keep Proxy running to use remote features. Conversations shown here stay readable "
        "and continue once Proxy is back."};
}

// The Proxy's name; without it the relay's outage as the banner names it, since then nothing
// is known of the Proxy, else "Proxy Not Connected".
std::string titleEnding(const ModelState& state, const std::optional<RemoteWorkspaceViewModel::Outage>& outage)
{
    if (state.remoteHost)
        return state.remoteHost->deviceName;
    if (outage && !state.connection.is<AmbrelClient::ConnectionState::Connected>())
        return outage->title;
    return "Proxy Not Connected";
}

} // namespace

RemoteWorkspaceViewModel RemoteWorkspaceViewModel::make(const ModelState& state, const MainWindowNavigation& navigation,
    const std::optional<AmbrelProtocol::SessionSummary>& lastChat)
{
    RemoteWorkspaceViewModel model;
    model.outage = outageOf(state);
    model.title = "Ambrel \u00B7 " + titleEnding(state, model.outage);
    model.showsConnection = !state.remoteHost && !model.outage;
    model.detail = MainWindowViewModel::make(state, navigation).detail;
    // An empty selection never equals an id, so `lastChat` returns only for the session still
    // selected.
    if (!model.detail.chat && model.outage && lastChat && navigation.selection == lastChat->id
        && !navigation.composingNew)
        model.detail.chat = lastChat;
    if (navigation.selection)
        for (const auto& summary : state.summaries)
            if (summary.id == *navigation.selection) {
                model.chosenProject = summary.projectId;
                break;
            }
    // Reached when the selection is not among the summaries, as with a retained chat whose list is
    // gone.
    if (!model.chosenProject && model.detail.chat)
        model.chosenProject = model.detail.chat->projectId;
    return model;
}

std::optional<std::string> RemoteWorkspaceViewModel::featuresProject(
    const std::optional<std::string>& newSessionProject) const
{
    if (showsConnection)
        return std::nullopt;
    // Beside a chat without a known project the answer is none; `newSessionProject` is no fallback
    // there.
    return detail.chat ? chosenProject : newSessionProject;
}

} // namespace Ambrel::UI
