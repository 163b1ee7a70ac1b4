#pragma once

#include "Platform/Logger.hpp"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace AmbrelClient {

struct EnvelopeReplayLimits {
    // How long an identifier is remembered: the relay's retention of stored envelopes.
    double windowSeconds = 24 * 3600;
    // The most identifiers remembered per sender and set; the oldest makes room.
    std::size_t capacity = 65536;
};

// Remembers the envelope identifiers accepted from each sender, so that a relay which delivers a
// captured envelope again cannot make it run twice. Stream frames are kept apart from the other
// kinds, so that a video stream cannot push request identifiers out early.
class EnvelopeReplayGuard {
public:
    using Limits = EnvelopeReplayLimits;
    enum class Set { Messages, Streams };

    explicit EnvelopeReplayGuard(Limits limits = {});

    // Records the identifier and returns true, or returns false when the sender's set already
    // holds it from within the window. `now` is monotonic time in seconds. Evicting a message
    // identifier younger than the window is logged once per sender and window.
    bool accept(const std::string& sender, const std::string& envelopeId, Set set, double now);

    // The identifiers remembered for the sender in that set.
    std::size_t size(const std::string& sender, Set set) const;

private:
    struct Seen {
        std::unordered_map<std::string, double> times;
        std::deque<std::pair<double, std::string>> order; // Oldest first.
    };
    struct Sender {
        Seen messages;
        Seen streams;
        std::optional<double> lastEvictionWarning;
    };

    void prune(Seen& seen, double now) const;
    void warnOfEarlyEviction(const std::string& sender, Sender& state, double now);

    Limits limits_;
    std::unordered_map<std::string, Sender> senders_;
    Platform::Logger log_{"peer-hub"};
};

} // namespace AmbrelClient
