/*
 * Runs a table of seat sessions through the lock decision, which answers true, false or, when the
 * state is unknown, nothing.
 */
#include "Ambrel/Screen/ConsoleScreenLock.hpp"

#include <gtest/gtest.h>

namespace ConsoleScreenLockTests {

namespace {

using Session = Platform::Desktop::ConsoleLock::Session;
constexpr std::uint32_t me = 1000;

} // namespace

TEST(ConsoleScreenLock, DecidesFromTheSessionsOnTheSeat)
{
    // A session reads as: in front, user id, lock hint.
    struct Case {
        std::string name;
        std::optional<std::vector<Session>> sessions;
        std::optional<bool> locked;
    };
    // Only an unlocked front session of this user gives false. An empty seat, or a front session
    // of another user or of none, counts as locked; a missing list or lock hint gives nullopt.
    const std::vector<Case> cases{
        {"no list", std::nullopt, std::nullopt},
        {"empty seat", std::vector<Session>{}, true},
        {"nobody in front", std::vector<Session>{{false, me, false}, {std::nullopt, me, false}}, true},
        {"another user in front, unlocked", std::vector<Session>{{true, 1001, false}}, true},
        {"this user, unlocked", std::vector<Session>{{false, 1001, true}, {true, me, false}}, false},
        {"this user, locked", std::vector<Session>{{true, me, true}}, true},
        {"this user, no lock hint", std::vector<Session>{{true, me, std::nullopt}}, std::nullopt},
        {"front session without user", std::vector<Session>{{true, std::nullopt, true}}, true},
        {"first front session decides", std::vector<Session>{{true, me, false}, {true, 1001, true}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ambrel::Screen::isConsoleScreenLocked(c.sessions, me), c.locked) << c.name;
}

} // namespace ConsoleScreenLockTests
