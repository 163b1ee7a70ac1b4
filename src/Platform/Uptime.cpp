#include "Platform/Uptime.hpp"

#include <time.h>

#include <cerrno>
#include <system_error>

namespace Platform {

double SystemUptimeClock::now() const
{
    timespec time{};
    if (clock_gettime(CLOCK_BOOTTIME, &time) != 0)
        throw std::system_error(errno, std::generic_category(), "clock_gettime");
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

const UptimeClock& systemUptimeClock()
{
    static const SystemUptimeClock clock;
    return clock;
}

} // namespace Platform
