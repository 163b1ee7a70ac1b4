/*
 * Checks which project the features sheet opens on, given the model state, the main window's
 * navigation and the draft project of the new-session screen. The view model is built from state
 * and navigation, then asked with the draft id as its fallback.
 */
#include "Ambrel/UIModels/Workspace/RemoteWorkspaceViewModel.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;

TEST(RemoteWorkspaceViewModel, TheFeaturesSheetOpensOnTheProjectOfWhatTheDetailShows)
{
    ModelState state;
    state.remoteHost = AmbrelProtocol::HostInfo{};
    AmbrelProtocol::SessionSummary listed;
    listed.id = "s-1";
    listed.projectId = "p-9";
    state.summaries = {listed};
    struct Case {
        const char* name;
        bool connected;
        MainWindowNavigation navigation;
        std::optional<std::string> expected;
    };
    // A navigation holds the selected session, the new-session flag and the group. Only a session
    // found in the summaries yields its own project: "s-1" gives "p-9", while the unlisted "s-2"
    // gives the draft.
    const Case cases[] = {
        {"a new session", true, {std::nullopt, true, std::nullopt}, "p-draft"},
        {"a new session in a group", true, {std::nullopt, true, "g-1"}, "p-draft"},
        {"a listed session's chat", true, {"s-1", false, std::nullopt}, "p-9"},
        // The new-session screen stays until the Proxy lists the session it created.
        {"a created session not listed yet", true, {"s-2", false, std::nullopt}, "p-draft"},
        {"no Proxy", false, {"s-1", false, std::nullopt}, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case works on a copy, so dropping the remote host for one cannot affect another.
        ModelState shown = state;
        if (!testCase.connected)
            shown.remoteHost.reset();
        const auto model = RemoteWorkspaceViewModel::make(shown, testCase.navigation);
        EXPECT_EQ(model.featuresProject("p-draft"), testCase.expected);
    }
}
