#pragma once

#include "AmbrelClient/Peer/EnvelopeReplayStore.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace AmbrelClient {

// Remembers the envelope identifiers accepted from one sender, so that a relay which delivers a
// captured envelope again cannot make it run twice. Stream frames are kept apart from the other
// kinds, so that a video stream cannot push request identifiers out early. Message identifiers
// are kept through the store, whose one file every sender's guard shares, and outlive the
// process; streams do not. Destroyed, the guard leaves its message identifiers in the store.
// Not thread-safe.
class EnvelopeReplayGuard {
public:
    using Limits = EnvelopeReplayLimits;
    enum class Set { Messages, Streams };

    EnvelopeReplayGuard(std::shared_ptr<EnvelopeReplayStore> store, std::string sender);
    ~EnvelopeReplayGuard();
    EnvelopeReplayGuard(const EnvelopeReplayGuard&) = delete;
    EnvelopeReplayGuard& operator=(const EnvelopeReplayGuard&) = delete;

    // Records the identifier and returns true, or returns false when the set already holds it
    // from within the window. `now` is monotonic time in seconds. Evicting a message identifier
    // younger than the window is logged once per window.
    bool accept(const std::string& envelopeId, Set set, double now);

    // The identifiers remembered in that set.
    std::size_t size(Set set) const;

private:
    friend class EnvelopeReplayStore;
    using Seen = EnvelopeReplayStore::Seen;

    void warnOfEarlyEviction(double now);

    const std::shared_ptr<EnvelopeReplayStore> store_;
    const std::string sender_;
    Seen messages_;
    Seen streams_;
    // Whether the kept identifiers were taken from the store; the first accept takes them.
    bool claimed_ = false;
    std::optional<double> lastEvictionWarning_;
};

} // namespace AmbrelClient
