#include "Platform/Uptime.hpp"

#include <time.h>

namespace Platform {

BootClock::time_point BootClock::now() noexcept
{
    // CLOCK_BOOTTIME fails only for an invalid clock id or address, neither possible here.
    timespec time{};
    clock_gettime(CLOCK_BOOTTIME, &time);
    return time_point(std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec));
}

double SystemUptimeClock::now() const
{
    return std::chrono::duration<double>(BootClock::now().time_since_epoch()).count();
}

const UptimeClock& systemUptimeClock()
{
    static const SystemUptimeClock clock;
    return clock;
}

} // namespace Platform
