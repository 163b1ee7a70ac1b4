/*
 * Pins the exact wording and colours that the interface shares for relative times, connection
 * states and session statuses. Each test is a table of inputs and expected results run through one
 * function, with the boundary values next to each other.
 */
#include "Ambrel/UIModels/Kit/StatusLook.hpp"
#include "Ambrel/UIModels/Kit/ThemeTexts.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using AmbrelClient::ConnectionState;
using AmbrelProtocol::SessionStatus;

// The limit itself is outside on the past side: -29.9 is still "Just now", -30 is already "30 sec.
// ago". Larger units are cut, not rounded, so 90 seconds ago reads as 1 minute. A positive offset
// lies in the future and reads "in ...".
TEST(RelativeTimeText, ThirtySecondsEitherWayIsJustNow)
{
    // A fixed moment, passed in as now, keeps the result independent of the real clock.
    const Foundation::Date now{1'800'000'000};
    struct Case {
        double offset;
        const char* text;
    };
    for (auto [offset, text] : {Case{0, "Just now"}, Case{-29.9, "Just now"}, Case{10, "Just now"},
             Case{29.9, "Just now"}, Case{-30, "30 sec. ago"}, Case{-90, "1 min. ago"},
             Case{2 * 3600, "in 2 hr."}, Case{-3 * 86400, "3 days ago"}, Case{86400, "in 1 day"}})
        EXPECT_EQ(relativeTimeText(Foundation::Date{now.secondsSince1970 + offset}, now), text) << offset;
}

TEST(ConnectionStatusText, EachStateAndTheRoundingOfTheDelay)
{
    struct Case {
        ConnectionState state;
        const char* text;
    };
    // The delay is rounded to whole seconds with halves going up: 4.49 gives 4s, 4.5 gives 5s. The
    // stop reason is matched exactly, case included, so "replaced" has its own text while
    // "Replaced", an empty reason and others fall back to "Stopped".
    const Case cases[] = {
        {{ConnectionState::Connected{}}, "Online"},
        {{ConnectionState::Disconnected{}}, "Offline"},
        {{ConnectionState::Connecting{}}, "Connecting\u2026"},
        {{ConnectionState::Waiting{0}}, "Reconnecting (0s)"},
        {{ConnectionState::Waiting{4.49}}, "Reconnecting (4s)"},
        {{ConnectionState::Waiting{4.5}}, "Reconnecting (5s)"},
        {{ConnectionState::Waiting{29.4}}, "Reconnecting (29s)"},
        {{ConnectionState::Stopped{"replaced"}}, "Signed in elsewhere"},
        {{ConnectionState::Stopped{"Replaced"}}, "Stopped"},
        {{ConnectionState::Stopped{""}}, "Stopped"},
        {{ConnectionState::Stopped{"revoked"}}, "Stopped"},
    };
    for (const auto& [state, text] : cases)
        EXPECT_EQ(connectionStatusText(state), text);
}

TEST(StatusLook, EachSessionStateHasItsTextInkAndFill)
{
    struct Case {
        SessionStatus status;
        const char* text;
        AdaptiveColor ink;
        Fill fill;
        bool dot;
    };
    // Idle and Running have the same ink and fill; the text and the dot, which Running alone has,
    // tell them apart.
    const Case cases[] = {
        {SessionStatus::Idle, "Idle", Palette::accent, {Palette::accent, 0.12}, false},
        {SessionStatus::Running, "Running", Palette::accent, {Palette::accent, 0.12}, true},
        {SessionStatus::Waiting, "Waiting on you", Palette::warning, {Palette::warningBackground, 1}, false},
        {SessionStatus::Done, "Done", Palette::success, {Palette::success, 0.12}, false},
        {SessionStatus::Error, "Error", Palette::danger, {Palette::danger, 0.12}, false},
        {SessionStatus::Paused, "Paused", Palette::secondary, {Palette::surface, 1}, false},
    };
    for (const auto& expected : cases) {
        auto look = statusLook(expected.status);
        EXPECT_EQ(look.text, expected.text);
        // The badge text comes from a separate function and must agree with the look for each
        // status.
        EXPECT_EQ(look.text, sessionBadgeText(expected.status));
        EXPECT_EQ(look.ink, expected.ink) << expected.text;
        EXPECT_EQ(look.fill, expected.fill) << expected.text;
        EXPECT_EQ(look.dot, expected.dot) << expected.text;
    }
}
