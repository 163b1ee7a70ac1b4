#pragma once

#include "Foundation/FieldMapping.hpp"

#include <cstdint>
#include <optional>
#include <string>

// Remote input reaches a host only under a short control lease. Times are seconds of a
// machine's uptime clock (see Platform::UptimeClock), never wall-clock time: the host's in the
// lease, the proof and the lease state, the device's own in the client clock's arguments.
namespace AmbrelProtocol {

// Granted by the host in a screen start result.
struct InputLease {
    std::string epoch;
    // The host's uptime at the grant.
    double uptime = 0;
    // How long the lease lives without an accepted batch.
    double duration = 0;
    bool operator==(const InputLease&) const = default;
};

// Sent by the device with each batch of input events.
struct InputLeaseProof {
    std::string epoch;
    // 1 for the first batch under a lease, one more for each further batch.
    std::uint64_t sequence = 0;
    // On the host's uptime clock: the batch must be applied before this moment.
    double expiresUptime = 0;
    bool operator==(const InputLeaseProof&) const = default;
};

void mapping(Foundation::FieldIO& io, InputLease& lease);
void mapping(Foundation::FieldIO& io, InputLeaseProof& proof);

// The device's estimate of the host's uptime clock, made from one grant and its round trip.
class InputLeaseClientClock {
public:
    // `requestedAt`: the device's uptime just before it sent the request that returned the
    // grant; `receivedAt`: its uptime when the answer arrived. Throws RPCErrorInfo (invalid,
    // "Invalid desktop control timing. Reopen the desktop.") for a grant or times out of bounds.
    InputLeaseClientClock(InputLease grant, double requestedAt, double receivedAt);

    // The proof for batch number `sequence` sent at the device's uptime `now`; it expires 0.75 s
    // after the estimated host time. Throws RPCErrorInfo (invalid, "The desktop control clock
    // changed. Reopen the desktop.") when `now` is not finite or earlier than `receivedAt`.
    InputLeaseProof proof(std::uint64_t sequence, double now) const;

    const InputLease& grant() const { return grant_; }
    double receivedAt() const { return receivedAt_; }
    double hostAtReceipt() const { return hostAtReceipt_; }

private:
    InputLease grant_;
    double receivedAt_ = 0;
    double hostAtReceipt_ = 0;
};

// The host's record of one lease. A plain value; its owner serialises the calls.
class InputLeaseState {
public:
    static constexpr double grantedDuration = 1.0;
    // How far ahead of the host's clock a proof may expire.
    static constexpr double maxProofAhead = 2.0;

    // A live lease granted at the host's uptime `now` with a fresh epoch text.
    InputLeaseState(double now, std::string epoch);

    const InputLease& grant() const { return grant_; }
    double lastSeen() const { return lastSeen_; }
    std::uint64_t sequence() const { return sequence_; }
    bool invalidated() const { return invalidated_; }

    // True when the lease has ended or has seen no accepted batch for its duration.
    bool expired(double at) const;
    // Ends the lease for good.
    void invalidate() { invalidated_ = true; }

    // Accepts the batch that carried `proof` at the host's uptime `now`. A lapsed lease ends
    // for good and throws RPCErrorInfo (unavailable, "The control lease ended. Reopen the
    // desktop."); a missing proof, another epoch, a sequence other than the next one or an
    // expiry outside (now, now + 2] throws RPCErrorInfo (invalid, "The control event expired or
    // arrived out of order.") and leaves the state unchanged.
    void accept(const std::optional<InputLeaseProof>& proof, double now);
    // Counts `now` as a moment of activity, for a batch applied until then: a long batch does
    // not use up the lease that accepted it. Does nothing to a lease that has ended.
    void renew(double now);

private:
    bool isLapsed(double at) const;
    bool isAcceptable(const std::optional<InputLeaseProof>& proof, double now) const;

    InputLease grant_;
    double lastSeen_ = 0;
    std::uint64_t sequence_ = 0;
    bool invalidated_ = false;
};

} // namespace AmbrelProtocol
