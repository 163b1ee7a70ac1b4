/*
 * Goes through the seat's sessions in order and lets the first active one decide, for a given user
 * or for this process's real user.
 */
#include "Ambrel/Screen/ConsoleScreenLock.hpp"

#include <unistd.h>

namespace Ambrel::Screen {

std::optional<bool> isConsoleScreenLocked(
    const std::optional<std::vector<Platform::Desktop::ConsoleLock::Session>>& consoleUsers, std::uint32_t uid)
{
    if (!consoleUsers)
        return std::nullopt;
    for (const auto& session : *consoleUsers) {
        if (session.active != true)
            continue;
        // A front session without a uid is not taken for another user's.
        if (session.uid && *session.uid != uid)
            return true;
        return session.lockedHint;
    }
    // Also an empty seat: the greeter owns the console.
    return true;
}

std::optional<bool> isConsoleScreenLocked()
{
    const std::uint32_t uid = getuid();
    return isConsoleScreenLocked(Platform::Desktop::ConsoleLock::consoleSessions(uid), uid);
}

} // namespace Ambrel::Screen
