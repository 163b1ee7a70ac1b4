/*
 * Holds frames in one queue per sender until they expire or a channel appears, with running frame
 * and byte totals that must change together with the queues. A new frame is weighed against the
 * limits only after expired ones are gone, so stale frames never cost it its place. Announcement
 * times live in a table of their own, which release leaves alone.
 */
#include "AmbrelClient/Peer/HeldEnvelopes.hpp"

#include <iterator>

namespace AmbrelClient {

using AmbrelProtocol::EnvelopeFrame;

HeldEnvelopes::HeldEnvelopes(Limits limits)
    : limits_(limits)
{
}

bool HeldEnvelopes::hold(const std::string& sender, EnvelopeFrame frame, double now)
{
    dropExpired(now);
    // Read before the move below, which may empty the body.
    const std::size_t bytes = frame.body.size();
    if (!hasRoomFor(sender, bytes))
        return false;
    held_[sender].push_back(Held{now, std::move(frame)});
    ++frameCount_;
    byteCount_ += bytes;
    return true;
}

bool HeldEnvelopes::shouldAnnounce(const std::string& sender, double now)
{
    std::erase_if(announced_, [&](const auto& entry) { return now - entry.second > limits_.announcePauseSeconds; });
    const auto found = announced_.find(sender);
    if (found != announced_.end())
        return false;
    // With the table full a new sender goes unannounced until an entry ages out.
    if (announced_.size() >= limits_.announcedSenders)
        return false;
    announced_.emplace(sender, now);
    return true;
}

std::vector<EnvelopeFrame> HeldEnvelopes::release(const std::function<bool(const std::string&)>& hasChannel, double now)
{
    std::vector<EnvelopeFrame> released;
    for (auto entry = held_.begin(); entry != held_.end();) {
        if (!hasChannel(entry->first) && !entry->second.empty()) {
            ++entry;
            continue;
        }
        for (Held& held : entry->second) {
            // Subtracts the body's size, so it must come before the frame is moved out.
            forget(held);
            if (isFresh(held, now))
                released.push_back(std::move(held.frame));
        }
        entry = held_.erase(entry);
    }
    return released;
}

void HeldEnvelopes::dropExpired(double now)
{
    for (auto entry = held_.begin(); entry != held_.end();) {
        auto& list = entry->second;
        // Arrivals are appended in time order, so the first fresh frame ends the search.
        while (!list.empty() && !isFresh(list.front(), now)) {
            forget(list.front());
            list.pop_front();
        }
        entry = list.empty() ? held_.erase(entry) : std::next(entry);
    }
}

void HeldEnvelopes::forget(const Held& held)
{
    --frameCount_;
    byteCount_ -= held.frame.body.size();
}

bool HeldEnvelopes::hasRoomFor(const std::string& sender, std::size_t bytes) const
{
    // The byte total may reach its limit exactly. By default a sender's 33rd frame is refused.
    if (frameCount_ >= limits_.frames || byteCount_ + bytes > limits_.bytes)
        return false;
    const auto found = held_.find(sender);
    if (found == held_.end())
        return held_.size() < limits_.senders;
    return found->second.size() < limits_.framesPerSender;
}

} // namespace AmbrelClient
