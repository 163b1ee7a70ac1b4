#pragma once

#include "Ambrel/UIModels/Kit/OutageNotice.hpp"
#include "Ambrel/UIModels/MenuBar/PairingRequestNotice.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// The main window's own view state: the session shown, whether the new-session screen shows
// instead, and the group the next new session joins.
struct MainWindowNavigation {
    std::optional<std::string> selection;
    bool composingNew = true;
    std::optional<std::string> newSessionGroup;
    bool operator==(const MainWindowNavigation&) const = default;
};

// A session to be filed under a group through the host store.
struct GroupAssignment {
    std::string groupId;
    std::string sessionId;
    bool operator==(const GroupAssignment&) const = default;
};

// What fills the main window, its toolbar and the detail area of the local workspace.
struct MainWindowViewModel {
    enum class Content { Loading, Restoring, SignedOut, ModeChoice, LocalWorkspace, ProxyConnection, RemoteWorkspace };

    struct Toolbar {
        bool connectClient = false;
        bool pairIPhone = false;
        bool changeExecutionMode = false;
        // The sidebar's search, while the local workspace shows.
        bool search = false;
        bool operator==(const Toolbar&) const = default;
    };

    // The chat of a listed session, else the new-session screen keyed by its target group.
    struct Detail {
        std::optional<AmbrelProtocol::SessionSummary> chat;
        std::string newSessionKey;
        bool operator==(const Detail&) const = default;
    };

    Content content = Content::Loading;
    // Empty where the window keeps its plain title.
    std::string title;
    Toolbar toolbar;
    Detail detail;
    // Nothing can be used while the execution mode switches.
    bool enabled = true;
    // Signed in on this computer's own workspace while the service is out of reach.
    std::optional<OutageNotice> outage;
    // Signed in, above every page, while a device asks to pair with this Mac.
    std::optional<PairingRequestBanner> pairingRequest;
    bool operator==(const MainWindowViewModel&) const = default;

    static MainWindowViewModel make(const ModelState& state, const MainWindowNavigation& navigation);

    // A session was created from the new-session screen: it joins the pending group, which is
    // cleared, and becomes the selection. Gives the filing to make, if any.
    static std::optional<GroupAssignment> handOff(MainWindowNavigation& navigation, const std::string& sessionId);

    // Selects the session that waits for the user: the shown one when it waits, else the first
    // listed that does. False, and nothing changed, when none waits.
    static bool showWaiting(
        MainWindowNavigation& navigation, const std::vector<AmbrelProtocol::SessionSummary>& summaries);
};

} // namespace Ambrel::UI
