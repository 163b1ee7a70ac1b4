/*
 * Derives what the main window shows from the model's state and the window's navigation, and moves
 * that navigation when a session is created or one is waiting. The content is chosen first,
 * because the title, the toolbar's search, the outage notice and the pairing banner all depend on
 * it. Building the view model changes neither input; only handOff and showWaiting write to the
 * navigation, so their effect shows once make runs again.
 */
#include "Ambrel/UIModels/MainWindow/MainWindowViewModel.hpp"

#include "Ambrel/UIModels/Kit/ThemeTexts.hpp"

#include "Ambrel/UIModels/Workspace/ProxyConnectionViewModel.hpp"

#include <algorithm>
#include <variant>

namespace Ambrel::UI {

namespace {

using Auth = App::AppModel::Auth;
using Content = MainWindowViewModel::Content;

// The first match wins, so the order matters: a state that is both loading and signed out gives
// Loading.
Content contentOf(const ModelState& state)
{
    if (state.loadingInitialData)
        return Content::Loading;
    if (std::holds_alternative<Auth::Restoring>(state.auth.value))
        return Content::Restoring;
    if (std::holds_alternative<Auth::SignedOut>(state.auth.value))
        return Content::SignedOut;
    // Must come before the local execution test, so that a Client without a stored mode always
    // gets the choice page.
    if (state.mode.role() == AmbrelProtocol::MacRole::Client && !state.mode.storedMode())
        return Content::ModeChoice;
    if (state.mode.localExecutionAllowed())
        return Content::LocalWorkspace;
    // A joined Client keeps its workspace through an outage: what it shows stays readable.
    return state.remoteHost || ProxyConnectionViewModel::joined(state) ? Content::RemoteWorkspace
                                                                         : Content::ProxyConnection;
}

std::string titleOf(Content content)
{
    switch (content) {
    case Content::Loading:
    case Content::ModeChoice: return "Ambrel";
    default: return {};
    }
}

MainWindowViewModel::Toolbar toolbarOf(const ModelState& state, Content content)
{
    const bool proxy = state.mode.role() == AmbrelProtocol::MacRole::Proxy;
    const bool signedIn = std::holds_alternative<Auth::SignedIn>(state.auth.value);
    // Filled by position: connectClient, pairIPhone, changeExecutionMode, search. All are bools,
    // so reordering the struct's fields would swap buttons without a compile error.
    return MainWindowViewModel::Toolbar{proxy, !proxy, !proxy && signedIn && state.mode.storedMode().has_value(),
        content == Content::LocalWorkspace};
}

MainWindowViewModel::Detail detailOf(const ModelState& state, const MainWindowNavigation& navigation)
{
    MainWindowViewModel::Detail detail;
    if (navigation.selection && !navigation.composingNew) {
        const auto found = std::find_if(state.summaries.begin(), state.summaries.end(),
            [&](const AmbrelProtocol::SessionSummary& summary) { return summary.id == *navigation.selection; });
        // A selected session that is no longer listed falls through to the new-session screen. The
        // selection itself stays, so the chat returns if the session is listed again.
        if (found != state.summaries.end()) {
            detail.chat = *found;
            return detail;
        }
    }
    detail.newSessionKey = navigation.newSessionGroup.value_or("");
    return detail;
}

} // namespace

MainWindowViewModel MainWindowViewModel::make(const ModelState& state, const MainWindowNavigation& navigation)
{
    MainWindowViewModel model;
    model.content = contentOf(state);
    model.title = titleOf(model.content);
    model.toolbar = toolbarOf(state, model.content);
    model.detail = detailOf(state, navigation);
    model.enabled = !state.switchingClientMode;
    // A first connection under way is no outage yet.
    using Connection = AmbrelClient::ConnectionState;
    // Sign-in needs no test here, since contentOf returns before LocalWorkspace while restoring or
    // signed out.
    if (model.content == Content::LocalWorkspace && !state.connection.is<Connection::Connected>()
        && !state.connection.is<Connection::Connecting>())
        model.outage = OutageNotice{"Relay \u00B7 " + connectionStatusText(state.connection),
            "This computer can\u2019t reach the relay service, so your paired devices can\u2019t reach it. Sessions "
            "here keep working, and the connection comes back by itself."};
    // Loading is excluded explicitly because contentOf tests it before sign-in, so a signed-in
    // state can still be loading.
    if (std::holds_alternative<Auth::SignedIn>(state.auth.value) && model.content != Content::Loading)
        model.pairingRequest = PairingRequestBanner::of(state.pendingPairingRequests, state.localDeviceId);
    return model;
}

std::optional<GroupAssignment> MainWindowViewModel::handOff(MainWindowNavigation& navigation,
    const std::string& sessionId)
{
    std::optional<GroupAssignment> assignment;
    // Read before the reset below. With group "g1" pending and session "s7", this gives {g1, s7};
    // a second call with no new group set gives none.
    if (navigation.newSessionGroup)
        assignment = GroupAssignment{*navigation.newSessionGroup, sessionId};
    navigation.newSessionGroup.reset();
    navigation.selection = sessionId;
    navigation.composingNew = false;
    return assignment;
}

bool MainWindowViewModel::showWaiting(
    MainWindowNavigation& navigation, const std::vector<AmbrelProtocol::SessionSummary>& summaries)
{
    auto waits = [](const AmbrelProtocol::SessionSummary& summary) {
        return summary.status == AmbrelProtocol::SessionStatus::Waiting;
    };
    // While composing, a kept selection is not on view and gets no preference. If A and B both
    // wait, listed in that order, with B selected, B stays when shown, but A is chosen when
    // composing.
    if (!navigation.composingNew && navigation.selection) {
        auto shown = std::find_if(summaries.begin(), summaries.end(),
            [&](const AmbrelProtocol::SessionSummary& summary) { return summary.id == *navigation.selection; });
        if (shown != summaries.end() && waits(*shown))
            return true;
    }
    auto waiting = std::find_if(summaries.begin(), summaries.end(), waits);
    if (waiting == summaries.end())
        return false;
    navigation.selection = waiting->id;
    navigation.composingNew = false;
    return true;
}

} // namespace Ambrel::UI
