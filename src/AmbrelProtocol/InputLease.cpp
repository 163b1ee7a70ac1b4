/*
 * Implements both ends of the control lease. The device's clock turns one grant and its round trip
 * into an estimate of the host's uptime and stamps each proof with an expiry on that clock. The
 * host's state checks a proof's epoch, sequence and expiry, then records the activity that keeps
 * the lease alive. Once invalidated_ is set, nothing here clears it.
 */
#include "AmbrelProtocol/InputLease.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/FieldIO.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace AmbrelProtocol {

namespace {

// With an exact estimate the host sees 0.75 s of slack, inside its window of (0, 2].
constexpr double proofLifetime = 0.75;

RPCErrorInfo invalidTiming()
{
    return {RPCErrorInfo::Code::Invalid, "Invalid desktop control timing. Reopen the desktop."};
}

} // namespace

void mapping(Foundation::FieldIO& io, InputLease& lease)
{
    io.required("epoch", lease.epoch);
    io.required("uptime", lease.uptime);
    io.required("duration", lease.duration);
}

void mapping(Foundation::FieldIO& io, InputLeaseProof& proof)
{
    io.required("epoch", proof.epoch);
    io.required("sequence", proof.sequence);
    io.required("expiresUptime", proof.expiresUptime);
}

// For a grant at uptime 100 lasting 1 s, requested at 10 and received at 10.2, the estimate at
// receipt is 100.1. A round trip of 3 s is capped at half the lease and gives 100.5.
InputLeaseClientClock::InputLeaseClientClock(InputLease grant, double requestedAt, double receivedAt)
    : grant_(std::move(grant))
    , receivedAt_(receivedAt)
{
    if (!std::isfinite(grant_.uptime) || grant_.uptime < 0)
        throw invalidTiming();
    if (!std::isfinite(grant_.duration) || grant_.duration <= 0 || grant_.duration > InputLeaseState::maxProofAhead)
        throw invalidTiming();
    if (!std::isfinite(requestedAt) || requestedAt < 0)
        throw invalidTiming();
    if (!std::isfinite(receivedAt) || receivedAt < requestedAt)
        throw invalidTiming();
    // The host granted somewhere within the round trip: take its middle, but never more than
    // half a lease after the grant.
    hostAtReceipt_ = grant_.uptime + std::min(0.5 * grant_.duration, 0.5 * (receivedAt - requestedAt));
}

InputLeaseProof InputLeaseClientClock::proof(std::uint64_t sequence, double now) const
{
    if (!std::isfinite(now) || now < receivedAt_)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "The desktop control clock changed. Reopen the desktop.");
    // Only the time elapsed since receipt is taken from the device's clock, so the two clocks need
    // no common zero. With an estimate of 100.1 at receipt, a proof made 1 s later expires at
    // 101.85.
    return {grant_.epoch, sequence, now + hostAtReceipt_ - receivedAt_ + proofLifetime};
}

InputLeaseState::InputLeaseState(double now, std::string epoch)
    : grant_{std::move(epoch), now, grantedDuration}
    , lastSeen_(now)
{
}

bool InputLeaseState::isLapsed(double at) const
{
    // The end is exclusive: last seen at 5 with a duration of 1, the lease is live at 5.99 and
    // lapsed at 6.
    return at - lastSeen_ >= grant_.duration;
}

bool InputLeaseState::expired(double at) const
{
    return invalidated_ || isLapsed(at);
}

bool InputLeaseState::isAcceptable(const std::optional<InputLeaseProof>& proof, double now) const
{
    if (!proof || proof->epoch != grant_.epoch)
        return false;
    // The maximum is tested first because adding 1 to it would wrap to 0 and let sequence 0
    // through.
    if (sequence_ == std::numeric_limits<std::uint64_t>::max() || proof->sequence != sequence_ + 1)
        return false;
    const double expires = proof->expiresUptime;
    return std::isfinite(expires) && expires > now && expires <= now + maxProofAhead;
}

void InputLeaseState::accept(const std::optional<InputLeaseProof>& proof, double now)
{
    if (expired(now)) {
        // renew() looks only at this flag, so without it a later renewal could revive a lapsed
        // lease.
        invalidated_ = true;
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "The control lease ended. Reopen the desktop.");
    }
    if (!isAcceptable(proof, now))
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "The control event expired or arrived out of order.");
    sequence_ = proof->sequence;
    lastSeen_ = now;
}

void InputLeaseState::renew(double now)
{
    // The maximum keeps an earlier time from moving the last activity back.
    if (!invalidated_)
        lastSeen_ = std::max(lastSeen_, now);
}

} // namespace AmbrelProtocol
