/*
 * Checks how StatusPanelViewModel::make turns a ModelState into the texts, rows and dots of the
 * status panel. Most tests build a signed-in state, change just the fields they are about, call
 * make and compare the returned model. The model is a result of the state at that call, so a test
 * that changes the state calls make again. The dots of single session statuses are checked
 * directly through sessionDot.
 */
#include "Ambrel/UIModels/MenuBar/StatusPanelViewModel.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using AmbrelClient::ConnectionState;
using AmbrelProtocol::MacRole;
using AmbrelProtocol::SessionStatus;
using Auth = Ambrel::App::AppModel::Auth;

namespace {

// Leaves the client's execution mode empty, so a test that depends on where agents run must
// replace state.mode after calling this.
ModelState signedInState(MacRole role)
{
    ModelState state;
    state.mode = Ambrel::Host::ExecutionMode(role, std::nullopt);
    state.auth.value = Auth::SignedIn{};
    return state;
}

std::vector<AmbrelClient::Device> devices(int count)
{
    // Creates count default devices at once and then numbers them, so the ids are distinct: 3
    // gives device-0 to device-2. The count must not be negative, because it becomes the vector's
    // size.
    std::vector<AmbrelClient::Device> list(count);
    for (int index = 0; index < count; ++index)
        list[index].id = "device-" + std::to_string(index);
    return list;
}

// The limits are default-constructed entries; just their number matters to the tests here, with 0
// standing for a plan that has nothing to show.
AmbrelProtocol::PlanUsage plan(std::string agentId, int limits)
{
    AmbrelProtocol::PlanUsage usage;
    usage.agentId = std::move(agentId);
    usage.limits.resize(limits);
    return usage;
}

} // namespace

TEST(StatusPanelViewModel, TheMiddleSectionFollowsTheSignIn)
{
    // The state is filled once with one pairing request, two sessions and a plan that has a limit,
    // and the loop changes nothing but auth. Any difference between the three models therefore
    // comes from the sign-in. Neither permission is set here, so the hint expected when signed in
    // relies on at least one of them being ungranted by default.
    ModelState state = signedInState(MacRole::Proxy);
    state.pendingPairingRequests.resize(1);
    state.summaries.resize(2);
    state.usage.plans = {plan("claude", 1)};
    for (const auto& [auth, section] : {std::pair{Auth{Auth::Restoring{}}, StatusPanelViewModel::Section::Restoring},
             std::pair{Auth{Auth::SignedOut{}}, StatusPanelViewModel::Section::SignedOut},
             std::pair{Auth{Auth::SignedIn{}}, StatusPanelViewModel::Section::SignedIn}}) {
        state.auth = auth;
        const auto model = StatusPanelViewModel::make(state);
        EXPECT_EQ(model.section, section);
        const bool signedIn = section == StatusPanelViewModel::Section::SignedIn;
        // Nothing of the signed-in sections leaks into the others, the hint included.
        EXPECT_EQ(model.requests.size(), signedIn ? 1u : 0u);
        EXPECT_EQ(model.sessions.size(), signedIn ? 2u : 0u);
        EXPECT_EQ(model.usage.has_value(), signedIn);
        EXPECT_EQ(model.permissionHint.has_value(), signedIn);
        // No device is paired in this state, yet the signed-in text is not empty: a count of zero
        // has a sentence of its own.
        EXPECT_EQ(model.deviceCountText.empty(), !signedIn);
        // The title comes from the role, so it stays the same while restoring and signed out.
        EXPECT_EQ(model.title, "Ambrel Proxy");
    }
}

TEST(StatusPanelViewModel, DeviceCountByRole)
{
    struct Case {
        MacRole role;
        int count;
        const char* text;
    };
    // The role picks the noun and zero gets its own sentence. Other counts are put before an
    // unchanged plural, so 1 gives "1 phones paired".
    for (const Case& testCase : {Case{MacRole::Client, 0, "No phones paired yet"},
             Case{MacRole::Proxy, 0, "No Client Macs paired yet"}, Case{MacRole::Client, 1, "1 phones paired"},
             Case{MacRole::Client, 3, "3 phones paired"}, Case{MacRole::Proxy, 3, "3 Client Macs paired"}}) {
        SCOPED_TRACE(testCase.text);
        ModelState state = signedInState(testCase.role);
        state.activePairings = devices(testCase.count);
        EXPECT_EQ(StatusPanelViewModel::make(state).deviceCountText, testCase.text);
    }
}

TEST(StatusPanelViewModel, ShowsTheFirstSixSessions)
{
    ModelState state = signedInState(MacRole::Client);
    // Eight sessions are two more than the panel shows. Only s0 is running, so the first and last
    // visible rows must get different dots.
    for (int index = 0; index < 8; ++index) {
        AmbrelProtocol::SessionSummary summary;
        summary.id = "s" + std::to_string(index);
        summary.title = "Title " + std::to_string(index);
        summary.projectName = "web";
        summary.agentName = "Claude Code";
        summary.status = index == 0 ? SessionStatus::Running : SessionStatus::Idle;
        state.summaries.push_back(summary);
    }
    const auto model = StatusPanelViewModel::make(state);
    // Fatal on purpose: front() and back() below are undefined on an empty vector. Of s0 to s7 the
    // first six stay in their order, so the last row is s5 and not s7.
    ASSERT_EQ(model.sessions.size(), 6u);
    EXPECT_EQ(model.sessions.front().id, "s0");
    EXPECT_EQ(model.sessions.back().id, "s5");
    EXPECT_EQ(model.sessions.front().subtitle, "web · Claude Code");
    EXPECT_EQ(model.sessions.front().dot, (Fill{Palette::accent, 1}));
    EXPECT_EQ(model.sessions.back().dot, (Fill{Palette::secondary, 0.5}));

    // No sessions must give an empty list, with nothing left over from the earlier call.
    state.summaries.clear();
    EXPECT_TRUE(StatusPanelViewModel::make(state).sessions.empty());
}

TEST(StatusPanelViewModel, SessionDots)
{
    // Covers the statuses that the session list test above doesn't use. Paused shares its fill
    // with Idle, while the other three each have their own colour at full strength.
    EXPECT_EQ(sessionDot(SessionStatus::Waiting), (Fill{Palette::orange, 1}));
    EXPECT_EQ(sessionDot(SessionStatus::Done), (Fill{Palette::success, 1}));
    EXPECT_EQ(sessionDot(SessionStatus::Error), (Fill{Palette::danger, 1}));
    EXPECT_EQ(sessionDot(SessionStatus::Paused), (Fill{Palette::secondary, 0.5}));
}

TEST(StatusPanelViewModel, UsageKeepsOnlyPlansWithLimits)
{
    ModelState state = signedInState(MacRole::Client);
    // When every plan is without limits the whole usage section is absent, not present with an
    // empty list.
    state.usage.plans = {plan("claude", 0), plan("codex", 0)};
    EXPECT_FALSE(StatusPanelViewModel::make(state).usage);

    // The plan without limits comes first, so dropping it moves the others up: codex goes from
    // index 1 to 0 and copilot from 2 to 1, still in their order.
    state.usage.plans = {plan("claude", 0), plan("codex", 2), plan("copilot", 1)};
    const auto usage = StatusPanelViewModel::make(state).usage;
    // Both assertions must stop the test, because the lines after them dereference the optional
    // and index the two plans.
    ASSERT_TRUE(usage);
    ASSERT_EQ(usage->plans.size(), 2u);
    EXPECT_EQ(usage->plans[0].agentId, "codex");
    EXPECT_EQ(usage->plans[1].agentId, "copilot");
}

TEST(StatusPanelViewModel, ConnectionDotAndUpperCaseText)
{
    struct Case {
        ConnectionState connection;
        AdaptiveColor dot;
        const char* text;
    };
    // Connecting and waiting share orange, disconnected and stopped share secondary, so there the
    // text alone tells the states apart. Upper-casing covers the whole text, the unit of the delay
    // included: Waiting{5} ends in "(5S)". The reason given to Stopped is not shown.
    const Case cases[] = {
        {{ConnectionState::Connected{}}, Palette::success, "ONLINE"},
        {{ConnectionState::Connecting{}}, Palette::orange, "CONNECTING…"},
        {{ConnectionState::Waiting{5}}, Palette::orange, "RECONNECTING (5S)"},
        {{ConnectionState::Disconnected{}}, Palette::secondary, "OFFLINE"},
        {{ConnectionState::Stopped{"revoked"}}, Palette::secondary, "STOPPED"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        // Starts from a default state without signing in, since the connection is shown regardless
        // of it. The title expected below also relies on the default mode being that of a client.
        ModelState state;
        state.connection = testCase.connection;
        const auto model = StatusPanelViewModel::make(state);
        EXPECT_EQ(model.connectionDot, testCase.dot);
        EXPECT_EQ(model.connectionText, testCase.text);
        EXPECT_EQ(model.title, "Ambrel Client");
    }
}

TEST(StatusPanelViewModel, PermissionHintOnlyWhereAgentsRunHereAndAPermissionLacks)
{
    using Ambrel::Host::ClientExecutionMode;
    struct Case {
        MacRole role;
        std::optional<ClientExecutionMode> mode;
        bool screen;
        bool accessibility;
        bool hint;
    };
    // One missing permission is enough for a hint, as the second and third cases show with a
    // different one each. On a client the mode decides first: with Proxy, or with no mode chosen,
    // there is no hint even though both permissions are missing.
    for (const Case& testCase : {Case{MacRole::Proxy, std::nullopt, true, true, false},
             Case{MacRole::Proxy, std::nullopt, true, false, true},
             Case{MacRole::Client, ClientExecutionMode::Local, false, true, true},
             Case{MacRole::Client, ClientExecutionMode::Proxy, false, false, false},
             Case{MacRole::Client, std::nullopt, false, false, false}}) {
        ModelState state = signedInState(testCase.role);
        // Replaces the mode set by signedInState, which can't carry a client execution mode.
        state.mode = Ambrel::Host::ExecutionMode(testCase.role, testCase.mode);
        state.screenPermission = testCase.screen;
        state.accessibilityPermission = testCase.accessibility;
        EXPECT_EQ(StatusPanelViewModel::make(state).permissionHint.has_value(), testCase.hint);
    }
}
