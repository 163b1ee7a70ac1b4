#pragma once

#include "AmbrelProtocol/TimelineItem.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ambrel::UI {

// What one change of a timeline mirror touched, so that only those rows are built again.
struct TimelineChange {
    // The whole list was replaced by one that differs: any row may have changed.
    bool reset = false;
    // The items changed in place or appended, each once, in the order first touched.
    std::vector<std::string> ids;

    bool isEmpty() const { return !reset && ids.empty(); }
    void merge(TimelineChange other);
};

// The chat screen's copy of one session's timeline: a snapshot, then the pushed operations of
// that session. It trusts their revisions: an operation not above `lastRev` is dropped, one
// above it is applied whatever lies between (only a later snapshot repairs a missed one).
// Nothing is sorted: snapshot order, then new items as their upserts arrive. GUI thread only.
class LocalTimeline {
public:
    const std::vector<AmbrelProtocol::TimelineItem>& items() const { return items_; }
    // The highest revision taken into account; 0 when nothing is known.
    std::int64_t lastRev() const { return lastRev_; }
    // The position of an item, or null.
    const std::size_t* position(const std::string& id) const;
    const AmbrelProtocol::TimelineItem* item(const std::string& id) const;

    // Takes a whole snapshot: the items, and `lastRev` their newest revision (0 for none).
    // A snapshot equal to what is shown changes nothing and reports nothing.
    TimelineChange replace(std::vector<AmbrelProtocol::TimelineItem> items);

    // Applies the operations in order. An upsert replaces its item in place or appends it; an
    // append grows the text of an agent reply or thought and keeps the item's revision, and
    // does nothing to any other kind or an unknown identifier (it still raises `lastRev`).
    TimelineChange apply(const std::vector<AmbrelProtocol::TimelineOp>& operations);

    // A snapshot is being read elsewhere. Operations that arrive meanwhile act on the items
    // shown, and are kept: `finishLoad` applies those newer than the snapshot again after it,
    // so that nothing pushed during the read is lost.
    void beginLoad();
    TimelineChange finishLoad(std::vector<AmbrelProtocol::TimelineItem> items);
    // A load that brought no snapshot; what it kept is applied already.
    void abandonLoad();
    bool isLoading() const { return loadsRunning_ > 0; }

private:
    bool applyOne(const AmbrelProtocol::TimelineOp& operation, TimelineChange& change);
    void rebuildIndex();

    std::vector<AmbrelProtocol::TimelineItem> items_;
    // Identifier to position; of two equal identifiers the later one.
    std::unordered_map<std::string, std::size_t> index_;
    std::int64_t lastRev_ = 0;
    int loadsRunning_ = 0;
    std::vector<AmbrelProtocol::TimelineOp> arrivedDuringLoad_;
};

} // namespace Ambrel::UI
