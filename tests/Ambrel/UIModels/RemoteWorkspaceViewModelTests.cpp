/*
 * Checks two values that RemoteWorkspaceViewModel::make derives from a ModelState and a
 * navigation: the project the features sheet opens on, and the window title. Each test walks a
 * table and starts every row from a fresh state, a copy of a shared one or a new fixture, then
 * strips the records the row calls absent. What one row removes is therefore still there for the
 * next.
 */
#include "Ambrel/UIModels/Workspace/RemoteWorkspaceViewModel.hpp"

#include "ProxyStateFixtures.hpp"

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
        ModelState shown = state;
        if (!testCase.connected)
            shown.remoteHost.reset();
        const auto model = RemoteWorkspaceViewModel::make(shown, testCase.navigation);
        // The argument is the draft's project, given back when no listed session decides. Session
        // s-1 is listed and yields its own p-9, s-2 is not and yields p-draft, and without a host
        // record even s-1 yields nothing.
        EXPECT_EQ(model.featuresProject("p-draft"), testCase.expected);
    }
}

// Without the relay nothing is known of the Proxy: the title names the relay's outage, as the
// banner does, rather than a Proxy that is only out of reach.
TEST(RemoteWorkspaceViewModel, TheTitleTellsARelayOutageFromAProxyThatIsNotConnected)
{
    using Relay = AmbrelClient::ConnectionState;
    struct Case {
        const char* name;
        Relay relay;
        bool remoteHost;
        bool joined;
        std::string title;
    };
    const Relay online{Relay::Connected{}};
    const Case cases[] = {
        {"the Proxy's record", online, true, true, "Ambrel \u00B7 Studio"},
        {"a joined Proxy offline", online, false, true, "Ambrel \u00B7 Proxy Not Connected"},
        {"the relay retrying", Relay{Relay::Waiting{5}}, false, true, "Ambrel \u00B7 Relay \u00B7 Reconnecting (5s)"},
        {"the relay down", Relay{Relay::Disconnected{}}, false, true, "Ambrel \u00B7 Relay \u00B7 Offline"},
        {"no Proxy joined yet, the relay down", Relay{Relay::Disconnected{}}, false, false,
            "Ambrel \u00B7 Proxy Not Connected"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A row can only remove the host record and the pairing, so where both are present they,
        // and the name Studio, come from the fixture.
        ModelState state = UITest::connectedState();
        state.connection = row.relay;
        if (!row.remoteHost)
            state.remoteHost.reset();
        if (!row.joined)
            state.upstreamProxyPairing.reset();
        // Without a host record the pairing matters: with one, a relay that is down or waiting is
        // named, Waiting{5} as "(5s)"; without one, the title leaves the relay out.
        EXPECT_EQ(RemoteWorkspaceViewModel::make(state, {}).title, row.title);
    }
}
