#pragma once

#include "AmbrelClient/Peer/Calls/PeerMessenger.hpp"
#include "AmbrelProtocol/EnvelopeKind.hpp"
#include "AmbrelProtocol/HostEvent.hpp"
#include "Platform/Async.hpp"
#include "Platform/Logger.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace Ambrel::Proxy {

// The Proxy's events on their way from this Client to its phones. Every phone has its own queue
// and sender, so that a phone whose sends wait holds neither another phone nor the Proxy's
// later events. Past `capacity` events, or `capacityBytes` of them as they are encoded, a
// phone's queue coalesces: a session's summary, the host record and the usage replace the
// waiting one of their kind, alerts and removed sessions are all kept, and the rest (timeline
// operations) are dropped: the phone reads a session's timeline again from the revision of its
// summary.
//
// Lives on the main strand.
class PhoneEventFeeds : public std::enable_shared_from_this<PhoneEventFeeds> {
public:
    static constexpr std::size_t phoneCapacity = 256;
    static constexpr std::size_t phoneCapacityBytes = 8 * 1024 * 1024;

    struct Event {
        AmbrelProtocol::HostEvent event;
        AmbrelProtocol::EnvelopeKind kind = AmbrelProtocol::EnvelopeKind::Event;
        AmbrelClient::OutgoingOptions options;
    };

    explicit PhoneEventFeeds(
        Platform::Strand main, std::size_t capacity = phoneCapacity, std::size_t capacityBytes = phoneCapacityBytes);
    PhoneEventFeeds(const PhoneEventFeeds&) = delete;
    PhoneEventFeeds& operator=(const PhoneEventFeeds&) = delete;

    // Queues the event for the phone, to be sent through `hub`, and starts the phone's sender
    // when it has none. Never waits.
    void enqueue(std::shared_ptr<AmbrelClient::PeerMessenger> hub, const std::string& phoneId, Event event);
    // The events queued or being sent, for every phone; for checks.
    std::size_t pending() const;
    // What waits for one phone, in events and in bytes; for checks.
    std::size_t waitingFor(const std::string& phoneId) const;
    std::size_t bytesWaitingFor(const std::string& phoneId) const;

private:
    struct Waiting {
        Event event;
        std::size_t weight = 0;
    };
    struct Feed {
        std::shared_ptr<AmbrelClient::PeerMessenger> hub;
        std::deque<Waiting> events;
        std::size_t bytes = 0;
        bool sending = false;
    };

    // Whether the event took the place of one that waits or was dropped; false to queue it.
    bool coalesced(Feed& feed, Event& event, std::size_t weight) const;
    asio::awaitable<void> serve(std::string phoneId, std::shared_ptr<Feed> feed);

    Platform::Strand main_;
    const std::size_t capacity_;
    const std::size_t capacityBytes_;
    std::map<std::string, std::shared_ptr<Feed>> feeds_;
    Platform::Logger log_{"proxy"};
};

} // namespace Ambrel::Proxy
