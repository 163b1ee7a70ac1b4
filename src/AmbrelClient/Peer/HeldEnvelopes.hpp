#pragma once

#include "AmbrelProtocol/EnvelopeFrame.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace AmbrelClient {

struct HeldEnvelopeLimits {
    // A frame is kept while its age is under this.
    double holdSeconds = 20;
    std::size_t framesPerSender = 32;
    std::size_t frames = 256;
    std::size_t bytes = 32 * 1024 * 1024;
    std::size_t senders = 64;
    // The owner is told of one sender at most once in this time.
    double announcePauseSeconds = 5;
    // The most senders whose last announcement is remembered.
    std::size_t announcedSenders = 1024;
};

// Envelopes from devices that have no pair channel yet, kept for a short while in case a
// pairing update makes one, and the times the owner was last told of each such device. The
// senders are unauthenticated, so every table is bounded: a flood of forged senders costs no
// more than the limits.
class HeldEnvelopes {
public:
    using Limits = HeldEnvelopeLimits;

    explicit HeldEnvelopes(Limits limits = {});

    // Keeps the frame from `sender` unless a limit is reached; returns whether it was kept.
    // `now` is monotonic time in seconds.
    bool hold(const std::string& sender, AmbrelProtocol::EnvelopeFrame frame, double now);

    // True when the owner should be told of `sender` now; then records the time.
    bool shouldAnnounce(const std::string& sender, double now);

    // Takes out the frames of every sender that `hasChannel` accepts, sender by sender, each in
    // arrival order, dropping those too old to keep. Senders left with nothing are forgotten.
    std::vector<AmbrelProtocol::EnvelopeFrame> release(
        const std::function<bool(const std::string&)>& hasChannel, double now);

    std::size_t frameCount() const { return frameCount_; }
    std::size_t byteCount() const { return byteCount_; }
    std::size_t senderCount() const { return held_.size(); }
    std::size_t announcedCount() const { return announced_.size(); }

private:
    struct Held {
        double arrival = 0;
        AmbrelProtocol::EnvelopeFrame frame;
    };

    bool isFresh(const Held& held, double now) const { return now - held.arrival < limits_.holdSeconds; }
    void dropExpired(double now);
    void forget(const Held& held);
    bool hasRoomFor(const std::string& sender, std::size_t bytes) const;

    Limits limits_;
    std::map<std::string, std::deque<Held>> held_;
    std::map<std::string, double> announced_;
    std::size_t frameCount_ = 0;
    std::size_t byteCount_ = 0;
};

} // namespace AmbrelClient
