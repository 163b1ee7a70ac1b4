#pragma once

#include "Ambrel/Host/SessionGroup.hpp"
#include "Ambrel/UIModels/Kit/Palette.hpp"
#include "Ambrel/UIModels/MainWindow/LandingRequest.hpp"
#include "Ambrel/UIModels/MainWindow/MainWindowViewModel.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "AmbrelClient/Service/User.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::UI {

// The page of the sidebar's library.
enum class SidebarDestination { Projects, Explore, Search };

std::string_view rawValue(SidebarDestination destination);

// A request to name a group: a new one (no `groupId`), into which `sessionId` may go, or a
// rename of `groupId`.
struct GroupNaming {
    std::optional<std::string> groupId;
    std::optional<std::string> sessionId;
    std::string name;
    bool operator==(const GroupNaming&) const = default;
};

// What naming a group writes to the host store.
struct GroupNameCommit {
    // A new group, filed with `fileSession` when set; else a rename of `renameGroupId`.
    std::optional<Host::SessionGroup> added;
    std::optional<std::string> fileSession;
    std::optional<std::string> renameGroupId;
    std::string name;
    bool operator==(const GroupNameCommit&) const = default;
};

// The sidebar's texts and the rules of its controls.
struct SidebarViewModel {
    struct MenuItem {
        std::string title;
        std::string symbol;
        bool operator==(const MenuItem&) const = default;
    };

    std::vector<MenuItem> menu;
    // Home is the active row while the new-session screen shows.
    bool homeActive = false;
    // The Proxy's remote sessions follow the folders.
    bool showsRemoteTree = false;
    std::optional<AmbrelClient::User> user;
    std::string accountName;
    AdaptiveColor connectionDot;
    bool operator==(const SidebarViewModel&) const = default;

    static SidebarViewModel make(const ModelState& state, const MainWindowNavigation& navigation);

    static std::string groupAlertTitle(const std::optional<GroupNaming>& naming);

    // The list's selection: none while composing.
    static std::optional<std::string> listSelection(const MainWindowNavigation& navigation);
    static void selectInList(MainWindowNavigation& navigation, std::optional<std::string> session);

    // "New Session" and "Home": the pending landing request stays.
    static void startBlank(MainWindowNavigation& navigation);
    // Gives the landing request to store.
    static LandingRequest startInProject(MainWindowNavigation& navigation, std::string projectId,
        std::optional<std::string> groupId);
    static void openSession(MainWindowNavigation& navigation, std::string sessionId);
    // Gives the request back, to be stored.
    static LandingRequest openDraft(MainWindowNavigation& navigation, LandingRequest request);

    // The name trimmed; none when it is blank.
    static std::optional<GroupNameCommit> commitGroupName(const GroupNaming& naming);
};

AdaptiveColor connectionDotColor(const AmbrelClient::ConnectionState& connection);

} // namespace Ambrel::UI
