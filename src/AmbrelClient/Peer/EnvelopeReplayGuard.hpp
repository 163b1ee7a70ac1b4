#pragma once

#include "Platform/Logger.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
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
    // Where the message identifiers are also kept, so that a restart remembers them; empty:
    // in memory only.
    std::filesystem::path file;
    // Seconds since 1970, which ages the kept identifiers across restarts.
    std::function<double()> wallClock = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
};

// Remembers the envelope identifiers accepted from each sender, so that a relay which delivers a
// captured envelope again cannot make it run twice. Stream frames are kept apart from the other
// kinds, so that a video stream cannot push request identifiers out early. With a file, each
// message identifier is appended to it before it is accepted (one write, which outlives a crash
// of the process), and the first use reads back those still within the window and rewrites the
// file with them alone; a file that grows to twice what is remembered is rewritten the same way.
// Streams do not outlive their process and are not kept. Not thread-safe.
class EnvelopeReplayGuard {
public:
    using Limits = EnvelopeReplayLimits;
    enum class Set { Messages, Streams };

    explicit EnvelopeReplayGuard(Limits limits = {});
    ~EnvelopeReplayGuard();
    EnvelopeReplayGuard(const EnvelopeReplayGuard&) = delete;
    EnvelopeReplayGuard& operator=(const EnvelopeReplayGuard&) = delete;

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
    void remember(Seen& seen, const std::string& envelopeId, double time);
    // Reads the kept identifiers once; a file that cannot be used is logged and left alone.
    void load(double now);
    void keep(const std::string& sender, const std::string& envelopeId, double now);
    // Rewrites the file with the identifiers remembered now and opens it for appending.
    void rewrite(double now);
    void stopKeeping(const std::string& reason);

    Limits limits_;
    std::unordered_map<std::string, Sender> senders_;
    bool loaded_ = false;
    int file_ = -1;
    std::size_t fileLines_ = 0;
    bool writeFailing_ = false;
    Platform::Logger log_{"peer-hub"};
};

} // namespace AmbrelClient
