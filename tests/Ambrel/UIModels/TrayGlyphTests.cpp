/*
 * Checks the choice of the tray icon in its two steps: trayGlyph picks a glyph from the session
 * statuses and the role, and trayGlyphLook gives that glyph its drawing and tint. The first test
 * covers the order of precedence, the second the looks.
 */
#include "Ambrel/UIModels/Shell/TrayGlyph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Ambrel::UI;
using AmbrelProtocol::MacRole;
using AmbrelProtocol::SessionStatus;

namespace {

// Keeps the order of the statuses, since the tests check that a session's position doesn't matter.
std::vector<AmbrelProtocol::SessionSummary> sessions(std::vector<SessionStatus> statuses)
{
    std::vector<AmbrelProtocol::SessionSummary> summaries;
    for (SessionStatus status : statuses) {
        AmbrelProtocol::SessionSummary summary;
        // The size before the push serves as the number, so the ids run s0, s1 and so on without
        // repeats.
        summary.id = "s" + std::to_string(summaries.size());
        summary.status = status;
        summaries.push_back(summary);
    }
    return summaries;
}

} // namespace

TEST(TrayGlyph, WaitingBeatsRunningAndTheOtherStatusesLeaveTheRole)
{
    struct Case {
        const char* name;
        std::vector<SessionStatus> statuses;
        MacRole role;
        TrayGlyph expected;
    };
    // Waiting is placed both after and before Running to show that precedence decides and not the
    // first or last session. Statuses other than these two never set the glyph, so a list of them
    // gives the same result as an empty one: the idle glyph of the role.
    const Case cases[] = {
        {"no sessions, client", {}, MacRole::Client, TrayGlyph::ClientIdle},
        {"no sessions, proxy", {}, MacRole::Proxy, TrayGlyph::ProxyIdle},
        {"waiting after running", {SessionStatus::Running, SessionStatus::Waiting}, MacRole::Client, TrayGlyph::Waiting},
        {"waiting before running", {SessionStatus::Waiting, SessionStatus::Running}, MacRole::Proxy, TrayGlyph::Waiting},
        {"running among finished", {SessionStatus::Done, SessionStatus::Running, SessionStatus::Error}, MacRole::Proxy,
         TrayGlyph::Running},
        {"done, error, paused and idle count for nothing",
         {SessionStatus::Done, SessionStatus::Error, SessionStatus::Paused, SessionStatus::Idle}, MacRole::Client,
         TrayGlyph::ClientIdle},
        {"the same on a proxy", {SessionStatus::Done, SessionStatus::Paused}, MacRole::Proxy, TrayGlyph::ProxyIdle},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(trayGlyph(sessions(testCase.statuses), testCase.role), testCase.expected);
    }
}

TEST(TrayGlyph, OnlyWaitingIsDrawnInTheWarningColourAndEachHasItsOwnDrawing)
{
    // Listed by hand, so a glyph added to the enum must be added here too or its look goes
    // unchecked.
    const TrayGlyph glyphs[] = {TrayGlyph::Waiting, TrayGlyph::Running, TrayGlyph::ProxyIdle, TrayGlyph::ClientIdle};
    std::vector<std::string> resources;
    for (TrayGlyph glyph : glyphs) {
        const TrayGlyphLook look = trayGlyphLook(glyph);
        // Compares two yes-or-no answers, so it fails both when Waiting lacks the warning tint and
        // when another glyph has it.
        EXPECT_EQ(look.tint == Palette::warning, glyph == TrayGlyph::Waiting) << look.resource;
        // Looks only at the glyphs already visited, which is enough to compare each pair once.
        EXPECT_EQ(std::count(resources.begin(), resources.end(), look.resource), 0) << look.resource;
        resources.push_back(look.resource);
    }
}
