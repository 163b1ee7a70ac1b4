/*
 * Checks how the main window is derived from the app's state and the window's own navigation:
 * which page and toolbar show, which chat the detail holds, and whether a pairing request is told.
 * The view model is built anew from both inputs each time, so a test changes an input and builds
 * again. Handing off a new session and showing a waiting one change the navigation in place, and
 * the next build follows it. The last test covers landing requests, which are passed to observers
 * by id.
 */
#include "Ambrel/UIModels/MainWindow/LandingRequest.hpp"
#include "Ambrel/UIModels/MainWindow/MainWindowViewModel.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using Ambrel::App::AppModel;
using Ambrel::Host::ClientExecutionMode;
using Ambrel::Host::ExecutionMode;
using AmbrelProtocol::MacRole;
using Content = MainWindowViewModel::Content;

namespace {

// An id is enough for looking a session up in the list; tests that need a status set it
// themselves.
AmbrelProtocol::SessionSummary summary(std::string id)
{
    AmbrelProtocol::SessionSummary summary;
    summary.id = std::move(id);
    return summary;
}

} // namespace

// The cases follow the order of the decision: loading, then sign-in, then role and mode, then
// whether the proxy's host is known. An earlier condition hides the later ones, so the signed-out
// case shows the sign-in page although a mode is set.
TEST(MainWindowViewModel, ContentAndToolbarFollowTheStateInOrder)
{
    struct Case {
        const char* name;
        bool loading;
        AppModel::Auth auth;
        MacRole role;
        std::optional<ClientExecutionMode> mode;
        bool remoteHost;
        Content content;
        std::string title;
        MainWindowViewModel::Toolbar toolbar;
    };
    const AppModel::Auth::SignedIn user{};
    // A missing mode asks a Client to choose one, while a Proxy goes straight to the local
    // workspace. That page is shared by both roles, but the toolbars differ.
    const Case cases[] = {
        // Loading wins over whatever the sign-in says.
        {"loading", true, {user}, MacRole::Client, ClientExecutionMode::Local, false, Content::Loading, "Ambrel",
            {false, true, true, false}},
        {"restoring", false, {AppModel::Auth::Restoring{}}, MacRole::Client, std::nullopt, false,
            Content::Restoring, "", {false, true, false, false}},
        {"signed out", false, {AppModel::Auth::SignedOut{}}, MacRole::Client, ClientExecutionMode::Local, false,
            Content::SignedOut, "", {false, true, false, false}},
        {"client without mode", false, {user}, MacRole::Client, std::nullopt, false, Content::ModeChoice, "Ambrel",
            {false, true, false, false}},
        {"local", false, {user}, MacRole::Client, ClientExecutionMode::Local, false, Content::LocalWorkspace, "",
            {false, true, true, true}},
        {"proxy role", false, {user}, MacRole::Proxy, std::nullopt, false, Content::LocalWorkspace, "",
            {true, false, false, true}},
        {"through a proxy, not yet known", false, {user}, MacRole::Client, ClientExecutionMode::Proxy, false,
            Content::ProxyConnection, "", {false, true, true, false}},
        {"through a known proxy", false, {user}, MacRole::Client, ClientExecutionMode::Proxy, true,
            Content::RemoteWorkspace, "", {false, true, true, false}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ModelState state;
        state.loadingInitialData = testCase.loading;
        state.auth = testCase.auth;
        state.mode = ExecutionMode(testCase.role, testCase.mode);
        // Left unset in the other cases, since its presence alone turns the proxy connection page
        // into the remote workspace.
        if (testCase.remoteHost)
            state.remoteHost = AmbrelProtocol::HostInfo{};
        const auto model = MainWindowViewModel::make(state, {});
        EXPECT_EQ(model.content, testCase.content);
        EXPECT_EQ(model.title, testCase.title);
        EXPECT_EQ(model.toolbar, testCase.toolbar);
        // None of these states is switching its mode, so the window stays usable on every page,
        // even while loading.
        EXPECT_TRUE(model.enabled);
    }
}

// Whatever page shows, a signed-in window tells of a device that asks to pair.
TEST(MainWindowViewModel, APairingRequestShowsAboveEveryPageOnceSignedIn)
{
    AmbrelClient::Pairing pairing;
    pairing.id = "p-1";
    pairing.macDeviceId = "this-mac";
    pairing.ios.name = "Pixel";
    ModelState state;
    state.loadingInitialData = false;
    // Matches the Mac side of the pairing, so the request is one addressed to this computer.
    state.localDeviceId = "this-mac";
    state.pendingPairingRequests = {pairing};
    state.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Proxy);
    state.auth = AppModel::Auth{AppModel::Auth::SignedOut{}};
    // The request is already pending here, so it is the missing sign-in that holds it back.
    EXPECT_EQ(MainWindowViewModel::make(state, {}).pairingRequest, std::nullopt);
    state.auth = AppModel::Auth{AppModel::Auth::SignedIn{}};
    // The pass without a host has to come first, because the host is not taken away again once
    // set. The two passes cover the proxy connection page and the remote workspace.
    for (const bool remoteHost : {false, true}) {
        if (remoteHost)
            state.remoteHost = AmbrelProtocol::HostInfo{};
        const auto model = MainWindowViewModel::make(state, {});
        ASSERT_TRUE(model.pairingRequest);
        EXPECT_EQ(model.pairingRequest->title, "\u201cPixel\u201d asks to pair with this Mac");
    }
    // The user is still signed in, so the request goes away because the list is empty.
    state.pendingPairingRequests.clear();
    EXPECT_EQ(MainWindowViewModel::make(state, {}).pairingRequest, std::nullopt);
}

TEST(MainWindowViewModel, SwitchingTheModeDisablesTheWindow)
{
    ModelState state;
    state.switchingClientMode = true;
    EXPECT_FALSE(MainWindowViewModel::make(state, {}).enabled);
}

// A chat shows when its session is selected, still listed, and no new session is being composed.
// Otherwise the detail is the new-session screen, keyed by the pending group or by an empty text
// without one.
TEST(MainWindowViewModel, DetailShowsTheChatOfAListedSelectionOnly)
{
    ModelState state;
    state.summaries = {summary("a"), summary("b")};
    struct Case {
        const char* name;
        MainWindowNavigation navigation;
        std::optional<std::string> chat;
        std::string newSessionKey;
    };
    // A navigation holds the selected session, whether a new one is being composed, and the group
    // it will go into. "b" is listed but hidden while composing, and "gone" is not in the list, so
    // neither gives a chat.
    const Case cases[] = {
        {"fresh window", {}, std::nullopt, ""},
        {"selected", {"b", false, std::nullopt}, "b", ""},
        {"selected while composing", {"b", true, "g1"}, std::nullopt, "g1"},
        {"removed session", {"gone", false, std::nullopt}, std::nullopt, ""},
        {"removed session with a group", {"gone", false, "g2"}, std::nullopt, "g2"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto detail = MainWindowViewModel::make(state, testCase.navigation).detail;
        // Reduces the chat to its id, so that a missing chat and a wrong one are both caught by
        // one comparison.
        EXPECT_EQ(detail.chat ? std::optional(detail.chat->id) : std::nullopt, testCase.chat);
        EXPECT_EQ(detail.newSessionKey, testCase.newSessionKey);
    }
}

// The hand-off returns the group assignment to be made, if any, and changes the navigation it is
// given: the new session is selected, composing ends and the group is cleared, so it is not used
// for a later session.
TEST(MainWindowViewModel, HandOffFilesIntoThePendingGroupOnlyAndSelects)
{
    MainWindowNavigation grouped{std::nullopt, true, "g1"};
    EXPECT_EQ(MainWindowViewModel::handOff(grouped, "s1"), (GroupAssignment{"g1", "s1"}));
    EXPECT_EQ(grouped, (MainWindowNavigation{"s1", false, std::nullopt}));

    // The earlier selection is replaced, and without a pending group there is nothing to assign.
    MainWindowNavigation plain{"old", true, std::nullopt};
    EXPECT_EQ(MainWindowViewModel::handOff(plain, "s2"), std::nullopt);
    EXPECT_EQ(plain, (MainWindowNavigation{"s2", false, std::nullopt}));

    // Until the new session is listed the new-session screen stays.
    ModelState state;
    state.summaries = {summary("a")};
    EXPECT_FALSE(MainWindowViewModel::make(state, plain).detail.chat);
    state.summaries.push_back(summary("s2"));
    // The navigation has not changed since the hand-off; the chat appears because the session is
    // now in the list.
    EXPECT_EQ(MainWindowViewModel::make(state, plain).detail.chat->id, "s2");
}

// The result tells whether a waiting session is shown, and the navigation is changed to show it.
TEST(MainWindowViewModel, ShowingTheWaitingSessionKeepsAShownOneThatWaitsElseTakesTheFirst)
{
    using AmbrelProtocol::SessionStatus;
    auto with = [](std::string id, SessionStatus status) {
        auto listed = summary(std::move(id));
        listed.status = status;
        return listed;
    };
    // Two sessions wait, so taking the first ("w1") can be told from keeping the one already shown
    // ("w2").
    const std::vector<AmbrelProtocol::SessionSummary> summaries
        = {with("idle", SessionStatus::Idle), with("w1", SessionStatus::Waiting), with("w2", SessionStatus::Waiting)};
    struct Case {
        const char* name;
        std::vector<AmbrelProtocol::SessionSummary> summaries;
        MainWindowNavigation navigation;
        bool shows;
        MainWindowNavigation expected;
    };
    // While composing, the selected "w2" is not on screen, so it does not count as shown and "w1"
    // is taken; the group stays. When none waits, the navigation is left as it was, composing
    // included.
    const Case cases[] = {
        {"landing page", summaries, {}, true, {"w1", false, std::nullopt}},
        {"another session shown", summaries, {"idle", false, std::nullopt}, true, {"w1", false, std::nullopt}},
        {"a waiting one shown", summaries, {"w2", false, std::nullopt}, true, {"w2", false, std::nullopt}},
        {"composing in a group", summaries, {"w2", true, "g1"}, true, {"w1", false, "g1"}},
        {"none waits", {with("idle", SessionStatus::Running)}, {std::nullopt, true, "g1"}, false,
            {std::nullopt, true, "g1"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The cases are const and the call changes its argument, so each works on a copy.
        MainWindowNavigation navigation = testCase.navigation;
        EXPECT_EQ(MainWindowViewModel::showWaiting(navigation, testCase.summaries), testCase.shows);
        EXPECT_EQ(navigation, testCase.expected);
    }
}

// Requests are told apart by id rather than by what they ask for, so asking for the same project
// twice still reaches the observers.
TEST(LandingRequests, AlikeRequestsStillNotifyAndClearingNotifiesOnce)
{
    LandingRequests requests;
    int heard = 0;
    const auto token = requests.observe([&] { ++heard; });
    const auto first = LandingRequest::forProject("p");
    requests.set(first);
    requests.set(first);
    const auto second = LandingRequest::forProject("p");
    EXPECT_NE(first.id, second.id);
    requests.set(second);
    requests.set(std::nullopt);
    requests.set(std::nullopt);
    // Of the five calls, three are heard: the first request, the second with its new id, and the
    // first clearing. Setting the same request again and clearing an empty one change nothing.
    EXPECT_EQ(heard, 3);
    requests.forget(token);
    // The observer has been removed, so this new request leaves the count at 3.
    requests.set(LandingRequest::forPrompt("x"));
    EXPECT_EQ(heard, 3);
}
