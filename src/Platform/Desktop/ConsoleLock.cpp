/*
 * Asks logind over the system bus which sessions share a seat with a user's graphical login.
 * consoleSessions() follows a chain of object paths, from the user to the display session, to its
 * seat and to the sessions there, and gives up at the first link that is absent. LogindReader
 * holds the one bus connection and makes a blocking call per question, turning a failed call into
 * an absent value. With two sessions on the seat that makes ten calls: four for the chain and
 * three for each session.
 */
#include "Platform/Desktop/ConsoleLock.hpp"

#include <systemd/sd-bus.h>

#include <string>

namespace Platform::Desktop {

namespace {

constexpr const char* logindService = "org.freedesktop.login1";

// Owns the bus calls' resources for one read.
struct LogindReader {
    sd_bus* bus = nullptr;

    LogindReader() = default;
    LogindReader(const LogindReader&) = delete;
    LogindReader& operator=(const LogindReader&) = delete;
    // sd-bus accepts a null bus here, so a reader whose connection was never opened can be
    // destroyed too.
    ~LogindReader() { sd_bus_flush_close_unref(bus); }

    // The object path inside a "(so)" property; absent when unset ("/") or unreadable.
    std::optional<std::string> objectOf(const std::string& path, const char* interface, const char* property) const
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::optional<std::string> result;
        if (sd_bus_get_property(bus, logindService, path.c_str(), interface, property, &error, &reply, "(so)") >= 0) {
            const char* id = nullptr;
            const char* object = nullptr;
            // The strings point into the reply, so the path is copied into the result before the
            // reply is released below.
            if (sd_bus_message_read(reply, "(so)", &id, &object) >= 0 && object && std::string(object) != "/")
                result = object;
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return result;
    }

    std::optional<bool> flag(const std::string& path, const char* property) const
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // sd-bus stores a 'b' value through an int pointer; a bool here would be too small for
        // what it writes.
        int value = 0;
        const int result = sd_bus_get_property_trivial(bus, logindService, path.c_str(),
            "org.freedesktop.login1.Session", property, &error, 'b', &value);
        sd_bus_error_free(&error);
        if (result < 0)
            return std::nullopt;
        return value != 0;
    }

    std::optional<std::uint32_t> sessionUser(const std::string& path) const
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::optional<std::uint32_t> result;
        if (sd_bus_get_property(bus, logindService, path.c_str(), "org.freedesktop.login1.Session", "User", &error,
                &reply, "(uo)")
            >= 0) {
            std::uint32_t uid = 0;
            const char* object = nullptr;
            if (sd_bus_message_read(reply, "(uo)", &uid, &object) >= 0)
                result = uid;
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return result;
    }

    std::optional<std::string> userPath(std::uint32_t uid) const
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::optional<std::string> result;
        // logind answers GetUser with an error for a user it does not know as logged in, which
        // leaves the result absent.
        if (sd_bus_call_method(bus, logindService, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                "GetUser", &error, &reply, "u", uid)
            >= 0) {
            const char* path = nullptr;
            if (sd_bus_message_read(reply, "o", &path) >= 0 && path)
                result = path;
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return result;
    }

    std::optional<std::vector<std::string>> seatSessions(const std::string& seat) const
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::optional<std::vector<std::string>> result;
        if (sd_bus_get_property(bus, logindService, seat.c_str(), "org.freedesktop.login1.Seat", "Sessions", &error,
                &reply, "a(so)")
                >= 0
            && sd_bus_message_enter_container(reply, 'a', "(so)") >= 0) {
            // Created only once the array is open, so a seat without sessions gives an empty list
            // while a failed call gives none.
            result.emplace();
            const char* id = nullptr;
            const char* path = nullptr;
            // The read returns 0 at the end of the array, which ends the loop.
            while (sd_bus_message_read(reply, "(so)", &id, &path) > 0)
                result->emplace_back(path);
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return result;
    }
};

} // namespace

std::optional<std::vector<ConsoleLock::Session>> ConsoleLock::consoleSessions(std::uint32_t uid)
{
    LogindReader reader;
    if (sd_bus_open_system(&reader.bus) < 0)
        return std::nullopt;
    const auto user = reader.userPath(uid);
    if (!user)
        return std::nullopt;
    // Display names the user's graphical session; a user logged in only on text terminals or
    // remotely has "/" there and stops here.
    const auto display = reader.objectOf(*user, "org.freedesktop.login1.User", "Display");
    if (!display)
        return std::nullopt;
    const auto seat = reader.objectOf(*display, "org.freedesktop.login1.Session", "Seat");
    if (!seat)
        return std::nullopt;
    const auto paths = reader.seatSessions(*seat);
    if (!paths)
        return std::nullopt;
    std::vector<Session> sessions;
    // The list can include sessions of other users on the seat, so each carries its own uid. A
    // property that cannot be read leaves only its field absent and the session stays in the list.
    // The values come from separate calls, so they need not describe the same instant.
    for (const auto& path : *paths)
        sessions.push_back(Session{reader.flag(path, "Active"), reader.sessionUser(path), reader.flag(path, "LockedHint")});
    return sessions;
}

} // namespace Platform::Desktop
