/*
 * Opens a system bus connection of its own, asks logind for an inhibitor lock in one blocking call
 * and returns a duplicate of the descriptor in the reply, or an invalid one when a step fails.
 */
#include "Platform/Desktop/SleepInhibitor.hpp"

#include <systemd/sd-bus.h>

#include <fcntl.h>

namespace Platform::Desktop {

UniqueFd LogindSleepInhibitor::preventIdleSleep(const std::string& who, const std::string& why)
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return UniqueFd();
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    UniqueFd lock;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "Inhibit", &error, &reply, "ssss", "idle", who.c_str(), why.c_str(), "block")
        >= 0) {
        int descriptor = -1;
        // The reply owns its descriptor; the lock keeps a copy of its own.
        if (sd_bus_message_read(reply, "h", &descriptor) >= 0 && descriptor >= 0)
            lock.reset(::fcntl(descriptor, F_DUPFD_CLOEXEC, 3));
    }
    // Releasing the reply closes the descriptor it owns, so the copy has to be made before this.
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return lock;
}

} // namespace Platform::Desktop
