#pragma once

#include "Platform/Desktop/ConsoleLock.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace Ambrel::Screen {

// Whether the console is locked for the user `uid`, from the sessions on its seat: true when
// the seat is empty, nobody is in front, or another user is; otherwise the front session's
// lock hint. Absent (unknown, which counts as unlocked) without a list or a lock hint.
std::optional<bool> isConsoleScreenLocked(
    const std::optional<std::vector<Platform::Desktop::ConsoleLock::Session>>& consoleUsers, std::uint32_t uid);

// The same for this process's real user, asking logind.
std::optional<bool> isConsoleScreenLocked();

} // namespace Ambrel::Screen
