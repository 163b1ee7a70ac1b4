#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace Platform::Desktop {

// What logind tells about the sessions that share the console with this user's graphical
// login. Each field is absent when logind did not answer it.
class ConsoleLock {
public:
    struct Session {
        // The session is the one in front on its seat.
        std::optional<bool> active;
        std::optional<std::uint32_t> uid;
        std::optional<bool> lockedHint;
        bool operator==(const Session&) const = default;
    };

    // The sessions on the seat of `uid`'s graphical session, read from the system bus. Absent
    // when there is no bus, no such login, or it has no seat. Blocks for one round of bus calls.
    static std::optional<std::vector<Session>> consoleSessions(std::uint32_t uid);
};

} // namespace Platform::Desktop
