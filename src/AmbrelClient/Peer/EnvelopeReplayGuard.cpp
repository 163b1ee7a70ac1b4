/*
 * Decides whether an envelope identifier of one sender is new, and passes new message identifiers
 * on to the store shared by the guards. The guard registers itself on construction, takes over
 * what the store kept for its sender on the first accept, and hands its message identifiers back
 * when destroyed.
 */
#include "AmbrelClient/Peer/EnvelopeReplayGuard.hpp"

#include <utility>

namespace AmbrelClient {

EnvelopeReplayGuard::EnvelopeReplayGuard(std::shared_ptr<EnvelopeReplayStore> store, std::string sender)
    : store_(std::move(store))
    , sender_(std::move(sender))
{
    store_->attach(sender_, *this);
}

EnvelopeReplayGuard::~EnvelopeReplayGuard()
{
    store_->detach(sender_, std::move(messages_));
}

bool EnvelopeReplayGuard::accept(const std::string& envelopeId, Set set, double now)
{
    const Limits& limits = store_->limits();
    // Deferred to the first accept because the store needs `now` to turn the ages in its file into
    // monotonic times.
    if (!claimed_) {
        claimed_ = true;
        messages_ = store_->claim(sender_, now);
    }
    Seen& seen = set == Set::Streams ? streams_ : messages_;
    seen.prune(now, limits.windowSeconds);
    if (seen.times.contains(envelopeId))
        return false;
    // Nothing is remembered at capacity 0; returning here also keeps forgetOldest() away from an
    // empty table.
    if (limits.capacity == 0)
        return true;
    if (seen.times.size() >= limits.capacity) {
        seen.forgetOldest();
        if (set == Set::Messages)
            warnOfEarlyEviction(now);
    }
    // Remembered before keep(), which may rewrite the file from the guards' tables instead of
    // appending.
    seen.remember(envelopeId, now);
    if (set == Set::Messages)
        store_->keep(sender_, envelopeId, now);
    return true;
}

std::size_t EnvelopeReplayGuard::size(Set set) const
{
    return (set == Set::Streams ? streams_ : messages_).times.size();
}

// Pruning runs first, so anything evicted for room is younger than the window: from then on a
// replay of it would run again.
void EnvelopeReplayGuard::warnOfEarlyEviction(double now)
{
    if (lastEvictionWarning_ && now - *lastEvictionWarning_ < store_->limits().windowSeconds)
        return;
    lastEvictionWarning_ = now;
    Platform::Logger("peer-hub").warning(
        "Replay protection for device " + sender_ + " is full; its oldest envelope identifiers are forgotten early");
}

} // namespace AmbrelClient
