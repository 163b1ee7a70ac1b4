#include "AmbrelClient/Peer/EnvelopeReplayGuard.hpp"

namespace AmbrelClient {

EnvelopeReplayGuard::EnvelopeReplayGuard(Limits limits)
    : limits_(limits)
{
}

bool EnvelopeReplayGuard::accept(const std::string& sender, const std::string& envelopeId, Set set, double now)
{
    Sender& state = senders_[sender];
    Seen& seen = set == Set::Streams ? state.streams : state.messages;
    prune(seen, now);
    if (seen.times.contains(envelopeId))
        return false;
    if (limits_.capacity == 0)
        return true;
    if (seen.times.size() >= limits_.capacity) {
        seen.times.erase(seen.order.front().second);
        seen.order.pop_front();
        if (set == Set::Messages)
            warnOfEarlyEviction(sender, state, now);
    }
    seen.times.emplace(envelopeId, now);
    seen.order.emplace_back(now, envelopeId);
    return true;
}

std::size_t EnvelopeReplayGuard::size(const std::string& sender, Set set) const
{
    const auto found = senders_.find(sender);
    if (found == senders_.end())
        return 0;
    return (set == Set::Streams ? found->second.streams : found->second.messages).times.size();
}

void EnvelopeReplayGuard::prune(Seen& seen, double now) const
{
    while (!seen.order.empty() && now - seen.order.front().first >= limits_.windowSeconds) {
        seen.times.erase(seen.order.front().second);
        seen.order.pop_front();
    }
}

// Pruning runs first, so anything evicted for room is younger than the window: from then on a
// replay of it would run again.
void EnvelopeReplayGuard::warnOfEarlyEviction(const std::string& sender, Sender& state, double now)
{
    if (state.lastEvictionWarning && now - *state.lastEvictionWarning < limits_.windowSeconds)
        return;
    state.lastEvictionWarning = now;
    log_.warning("Replay protection for device " + sender + " is full; its oldest envelope identifiers are forgotten early");
}

} // namespace AmbrelClient
