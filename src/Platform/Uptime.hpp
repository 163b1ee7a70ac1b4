#pragma once

#include <chrono>

namespace Platform {

// CLOCK_BOOTTIME as a chrono clock, for Asio timers whose waits must count time spent
// suspended.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

// The machine's monotonic time since boot, in seconds. Control leases measure time with it
// because wall-clock time can jump; tests hand in a clock of their own.
class UptimeClock {
public:
    virtual ~UptimeClock() = default;
    virtual double now() const = 0;
};

// The system's clock: CLOCK_BOOTTIME, so that time spent suspended counts as well.
class SystemUptimeClock final : public UptimeClock {
public:
    double now() const override;
};

// The process-wide system clock.
const UptimeClock& systemUptimeClock();

} // namespace Platform
