/*
 * Derives what the sidebar shows from the model state, and applies its controls to the navigation
 * the caller passes in. The functions that move about set composingNew and selection together, so
 * that either a session is selected or a new one is being composed. Starting in a project or from
 * a draft also gives back a landing request for the caller to store. Naming a group likewise only
 * gives a commit, and writing it to the host store is left to the caller.
 */
#include "Ambrel/UIModels/MainWindow/SidebarViewModel.hpp"

#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <variant>

namespace Ambrel::UI {

std::string_view rawValue(SidebarDestination destination)
{
    switch (destination) {
    case SidebarDestination::Projects: return "projects";
    case SidebarDestination::Explore: return "explore";
    case SidebarDestination::Search: return "search";
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

AdaptiveColor connectionDotColor(const AmbrelClient::ConnectionState& connection)
{
    using State = AmbrelClient::ConnectionState;
    if (std::holds_alternative<State::Connected>(connection.value))
        return Palette::success;
    // Waiting counts as still on the way to a connection and shares its color with Connecting; a
    // state that is none of these three falls through to the secondary color.
    if (std::holds_alternative<State::Connecting>(connection.value)
        || std::holds_alternative<State::Waiting>(connection.value))
        return Palette::orange;
    return Palette::secondary;
}

SidebarViewModel SidebarViewModel::make(const ModelState& state, const MainWindowNavigation& navigation)
{
    SidebarViewModel model;
    model.menu = {{"Create Project…", "folder.badge.plus"}, {"New Group…", "folder.badge.plus"}};
    if (state.mode.localExecutionAllowed())
        model.menu.push_back({"Import Sessions from Claude Code…", "square.and.arrow.down"});
    model.homeActive = navigation.composingNew;
    model.showsRemoteTree = state.mode.role() == AmbrelProtocol::MacRole::Proxy;
    if (const auto* signedIn = std::get_if<App::AppModel::Auth::SignedIn>(&state.auth.value))
        model.user = signedIn->user;
    // The display name, else the e-mail, else the app's own name when nobody is signed in.
    model.accountName = model.user ? model.user->displayName.value_or(model.user->email) : "Ambrel";
    model.connectionDot = connectionDotColor(state.connection);
    return model;
}

std::string SidebarViewModel::groupAlertTitle(const std::optional<GroupNaming>& naming)
{
    return naming && naming->groupId ? "Rename Group" : "New Group";
}

std::optional<std::string> SidebarViewModel::listSelection(const MainWindowNavigation& navigation)
{
    return navigation.composingNew ? std::nullopt : navigation.selection;
}

void SidebarViewModel::selectInList(MainWindowNavigation& navigation, std::optional<std::string> session)
{
    // Clearing the list's selection opens the new-session screen, and choosing a row leaves it.
    // Unlike startBlank, this leaves newSessionGroup as it was.
    navigation.composingNew = !session.has_value();
    navigation.selection = std::move(session);
}

void SidebarViewModel::startBlank(MainWindowNavigation& navigation)
{
    // Drops the group an earlier startInProject may have left, which would otherwise still be set
    // for this blank session.
    navigation.newSessionGroup.reset();
    navigation.composingNew = true;
    navigation.selection.reset();
}

LandingRequest SidebarViewModel::startInProject(MainWindowNavigation& navigation, std::string projectId,
    std::optional<std::string> groupId)
{
    // Assigned even when there is no group, so that a start outside any group clears an earlier
    // one.
    navigation.newSessionGroup = std::move(groupId);
    navigation.composingNew = true;
    navigation.selection.reset();
    return LandingRequest::forProject(std::move(projectId));
}

void SidebarViewModel::openSession(MainWindowNavigation& navigation, std::string sessionId)
{
    navigation.selection = std::move(sessionId);
    navigation.composingNew = false;
}

LandingRequest SidebarViewModel::openDraft(MainWindowNavigation& navigation, LandingRequest request)
{
    // A draft opens outside any group, just as a blank session does; the request itself passes
    // through unchanged.
    startBlank(navigation);
    return request;
}

std::optional<GroupNameCommit> SidebarViewModel::commitGroupName(const GroupNaming& naming)
{
    const std::string name(Foundation::UnicodeText::trimmed(naming.name, Foundation::UnicodeText::Spaces::White));
    if (name.empty())
        return std::nullopt;
    GroupNameCommit commit;
    commit.name = name;
    // A rename leaves `added` and `fileSession` unset, so a sessionId in the naming has no effect
    // here.
    if (naming.groupId) {
        commit.renameGroupId = naming.groupId;
        return commit;
    }
    Host::SessionGroup group;
    // Each commit of a new group makes a new id, so two commits of the same name give two separate
    // groups.
    group.id = Foundation::newUUIDText();
    group.name = name;
    commit.added = std::move(group);
    commit.fileSession = naming.sessionId;
    return commit;
}

} // namespace Ambrel::UI
