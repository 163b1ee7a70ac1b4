#pragma once

#include "Ambrel/Screen/InputService.hpp"
#include "Ambrel/Screen/NativeControlLease.hpp"
#include "Platform/Async.hpp"
#include "Platform/Uptime.hpp"
#include "Platform/WaitClock.hpp"

#include <chrono>
#include <memory>

namespace Ambrel::Screen {

// The control lease over this computer's input service: one device and stream at a time, kept
// alive only by a steady flow of proven batches. A watchdog on the main strand ends a lease
// that has gone quiet for its duration, so no key or button stays pressed for a silent viewer.
class WatchdogControlLease : public NativeControlLease, public std::enable_shared_from_this<WatchdogControlLease> {
public:
    struct Options {
        std::shared_ptr<InputService> input;
        // By default the system's uptime and boot-time timers.
        const Platform::UptimeClock* uptime = nullptr;
        std::shared_ptr<Platform::WaitClock> waitClock;
        std::chrono::nanoseconds watchdogPeriod = std::chrono::milliseconds(50);
    };

    // `mainStrand` runs every member and the watchdog.
    static std::shared_ptr<WatchdogControlLease> create(Platform::Strand mainStrand, Options options);
    ~WatchdogControlLease() override;

    std::optional<std::string> owner() const override { return owner_; }
    std::optional<AmbrelProtocol::InputLease> acquire(std::string peer, std::uint32_t streamId) override;
    void input(const AmbrelProtocol::ScreenInputParams& batch, const std::string& peer,
        AmbrelProtocol::ScreenTarget target) override;
    void release(const std::string& peer) override;
    void release() override;

    // For tests: whether a watchdog runs.
    bool watchdogRunning() const { return watchdog_ != nullptr; }

private:
    struct Watchdog;

    WatchdogControlLease(Platform::Strand mainStrand, Options options);
    void startWatchdog();
    static asio::awaitable<void> watch(std::weak_ptr<WatchdogControlLease> lease, std::shared_ptr<Watchdog> watchdog,
        std::chrono::nanoseconds period);
    bool isLive(double now) const;

    Platform::Strand strand_;
    Options options_;
    std::optional<std::string> owner_;
    std::optional<std::uint32_t> stream_;
    std::optional<AmbrelProtocol::InputLeaseState> lease_;
    std::shared_ptr<Watchdog> watchdog_;
};

} // namespace Ambrel::Screen
