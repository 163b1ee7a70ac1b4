#pragma once

#include <optional>
#include <utility>

namespace Ambrel::Screen {

// The pacing rule of one stream's video towards one viewer: at most one unit in flight and at
// most one keyframe waiting behind it. A delta unit that cannot go at once is dropped with
// everything up to the next keyframe, so the viewer never gets a delta whose reference was
// skipped, and a slow link degrades to keyframes instead of building latency. The owner keeps
// it on one strand or behind a lock, sends what it is told to, and asks its source for a
// keyframe while `waitingForKeyframe()` holds.
template <typename Unit>
class FramePacing {
public:
    enum class Offer {
        // Nothing was in flight: the caller sends the unit now and calls next() when done.
        SendNow,
        // A keyframe now waits behind the unit in flight; any older waiting one is dropped.
        Queued,
        // A delta was dropped.
        Dropped,
    };

    // Decides the fate of one unit; only Queued takes it.
    Offer offer(Unit& unit, bool keyframe)
    {
        if (!inFlight_ && (keyframe || !waitingForKeyframe_)) {
            inFlight_ = true;
            waitingForKeyframe_ = false;
            return Offer::SendNow;
        }
        if (keyframe) {
            queued_ = std::move(unit);
            waitingForKeyframe_ = false;
            return Offer::Queued;
        }
        if (inFlight_ && !waitingForKeyframe_) {
            // Its reference may never arrive now, and the waiting keyframe is older than it.
            queued_.reset();
            waitingForKeyframe_ = true;
        }
        return Offer::Dropped;
    }

    // After the unit in flight went (or was lost): the waiting keyframe to send next, or none,
    // which ends the flight.
    std::optional<Unit> next()
    {
        std::optional<Unit> queued = std::move(queued_);
        queued_.reset();
        if (!queued)
            inFlight_ = false;
        return queued;
    }

    // The unit in flight did not reach the viewer, which then lacks a reference.
    void lost() { waitingForKeyframe_ = true; }

    bool waitingForKeyframe() const { return waitingForKeyframe_; }

private:
    bool inFlight_ = false;
    bool waitingForKeyframe_ = false;
    std::optional<Unit> queued_;
};

} // namespace Ambrel::Screen
