/*
 * Keeps a copy of a timeline in step with pushed operations and with snapshots that are read while
 * more operations arrive. Each operation goes through `applyOne`, which checks its revision, edits
 * the items and reports the identifier it touched, while `replace` swaps the whole list.
 * `beginLoad` is paired with either `finishLoad` or `abandonLoad`, and overlapping loads share one
 * list of kept operations. The items and the index must change together, since lookups go through
 * the index.
 */
#include "Ambrel/UIModels/Chat/LocalTimeline.hpp"

#include <algorithm>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>

namespace Ambrel::UI {

using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using AmbrelProtocol::TimelineOp;

void TimelineChange::merge(TimelineChange other)
{
    reset = reset || other.reset;
    for (auto& id : other.ids) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(std::move(id));
    }
}

// The pointer leads into the index and is dead once `rebuildIndex` clears it.
const std::size_t* LocalTimeline::position(const std::string& id) const
{
    auto found = index_.find(id);
    return found == index_.end() ? nullptr : &found->second;
}

const TimelineItem* LocalTimeline::item(const std::string& id) const
{
    const auto* at = position(id);
    return at ? &items_[*at] : nullptr;
}

TimelineChange LocalTimeline::replace(std::vector<TimelineItem> items)
{
    std::int64_t newest = 0;
    for (const auto& item : items)
        newest = std::max(newest, item.rev);
    // This may lower the revision, and `finishLoad` relies on it. With `lastRev_` at 12 and a
    // snapshot whose newest is 10, kept operations 11 and 12 pass the check in `applyOne` again,
    // while 10 is skipped.
    lastRev_ = newest;
    if (items == items_)
        return {};
    items_ = std::move(items);
    rebuildIndex();
    return TimelineChange{true, {}};
}

TimelineChange LocalTimeline::apply(const std::vector<TimelineOp>& operations)
{
    if (isLoading())
        arrivedDuringLoad_.insert(arrivedDuringLoad_.end(), operations.begin(), operations.end());
    TimelineChange change;
    std::unordered_set<std::string> seen;
    for (const auto& operation : operations) {
        TimelineChange one;
        // `applyOne` returns true only after adding an identifier, so `front()` is valid here.
        if (applyOne(operation, one) && seen.insert(one.ids.front()).second)
            change.ids.push_back(std::move(one.ids.front()));
    }
    return change;
}

bool LocalTimeline::applyOne(const TimelineOp& operation, TimelineChange& change)
{
    const std::int64_t rev = operation.rev();
    if (lastRev_ >= rev)
        return false;
    lastRev_ = rev;
    if (const auto* upsert = std::get_if<TimelineOp::Upsert>(&operation.value)) {
        // The size before the push is the position the new item gets, so the push has to follow
        // directly.
        auto [found, added] = index_.try_emplace(upsert->item.id, items_.size());
        if (added)
            items_.push_back(upsert->item);
        else if (items_[found->second] == upsert->item)
            return false;
        else
            items_[found->second] = upsert->item;
        change.ids.push_back(upsert->item.id);
        return true;
    }
    const auto& append = std::get<TimelineOp::AppendText>(operation.value);
    auto found = index_.find(append.itemId);
    if (found == index_.end())
        return false;
    auto& body = items_[found->second].body.value;
    bool grew = std::visit(
        [&](auto& payload) {
            using Payload = std::decay_t<decltype(payload)>;
            // Decided at compile time, so the append need not compile for the other payloads.
            if constexpr (std::is_same_v<Payload, TimelineBody::Agent> || std::is_same_v<Payload, TimelineBody::Thought>) {
                payload.text += append.text;
                return true;
            } else {
                return false;
            }
        },
        body);
    if (!grew || append.text.empty())
        return false;
    change.ids.push_back(append.itemId);
    return true;
}

void LocalTimeline::beginLoad()
{
    // Only the first of overlapping loads clears the list; a later one must not drop what an
    // earlier one still needs.
    if (loadsRunning_++ == 0)
        arrivedDuringLoad_.clear();
}

TimelineChange LocalTimeline::finishLoad(std::vector<TimelineItem> items)
{
    if (loadsRunning_ > 0)
        --loadsRunning_;
    TimelineChange change = replace(std::move(items));
    // Kept until the last load ends, since each snapshot may predate them.
    auto arrived = isLoading() ? arrivedDuringLoad_ : std::exchange(arrivedDuringLoad_, {});
    TimelineChange again;
    // The same identifier may be added several times here; `merge` keeps it once.
    for (const auto& operation : arrived)
        applyOne(operation, again);
    change.merge(std::move(again));
    return change;
}

void LocalTimeline::abandonLoad()
{
    if (loadsRunning_ > 0 && --loadsRunning_ == 0)
        arrivedDuringLoad_.clear();
}

void LocalTimeline::rebuildIndex()
{
    index_.clear();
    index_.reserve(items_.size());
    for (std::size_t position = 0; position < items_.size(); ++position)
        index_[items_[position].id] = position;
}

} // namespace Ambrel::UI
