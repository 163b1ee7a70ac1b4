/*
 * Queues events per phone and sends them in order, one at a time. An event enters through enqueue,
 * where coalesced decides between appending it, putting it in place of a waiting one and dropping
 * it. The first event of an idle feed starts the serve coroutine, which drains the queue and then
 * removes the feed from the map. Enqueue and serve share the feed without a lock, because both run
 * on the main strand and interleave only where serve awaits a send.
 */
#include "Ambrel/Proxy/PhoneEventFeeds.hpp"

#include "Foundation/JSONCoding.hpp"
#include "Platform/ErrorDescription.hpp"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <cassert>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

namespace Ambrel::Proxy {

using AmbrelProtocol::HostEvent;

namespace {

// What an event states as a whole, so that a later one of the same slot makes it stale; none
// for the events that each tell something of their own.
std::optional<std::string> slotOf(const PhoneEventFeeds::Event& event)
{
    // A push event gets no slot, so a later summary of the same session cannot replace it while it
    // waits.
    if (event.options.push)
        return std::nullopt;
    if (const auto* changed = std::get_if<HostEvent::SessionChanged>(&event.event.value))
        return "session " + changed->session.id;
    if (std::holds_alternative<HostEvent::HostChanged>(event.event.value))
        return "host";
    if (std::holds_alternative<HostEvent::Usage>(event.event.value))
        return "usage";
    return std::nullopt;
}

bool isKept(const PhoneEventFeeds::Event& event)
{
    return event.options.push || std::holds_alternative<HostEvent::SessionRemoved>(event.event.value);
}

// The size of the encoded event alone; the options sent along with it are not counted.
std::size_t weightOf(const HostEvent& event)
{
    try {
        return Foundation::encodeValueText(event, Foundation::DateForm::MillisecondsSince1970).size();
    } catch (const std::exception&) {
        return 0; // Its send fails too.
    }
}

} // namespace

PhoneEventFeeds::PhoneEventFeeds(Platform::Strand main, std::size_t capacity, std::size_t capacityBytes)
    : main_(std::move(main))
    , capacity_(capacity)
    , capacityBytes_(capacityBytes)
{
}

void PhoneEventFeeds::enqueue(std::shared_ptr<AmbrelClient::PeerMessenger> hub, const std::string& phoneId, Event event)
{
    assert(main_.running_in_this_thread());
    auto& feed = feeds_[phoneId];
    if (!feed)
        feed = std::make_shared<Feed>();
    feed->hub = std::move(hub);
    const std::size_t weight = weightOf(event.event);
    // True means the event may already have been moved into the queue, so it must not be used
    // after that.
    if (!coalesced(*feed, event, weight)) {
        feed->bytes += weight;
        feed->events.push_back(Waiting{std::move(event), weight});
    }
    if (feed->sending)
        return;
    // Set before the coroutine starts, so that another enqueue finds a sender and does not start a
    // second one, which could reorder the events.
    feed->sending = true;
    asio::co_spawn(main_, serve(phoneId, feed), Platform::logFailure(log_, "Events to phone " + phoneId));
}

bool PhoneEventFeeds::coalesced(Feed& feed, Event& event, std::size_t weight) const
{
    // With a capacity of 256, the 256th event is still appended and the next one meets a full
    // queue. A byte total exactly at the limit still fits.
    const bool full = feed.events.size() >= capacity_ || feed.bytes + weight > capacityBytes_;
    if (!full || isKept(event))
        return false;
    const auto slot = slotOf(event);
    if (!slot) {
        log_.debug("An event for a phone that falls behind was dropped");
        return true;
    }
    const auto stale
        = std::ranges::find_if(feed.events, [&](const Waiting& waiting) { return slotOf(waiting.event) == slot; });
    // With nothing to replace, the state is queued even past the limits, since dropping it would
    // lose it.
    if (stale == feed.events.end())
        return false;
    // The old weight is part of the total, so the subtraction cannot wrap: 900 bytes with 200
    // replaced by 250 become 950.
    feed.bytes = feed.bytes - stale->weight + weight;
    *stale = Waiting{std::move(event), weight};
    return true;
}

asio::awaitable<void> PhoneEventFeeds::serve(std::string phoneId, std::shared_ptr<Feed> feed)
{
    // Keeps this object alive while the coroutine is suspended in a send.
    const auto self = shared_from_this();
    while (!feed->events.empty()) {
        Waiting next = std::move(feed->events.front());
        // Taken off before the send, so that coalescing cannot overwrite an event already on its
        // way.
        feed->events.pop_front();
        feed->bytes -= next.weight;
        try {
            // The hub is read anew for each event, so those queued under an earlier hub leave
            // through the latest one.
            auto sending = feed->hub->send(AmbrelProtocol::AppMessage{std::move(next.event.event)}, phoneId,
                next.event.kind, std::move(next.event.options));
            co_await std::move(sending);
        } catch (const std::exception&) {
            // The phone misses this event; later ones carry the state again.
        }
    }
    // Nothing suspends between the empty check and the erase, so no event can slip into a feed
    // that is about to go.
    feed->sending = false;
    const auto found = feeds_.find(phoneId);
    if (found != feeds_.end() && found->second == feed)
        feeds_.erase(found);
}

std::size_t PhoneEventFeeds::pending() const
{
    std::size_t count = 0;
    // The event being sent has left its queue, hence the extra one: three waiting and a sender
    // count as four.
    for (const auto& [phoneId, feed] : feeds_)
        count += feed->events.size() + (feed->sending ? 1 : 0);
    return count;
}

std::size_t PhoneEventFeeds::waitingFor(const std::string& phoneId) const
{
    const auto found = feeds_.find(phoneId);
    return found == feeds_.end() ? 0 : found->second->events.size();
}

std::size_t PhoneEventFeeds::bytesWaitingFor(const std::string& phoneId) const
{
    const auto found = feeds_.find(phoneId);
    return found == feeds_.end() ? 0 : found->second->bytes;
}

} // namespace Ambrel::Proxy
