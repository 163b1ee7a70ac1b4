#pragma once

#include "Platform/Logger.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

namespace AmbrelClient {

class EnvelopeReplayGuard;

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

// The one file of received message identifiers that every sender's EnvelopeReplayGuard writes
// through. Each identifier is appended before it is accepted (one write, which outlives a crash
// of the process); the first use reads back those still within the window and rewrites the file
// with them alone, and a file that grows to twice what is remembered is rewritten the same way.
// The identifiers of senders without a guard, read back or left by a guard that ended, stay here
// until a guard of theirs takes them. Not thread-safe; outlives its guards, which share it.
class EnvelopeReplayStore {
public:
    using Limits = EnvelopeReplayLimits;

    explicit EnvelopeReplayStore(Limits limits = {});
    ~EnvelopeReplayStore();
    EnvelopeReplayStore(const EnvelopeReplayStore&) = delete;
    EnvelopeReplayStore& operator=(const EnvelopeReplayStore&) = delete;

    const Limits& limits() const { return limits_; }

private:
    friend class EnvelopeReplayGuard;

    // Identifiers with their monotonic times, and the same oldest first.
    struct Seen {
        std::unordered_map<std::string, double> times;
        std::deque<std::pair<double, std::string>> order;

        void remember(const std::string& envelopeId, double time);
        void forgetOldest();
        void prune(double now, double window);
    };

    void attach(const std::string& sender, EnvelopeReplayGuard& guard);
    void detach(const std::string& sender, Seen messages);
    // The kept identifiers of the sender, read from the file on the first use.
    Seen claim(const std::string& sender, double now);
    void keep(const std::string& sender, const std::string& envelopeId, double now);
    // Reads the kept identifiers once; a file that cannot be used is logged and left alone.
    void load(double now);
    // Rewrites the file with the identifiers remembered now and opens it for appending.
    void rewrite(double now);
    void stopKeeping(const std::string& reason);
    std::size_t remembered() const;

    Limits limits_;
    std::map<std::string, EnvelopeReplayGuard*> guards_;
    std::unordered_map<std::string, Seen> unclaimed_;
    bool loaded_ = false;
    int file_ = -1;
    std::size_t fileLines_ = 0;
    bool writeFailing_ = false;
    Platform::Logger log_{"peer-hub"};
};

} // namespace AmbrelClient
