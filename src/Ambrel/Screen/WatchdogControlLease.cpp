/*
 * Grants control of the local input service to one device and stream, and takes it back when
 * batches stop or one is rejected. acquire ends the previous lease, records the new owner and
 * starts a watchdog; input checks, applies and renews; release undoes it all. Owner, stream, lease
 * and watchdog are set and cleared together, so code that ends control should go through release.
 */
#include "Ambrel/Screen/WatchdogControlLease.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"

namespace Ambrel::Screen {

namespace {

using AmbrelProtocol::RPCErrorInfo;

const Platform::Logger& controlLeaseLog()
{
    static const Platform::Logger logger("screen");
    return logger;
}

} // namespace

// Shared by the lease and its watch coroutine. The flag is needed beside the timer because a wait
// may already have completed when the timer is cancelled.
struct WatchdogControlLease::Watchdog {
    std::unique_ptr<Platform::WaitTimer> timer;
    bool cancelled = false;
};

std::shared_ptr<WatchdogControlLease> WatchdogControlLease::create(Platform::Strand mainStrand, Options options)
{
    if (!options.uptime)
        options.uptime = &Platform::systemUptimeClock();
    if (!options.waitClock)
        options.waitClock = Platform::bootWaitClock();
    return std::shared_ptr<WatchdogControlLease>(new WatchdogControlLease(std::move(mainStrand), std::move(options)));
}

WatchdogControlLease::WatchdogControlLease(Platform::Strand mainStrand, Options options)
    : strand_(std::move(mainStrand))
    , options_(std::move(options))
{
}

WatchdogControlLease::~WatchdogControlLease()
{
    if (watchdog_) {
        watchdog_->cancelled = true;
        watchdog_->timer->cancel();
    }
}

bool WatchdogControlLease::isLive(double now) const
{
    return lease_ && !lease_->expired(now);
}

// Returns nothing when input permission is missing or another device holds a live lease, and
// leaves that lease as it is. Otherwise the old lease is released first, so nothing it held down
// carries over to the new owner.
std::optional<AmbrelProtocol::InputLease> WatchdogControlLease::acquire(std::string peer, std::uint32_t streamId)
{
    if (!options_.input->hasInputPermissions())
        return std::nullopt;
    // A device may replace its own live lease; an expired or invalidated one never blocks.
    if (isLive(options_.uptime->now()) && owner_ != peer)
        return std::nullopt;
    release();
    owner_ = std::move(peer);
    stream_ = streamId;
    lease_.emplace(options_.uptime->now(), Foundation::newUpperCaseUUIDText());
    startWatchdog();
    return lease_->grant();
}

void WatchdogControlLease::input(
    const AmbrelProtocol::ScreenInputParams& batch, const std::string& peer, AmbrelProtocol::ScreenTarget target)
{
    // The stream must match as well as the peer, so late batches from a device's replaced stream
    // are refused without ending its new lease.
    if (owner_ != peer || stream_ != batch.streamId || !lease_)
        throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "The control lease ended. Reopen the desktop.");
    // A rejected batch always ends control: the viewer starts a new stream for a new lease.
    try {
        AmbrelProtocol::InputEvent::validateBatch(batch.events);
        // Accepted before it is applied, so a batch with a bad or expired proof never reaches the
        // input service.
        lease_->accept(batch.lease, options_.uptime->now());
        options_.input->apply(batch.events, target);
        // Typing a long text takes a while; the lease lives on from its end.
        lease_->renew(options_.uptime->now());
    } catch (...) {
        // A failure halfway through apply may leave keys down; release lifts them before the error
        // goes on.
        release();
        throw;
    }
}

// Ignored unless the peer is the owner, so one device's departure cannot end another's control.
void WatchdogControlLease::release(const std::string& peer)
{
    if (owner_ == peer)
        release();
}

// Can be called with no lease held: the input service is still told to let go of everything, and
// clearing empty fields does nothing.
void WatchdogControlLease::release()
{
    if (watchdog_) {
        watchdog_->cancelled = true;
        watchdog_->timer->cancel();
        watchdog_.reset();
    }
    options_.input->releaseAll();
    lease_.reset();
    stream_.reset();
    owner_.reset();
}

void WatchdogControlLease::startWatchdog()
{
    // Each lease gets a new object, so a coroutine left from an earlier lease sees its own
    // cancelled flag and cannot end the new one.
    watchdog_ = std::make_shared<Watchdog>();
    watchdog_->timer = options_.waitClock->makeTimer(strand_);
    asio::co_spawn(strand_, watch(weak_from_this(), watchdog_, options_.watchdogPeriod),
        Platform::logFailure(controlLeaseLog(), "Control lease watchdog"));
}

asio::awaitable<void> WatchdogControlLease::watch(
    std::weak_ptr<WatchdogControlLease> weakLease, std::shared_ptr<Watchdog> watchdog, std::chrono::nanoseconds period)
{
    for (;;) {
        co_await watchdog->timer->wait(period);
        // Locked only after the wait, so a sleeping watchdog does not keep the lease object alive.
        // With the default 50 ms period, a lease that expires just after one look is released
        // about 50 ms later, at the next.
        const auto lease = weakLease.lock();
        if (watchdog->cancelled || !lease)
            co_return;
        if (!lease->isLive(lease->options_.uptime->now())) {
            lease->release();
            co_return;
        }
    }
}

} // namespace Ambrel::Screen
