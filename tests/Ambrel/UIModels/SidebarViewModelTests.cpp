/*
 * Checks the view models behind the sidebar: its navigation, group naming, footer and menu, the
 * session rows, and the strip of paired devices. The navigation tests pass one
 * MainWindowNavigation through a chain of actions, so each expectation builds on the step before
 * it. The others fill a ModelState or a SessionSummary and compare what the make functions return.
 * Connection, mode, pairing and bindings all come from that state, and throughProxy supplies the
 * one where they fit together.
 */
#include "Ambrel/UIModels/MainWindow/PairedDevicesStripViewModel.hpp"
#include "Ambrel/UIModels/MainWindow/SessionRowViewModel.hpp"
#include "Ambrel/UIModels/MainWindow/SidebarViewModel.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using Ambrel::App::AppModel;
using Ambrel::Host::ClientExecutionMode;
using Ambrel::Host::ExecutionMode;
using AmbrelClient::ConnectionState;
using AmbrelClient::Device;
using AmbrelClient::DeviceKind;
using AmbrelProtocol::MacRole;

namespace {

Device device(std::string id, DeviceKind kind, std::optional<std::string> model, bool online)
{
    Device device;
    // The id is copied, not moved, because the name below is built from it: "c" gives "Device c".
    device.id = id;
    device.kind = kind;
    device.name = "Device " + id;
    device.model = std::move(model);
    device.online = online;
    return device;
}

// A Client working through the Proxy "proxy-1" as the device "me", bound to the Proxy
// project "p-bound".
ModelState throughProxy()
{
    ModelState state;
    state.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Proxy);
    state.localDeviceId = "me";
    AmbrelClient::Pairing pairing;
    pairing.macDeviceId = "proxy-1";
    pairing.iosDeviceId = "me";
    state.upstreamProxyPairing = pairing;
    Ambrel::Sync::Bindings::ProjectSyncBinding binding;
    // The binding repeats the ids of the pairing and of the local device. All of them have to
    // agree for it to count as this Client's own, so a change to one needs the same change in the
    // others.
    binding.proxyID = "proxy-1";
    binding.clientID = "me";
    binding.projectID = "workspace";
    binding.localPath = "/home/u/work";
    binding.name = "work";
    state.sync = SyncState{};
    state.sync->bindings = {binding};
    return state;
}

} // namespace

TEST(SidebarViewModel, ListSelectionAndActionsMoveTheNavigation)
{
    // The second value is set while a new session is being composed. The list then shows no
    // selection, even though "s1" is still remembered.
    MainWindowNavigation composing{"s1", true, std::nullopt};
    EXPECT_EQ(SidebarViewModel::listSelection(composing), std::nullopt);
    EXPECT_EQ(SidebarViewModel::listSelection({"s1", false, std::nullopt}), "s1");

    MainWindowNavigation navigation{"s1", false, "g"};
    // Clearing the selection in the list starts composing, and picking a session ends it. Both
    // leave the third value, "g", as it was.
    SidebarViewModel::selectInList(navigation, std::nullopt);
    EXPECT_EQ(navigation, (MainWindowNavigation{std::nullopt, true, "g"}));
    SidebarViewModel::selectInList(navigation, "s2");
    EXPECT_EQ(navigation, (MainWindowNavigation{"s2", false, "g"}));

    // "New Session" and Home leave the pending landing request alone: they make none.
    SidebarViewModel::startBlank(navigation);
    EXPECT_EQ(navigation, (MainWindowNavigation{std::nullopt, true, std::nullopt}));

    // The call does two things: it moves the navigation to composing with "g2" as the third value,
    // and it returns a request for the caller to hand on. That request names the project but has
    // no prompt.
    const auto request = SidebarViewModel::startInProject(navigation, "p", "g2");
    EXPECT_EQ(navigation, (MainWindowNavigation{std::nullopt, true, "g2"}));
    EXPECT_EQ(request.projectID, "p");
    EXPECT_EQ(request.prompt, std::nullopt);

    // Opening a session keeps "g2", while opening the draft afterwards clears it.
    SidebarViewModel::openSession(navigation, "s3");
    EXPECT_EQ(navigation, (MainWindowNavigation{"s3", false, "g2"}));
    const auto draft = LandingRequest::forPrompt("Explain a concept: ");
    EXPECT_EQ(SidebarViewModel::openDraft(navigation, draft), draft);
    EXPECT_EQ(navigation, (MainWindowNavigation{std::nullopt, true, std::nullopt}));
}

TEST(SidebarViewModel, GroupNamesAreTrimmedAndBlankOnesCommitNothing)
{
    // Without a group id the commit adds a group; with one it renames that group. The session "s1"
    // is passed through so that it can be filed in the new group.
    const auto added = SidebarViewModel::commitGroupName({std::nullopt, "s1", "  Alpha \n"});
    // Both the commit and its added group are checked before the lines below read through them.
    ASSERT_TRUE(added && added->added);
    EXPECT_EQ(added->added->name, "Alpha");
    EXPECT_TRUE(Foundation::isUUIDText(added->added->id));
    // A text equal to its own case folding has no capitals, so this requires the new id to be in
    // lower case.
    EXPECT_EQ(added->added->id, Foundation::UnicodeText::caseFolded(added->added->id));
    EXPECT_EQ(added->added->projectId, std::nullopt);
    EXPECT_EQ(added->fileSession, "s1");

    const auto renamed = SidebarViewModel::commitGroupName({"g", std::nullopt, " Beta"});
    // A rename leaves the first two fields empty, so a caller can tell it from an added group.
    EXPECT_EQ(renamed, (GroupNameCommit{std::nullopt, std::nullopt, "g", "Beta"}));

    // A name that is blank after trimming gives no commit at all, not a commit with an empty name.
    EXPECT_EQ(SidebarViewModel::commitGroupName({std::nullopt, std::nullopt, "  \t "}), std::nullopt);
    EXPECT_EQ(SidebarViewModel::groupAlertTitle(std::nullopt), "New Group");
    EXPECT_EQ(SidebarViewModel::groupAlertTitle(GroupNaming{"g", std::nullopt, ""}), "Rename Group");
}

TEST(SidebarViewModel, FooterNamesTheUserAndColoursTheConnection)
{
    struct Case {
        const char* name;
        AppModel::Auth auth;
        ConnectionState connection;
        std::string accountName;
        AdaptiveColor dot;
    };
    AmbrelClient::User named;
    named.email = "a@example.com";
    named.displayName = "Ada";
    AmbrelClient::User unnamed;
    unnamed.email = "b@example.com";
    AmbrelClient::User emptyName = unnamed;
    emptyName.displayName = "";
    // The name falls back in steps: the display name, then the email, then "Ambrel" when signed
    // out. Only a missing display name leads to the email; an empty one is shown empty. Connecting
    // and waiting share a colour, as do stopped and disconnected.
    const Case cases[] = {
        {"named", {AppModel::Auth::SignedIn{named}}, {ConnectionState::Connected{}}, "Ada", Palette::success},
        {"by email", {AppModel::Auth::SignedIn{unnamed}}, {ConnectionState::Connecting{}}, "b@example.com",
            Palette::orange},
        {"empty name", {AppModel::Auth::SignedIn{emptyName}}, {ConnectionState::Waiting{5}}, "", Palette::orange},
        {"signed out", {AppModel::Auth::SignedOut{}}, {ConnectionState::Stopped{"replaced"}}, "Ambrel",
            Palette::secondary},
        {"offline", {AppModel::Auth::SignedOut{}}, {ConnectionState::Disconnected{}}, "Ambrel", Palette::secondary},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ModelState state;
        state.auth = testCase.auth;
        state.connection = testCase.connection;
        const auto model = SidebarViewModel::make(state, {});
        EXPECT_EQ(model.accountName, testCase.accountName);
        EXPECT_EQ(model.connectionDot, testCase.dot);
    }
}

TEST(SidebarViewModel, ImportIsOfferedOnlyWhereAgentsRunHere)
{
    ModelState state;
    state.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Proxy);
    auto model = SidebarViewModel::make(state, {});
    // The size is asserted first because indexing past the end of a vector is undefined, and a
    // failed EXPECT would carry on to that line.
    ASSERT_EQ(model.menu.size(), 2u);
    EXPECT_EQ(model.menu[1].title, "New Group…");
    EXPECT_FALSE(model.showsRemoteTree);
    // On a Proxy the agents run on this Mac, so the import entry is added after the other two and
    // the remote tree shows.
    state.mode = ExecutionMode(MacRole::Proxy, std::nullopt);
    model = SidebarViewModel::make(state, {});
    ASSERT_EQ(model.menu.size(), 3u);
    EXPECT_EQ(model.menu[2].title, "Import Sessions from Claude Code…");
    EXPECT_TRUE(model.showsRemoteTree);
}

TEST(SessionRowViewModel, FolderBadgeFollowsTheModeAndTheBindings)
{
    struct Case {
        const char* name;
        bool throughProxy;
        std::string projectId;
        bool badge;
    };
    // Neither chat row has a badge. Through a Proxy the workspace needs a binding to get one,
    // while "p-other" has no binding and gets its badge all the same.
    const Case cases[] = {
        {"local workspace", false, "workspace", true},
        {"local chat", false, "chat", false},
        {"local project", false, "p1", true},
        {"bound workspace", true, "workspace", true},
        {"unbound chat", true, "chat", false},
        {"unbound proxy project", true, "p-other", true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ModelState state = testCase.throughProxy ? throughProxy() : ModelState{};
        // The state from throughProxy already has its mode; only the plain state needs one set
        // here.
        if (!testCase.throughProxy)
            state.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Local);
        AmbrelProtocol::SessionSummary summary;
        summary.projectId = testCase.projectId;
        summary.projectName = "Workspace";
        const auto row = SessionRowViewModel::make(summary, state, Foundation::Date{1000});
        EXPECT_EQ(row.folderBadge.has_value(), testCase.badge);
        // The text is compared only when there is a badge, since reading an empty optional is
        // undefined.
        if (row.folderBadge) {
            EXPECT_EQ(*row.folderBadge, "Project folder · Workspace");
        }
    }

    // Without its pairing the binding is not this Client's: the workspace loses its badge.
    ModelState unpaired = throughProxy();
    // Everything else in the state still matches, so the missing pairing alone must account for
    // the result.
    unpaired.upstreamProxyPairing.reset();
    AmbrelProtocol::SessionSummary workspace;
    workspace.projectId = "workspace";
    EXPECT_FALSE(SessionRowViewModel::make(workspace, unpaired, {}).folderBadge);
}

TEST(SessionRowViewModel, TooltipAndMarkOfEachStatus)
{
    AmbrelProtocol::SessionSummary summary;
    summary.projectName = "Workspace";
    summary.updatedAt = Foundation::Date{1000};
    summary.status = AmbrelProtocol::SessionStatus::Waiting;
    // The last argument is the current time. It is 10 seconds after the update at 1000, which
    // still reads "Just now".
    const auto row = SessionRowViewModel::make(summary, ModelState{}, Foundation::Date{1010});
    EXPECT_EQ(row.tooltip, "Workspace · Just now");
    EXPECT_EQ(row.mark, (StatusMarkLook{StatusMarkLook::Shape::Dot, Palette::amber, 1, "Waiting for you"}));

    using AmbrelProtocol::SessionStatus;
    EXPECT_EQ(StatusMarkLook::make(SessionStatus::Running).shape, StatusMarkLook::Shape::Breathing);
    EXPECT_EQ(StatusMarkLook::make(SessionStatus::Running).tooltip, "Working");
    EXPECT_EQ(StatusMarkLook::make(SessionStatus::Error).color, Palette::danger);
    // These three statuses share a shape, so the tooltip is what tells Paused from the others.
    for (const auto status : {SessionStatus::Idle, SessionStatus::Done, SessionStatus::Paused})
        EXPECT_EQ(StatusMarkLook::make(status).shape, StatusMarkLook::Shape::Ring);
    EXPECT_EQ(StatusMarkLook::make(SessionStatus::Paused).tooltip, "Paused");
}

TEST(SessionRowViewModel, SaysTheAdapterInstallationOfARunningLocalSession)
{
    using AmbrelProtocol::SessionStatus;
    using Kind = Ambrel::Agents::AgentStatus::Kind;
    struct Case {
        const char* name;
        SessionStatus status;
        const char* installingAgent;
        bool throughProxy;
        const char* tooltip;
    };
    // The first row meets every condition for the installation text. Each row after it breaks one:
    // the adapter belongs to another agent, the session is not running, or the work goes through a
    // Proxy. The tooltip then falls back to that of the status.
    const Case cases[] = {
        {"installing", SessionStatus::Running, "claude", false, "Installing the adapter for Claude Code\u2026"},
        {"another agent installing", SessionStatus::Running, "codex", false, "Working"},
        {"not running", SessionStatus::Idle, "claude", false, "Idle"},
        {"through a Proxy", SessionStatus::Running, "claude", true, "Working"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelState state = c.throughProxy ? throughProxy() : ModelState{};
        // This line has to come before the next one. When the installing agent is "claude" too,
        // the second write replaces Ready; the other way round, the installation would be lost and
        // the first row would fail.
        state.agents.statuses["claude"].state.kind = Kind::Ready;
        state.agents.statuses[c.installingAgent].state.kind = Kind::InstallingAdapter;
        AmbrelProtocol::SessionSummary summary;
        summary.agentId = "claude";
        summary.agentName = "Claude Code";
        summary.status = c.status;
        const auto row = SessionRowViewModel::make(summary, state, {});
        EXPECT_EQ(row.mark.tooltip, c.tooltip);
        // Only the tooltip changes during an installation. The mark keeps the shape of the
        // session's status.
        EXPECT_EQ(row.mark.shape, StatusMarkLook::make(c.status).shape);
    }
}

TEST(PairedDevicesStripViewModel, ProxyOmitsItselfAndWatchesClientSortsItsPeers)
{
    ModelState proxy;
    proxy.mode = ExecutionMode(MacRole::Proxy, std::nullopt);
    proxy.localDeviceId = "b";
    // This Mac is "b", so its own entry is left out and two of the three devices remain. The iPad
    // is online and the Mac "a" is not, which covers both forms of the text.
    proxy.devices = {device("c", DeviceKind::IOS, "iPad Air", true), device("b", DeviceKind::Mac, std::nullopt, true),
        device("a", DeviceKind::Mac, std::nullopt, false)};
    proxy.phoneWatches = {{"c", "Watch"}};
    auto strip = PairedDevicesStripViewModel::make(proxy);
    ASSERT_EQ(strip.entries.size(), 2u);
    // The state has a watch for "c", yet the entry has none: a Proxy does not show the watches of
    // its phones.
    EXPECT_EQ(strip.entries[0], (PairedDevicesStripViewModel::Entry{"c", "ipad", "Device c", true, std::nullopt}));
    EXPECT_EQ(strip.entries[1],
        (PairedDevicesStripViewModel::Entry{"a", "laptopcomputer", "Device a (offline)", false, std::nullopt}));

    ModelState client;
    // A Client's strip is built from its active pairings. They are given as "z", "m" and come out
    // as "m", "z", so the order of the input is not kept.
    client.activePairings = {device("z", DeviceKind::IOS, "ipadOS", false), device("m", DeviceKind::IOS, std::nullopt, true)};
    client.activePairings[0].name = "Pixel";
    client.phoneWatches = {{"z", "Wrist"}};
    strip = PairedDevicesStripViewModel::make(client);
    ASSERT_EQ(strip.entries.size(), 2u);
    EXPECT_EQ(strip.entries[0], (PairedDevicesStripViewModel::Entry{"m", "iphone", "Device m", true, std::nullopt}));
    // The model "ipadOS" gets the phone icon, unlike "iPad Air" above, and so does a device
    // without a model. The watch is found by the device id "z", and the offline note is added to
    // the name "Pixel".
    EXPECT_EQ(strip.entries[1], (PairedDevicesStripViewModel::Entry{"z", "iphone", "Pixel (offline)", false, "Wrist"}));

    // With no devices at all the strip still has the connection to report, and a wait of 5 seconds
    // appears in its text.
    ModelState alone;
    alone.connection = {ConnectionState::Waiting{5}};
    strip = PairedDevicesStripViewModel::make(alone);
    EXPECT_TRUE(strip.entries.empty());
    EXPECT_EQ(strip.connectionText, "Reconnecting (5s)");
}
