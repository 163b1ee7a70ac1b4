/*
 * Checks the sheet that shows a project's links with the upstream Proxy as cards, together with
 * its warning, status and error. The model is a snapshot made in one call from the ModelState and
 * an optional error of the sheet's own, so a later change to the state shows only after making it
 * again. The cases therefore start from a working linked state, change one thing in it and compare
 * the new model. A static helper that turns a change of selection into a project to select is
 * checked on its own.
 */
#include "Ambrel/UIModels/SyncViews/ProjectSyncViewModel.hpp"

#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "ProxyStateFixtures.hpp"

#include <gtest/gtest.h>

#include <functional>

using Ambrel::UI::ModelState;
using Ambrel::UI::ProjectSyncViewModel;
using Binding = Ambrel::Sync::Bindings::ProjectSyncBinding;

namespace {

// The defaults fit the pairing in linkedState, so a link made from its id alone gets a card. The
// id is copied, not moved, because the project ID and the path are built from it too.
Binding link(std::string id, std::optional<std::string> transport = std::nullopt, std::string proxy = "proxy-a",
    std::string client = "client")
{
    Binding made;
    made.id = id;
    made.name = "demo";
    made.projectID = "project-" + id;
    made.localPath = "/home/me/" + id;
    made.proxyID = std::move(proxy);
    made.clientID = std::move(client);
    made.transport = std::move(transport);
    return made;
}

// A Client paired with "proxy-a", whose bound workspace the Proxy reports.
ModelState linkedState(std::vector<Binding> bindings)
{
    ModelState state;
    state.localDeviceId = "client";
    state.upstreamProxyPairing = UITest::proxyPairing("pair-a", UITest::proxyDevice("proxy-a"));
    // This host reports a bound workspace, which is why the "bound" case below needs no change to
    // be free of the warning.
    state.remoteHost = UITest::proxyHost({});
    state.sync = Ambrel::UI::SyncState{};
    state.sync->bindings = std::move(bindings);
    return state;
}

} // namespace

TEST(ProjectSyncViewModel, ShowsOnlyThisComputersLinksWithTheUpstreamProxy)
{
    struct Case {
        const char* name;
        std::function<void(ModelState&)> change;
        std::size_t shown;
    };
    // The first case proves that the untouched state shows one card, so a zero in the others comes
    // from their single change.
    const Case cases[] = {
        {"linked", [](ModelState&) {}, 1},
        {"no upstream pairing", [](ModelState& state) { state.upstreamProxyPairing.reset(); }, 0},
        {"no local device id", [](ModelState& state) { state.localDeviceId.reset(); }, 0},
        {"another proxy", [](ModelState& state) { state.sync->bindings = {link("b", {}, "proxy-b")}; }, 0},
        {"another client", [](ModelState& state) { state.sync->bindings = {link("b", {}, "proxy-a", "other")}; }, 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Made anew for each case, so that one change does not carry over to the next.
        ModelState state = linkedState({link("b")});
        testCase.change(state);
        EXPECT_EQ(ProjectSyncViewModel::make(state, std::nullopt).cards.size(), testCase.shown);
    }
}

TEST(ProjectSyncViewModel, HeadingAndSwitchToGitFollowTheTransport)
{
    struct Case {
        std::optional<std::string> transport;
        const char* heading;
        bool switchToGit;
    };
    // Only "git" counts as Git. An absent transport is treated like "file", and both offer the
    // switch.
    const Case cases[] = {
        {"git", "demo \u00b7 Git", false},
        {std::nullopt, "demo \u00b7 File Sync", true},
        {"file", "demo \u00b7 File Sync", true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.transport.value_or("absent"));
        const auto model = ProjectSyncViewModel::make(linkedState({link("b", testCase.transport)}), std::nullopt);
        ASSERT_EQ(model.cards.size(), 1u);
        EXPECT_EQ(model.cards[0].heading, testCase.heading);
        EXPECT_EQ(model.cards[0].showsSwitchToGit, testCase.switchToGit);
    }
}

TEST(ProjectSyncViewModel, PendingSessionsLockTheExclusionsAndBusyLocksTheList)
{
    // Two bindings in one state show that the lock belongs to the card: "b" has sessions waiting
    // and "c" does not.
    Binding pending = link("b");
    pending.pendingSessions = std::vector<std::string>{"a", "b"};
    Binding emptyList = link("c");
    // A list that is present but empty must act like no list, leaving the exclusions open.
    emptyList.pendingSessions = std::vector<std::string>{};
    ModelState state = linkedState({pending, emptyList});
    auto model = ProjectSyncViewModel::make(state, std::nullopt);
    ASSERT_EQ(model.cards.size(), 2u);
    EXPECT_FALSE(model.cards[0].exclusionsEnabled);
    EXPECT_EQ(model.cards[0].pendingSessions, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(model.cards[1].exclusionsEnabled);
    EXPECT_TRUE(model.listEnabled);
    EXPECT_FALSE(model.busy);

    // Both flags are raised together, one on the state itself and one on the synchronizer.
    state.remoteSyncBusy = true;
    state.sync->busy = true;
    model = ProjectSyncViewModel::make(state, std::nullopt);
    EXPECT_FALSE(model.listEnabled);
    EXPECT_TRUE(model.busy);
}

TEST(ProjectSyncViewModel, WorkspaceWarningUnlessTheProxyReportsABoundWorkspace)
{
    struct Case {
        const char* name;
        std::function<void(ModelState&)> change;
        bool warns;
    };
    // The warning goes away only for an explicit true. No host, an absent flag and false give the
    // same result.
    const Case cases[] = {
        {"bound", [](ModelState&) {}, false},
        {"no host", [](ModelState& state) { state.remoteHost.reset(); }, true},
        {"flag absent", [](ModelState& state) { state.remoteHost->executionWorkspaceBound.reset(); }, true},
        {"not bound", [](ModelState& state) { state.remoteHost->executionWorkspaceBound = false; }, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // No bindings at all, so the warning does not depend on there being a card.
        ModelState state = linkedState({});
        testCase.change(state);
        EXPECT_EQ(ProjectSyncViewModel::make(state, std::nullopt).showsWorkspaceWarning, testCase.warns);
    }
}

TEST(ProjectSyncViewModel, TheSheetsOwnErrorHidesTheSynchronizers)
{
    ModelState state = linkedState({});
    EXPECT_EQ(ProjectSyncViewModel::make(state, std::nullopt).error, std::nullopt);
    state.sync->error = "Proxy went away.";
    state.sync->status = "Sync stopped.";
    // The status is passed through next to the error; neither replaces the other.
    auto model = ProjectSyncViewModel::make(state, std::nullopt);
    EXPECT_EQ(model.error, "Proxy went away.");
    EXPECT_EQ(model.status, "Sync stopped.");
    // The synchronizer's error is still in the state here, so this shows which of the two wins.
    model = ProjectSyncViewModel::make(state, std::string("Refused."));
    EXPECT_EQ(model.error, "Refused.");
    // Without a synchronizer the error is simply absent, and the model can still be made.
    state.sync.reset();
    EXPECT_EQ(ProjectSyncViewModel::make(state, std::nullopt).error, std::nullopt);
}

TEST(ProjectSyncViewModel, OnlyAChangeToAProjectIsASelection)
{
    using Selection = std::optional<std::string>;
    // The arguments are the old and the new value. Going from nothing or "o" to "p" selects "p",
    // while staying at "p" or going to nothing gives no selection.
    EXPECT_EQ(ProjectSyncViewModel::newSelection(std::nullopt, "p"), Selection("p"));
    EXPECT_EQ(ProjectSyncViewModel::newSelection("o", "p"), Selection("p"));
    EXPECT_EQ(ProjectSyncViewModel::newSelection("p", "p"), std::nullopt);
    EXPECT_EQ(ProjectSyncViewModel::newSelection("p", std::nullopt), std::nullopt);
}
