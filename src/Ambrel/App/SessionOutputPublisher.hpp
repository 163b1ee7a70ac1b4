#pragma once

#include "Ambrel/Sessions/SessionManager.hpp"
#include "Ambrel/Sessions/SessionOutbox.hpp"
#include "AmbrelClient/Peer/Calls/PeerMessenger.hpp"
#include "AmbrelClient/Service/Device.hpp"
#include "AmbrelProtocol/AccessLevel.hpp"
#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"
#include "Platform/Async.hpp"
#include "Platform/Logger.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::App {

// What the publisher needs of the application model; each is called on the main strand.
struct SessionOutputPorts {
    using OwnedSession = Sessions::SessionManager::OwnedSession;

    // The consumer ends at the first value after the owner is gone.
    std::weak_ptr<const void> owner;
    // The loaded session of the signed-in user under the identifier, with its project; none
    // when the session may not be published.
    std::function<std::optional<OwnedSession>(const std::string& sessionId)> ownedSession;
    // The devices that may see the session at `minimum` access or above.
    std::function<std::vector<AmbrelClient::Device>(
        AmbrelProtocol::AccessLevel minimum, const std::string& projectId, const Sessions::AgentSession& session)>
        recipients;
    // A device's access to a project.
    std::function<AmbrelProtocol::AccessLevel(const std::string& deviceId, const std::string& projectId)> access;
    // This computer's own chat screen and session list; the sleep assertion after a change.
    std::function<void(const std::string& sessionId, const std::vector<AmbrelProtocol::TimelineOp>& ops)> localTimeline;
    std::function<asio::awaitable<void>(std::shared_ptr<Sessions::AgentSession> session)> updateLocalSummary;
    std::function<asio::awaitable<void>()> sessionsChanged;
    // Told of every finished turn, published or not.
    std::function<void()> turnFinished;
    // Sends one event to one device; never throws.
    std::function<asio::awaitable<void>(
        AmbrelProtocol::HostEvent event, std::string deviceId, AmbrelClient::OutgoingOptions options)>
        send;
};

// The one consumer of the sessions' outputs: each is published only for a session of the
// signed-in user, mirrored to this computer's own chat screen and session list, and queued for
// each paired device that may see its project. Every device has its own queue and sender, so
// that one that falls behind never delays another; its queue is a SessionOutbox of its own,
// which past its capacity, in values or in the bytes of their timeline operations, coalesces
// the device's timeline into the latest state of each session and keeps every decision and
// finished turn, which are stored at the relay with a push.
//
// Lives on the main strand.
class SessionOutputPublisher : public std::enable_shared_from_this<SessionOutputPublisher> {
public:
    // The outputs waiting for one device before its timeline operations coalesce.
    static constexpr std::size_t deviceCapacity = 256;
    // The bytes of timeline operations waiting for one device before they coalesce.
    static constexpr std::size_t deviceCapacityBytes = 8 * 1024 * 1024;
    // The most an event of coalesced items should weigh, well within a relay envelope.
    static constexpr std::size_t catchUpEventBytes = 1024 * 1024;

    SessionOutputPublisher(Platform::Strand main, SessionOutputPorts ports, std::size_t capacity = deviceCapacity,
        std::size_t capacityBytes = deviceCapacityBytes);
    SessionOutputPublisher(const SessionOutputPublisher&) = delete;
    SessionOutputPublisher& operator=(const SessionOutputPublisher&) = delete;

    // Reads the outputs until the stream ends or the owner is gone. Holds nothing of the
    // owner while it waits.
    asio::awaitable<void> consume(std::shared_ptr<Sessions::SessionOutbox> outputs);
    // Publishes one output.
    asio::awaitable<void> publish(Sessions::SessionOutput output);

    // What waits for the device, in values and in bytes; for checks.
    std::size_t waitingFor(const std::string& deviceId) const;
    std::size_t bytesWaitingFor(const std::string& deviceId) const;

private:
    // Where each session's timeline already stands for a reader: after a catch-up, operations
    // at or below the revision it read are not passed on again.
    class Floors {
    public:
        void raise(const std::string& sessionId, std::int64_t rev);
        std::vector<AmbrelProtocol::TimelineOp> pass(const std::string& sessionId, std::vector<AmbrelProtocol::TimelineOp> ops);
        bool empty() const { return floors_.empty(); }

    private:
        std::map<std::string, std::int64_t> floors_;
    };
    struct Feed {
        Feed(asio::any_io_executor executor, std::size_t capacity, std::size_t capacityBytes);
        Sessions::SessionOutbox outputs;
        Floors floors;
        bool serving = false;
    };

    asio::awaitable<void> publishOps(Sessions::SessionOutput::Ops ops);
    asio::awaitable<void> publishChanged(Sessions::SessionOutput::Changed changed);
    asio::awaitable<void> publishDecision(Sessions::SessionOutput::Decision decision);
    asio::awaitable<void> publishFinished(Sessions::SessionOutput::Finished finished);
    asio::awaitable<void> publishResync(Sessions::SessionOutput::Resync resync);

    // Queues the output for each device and starts its sender when it has none.
    void enqueue(const std::vector<AmbrelClient::Device>& devices, const Sessions::SessionOutput& output);
    asio::awaitable<void> serve(std::string deviceId, std::shared_ptr<Feed> feed);
    asio::awaitable<void> deliver(const std::string& deviceId, Feed& feed, Sessions::SessionOutput output);
    asio::awaitable<void> sendSummary(const std::string& deviceId, const std::string& sessionId,
        AmbrelClient::OutgoingOptions options);

    Platform::Strand main_;
    const SessionOutputPorts ports_;
    const std::size_t capacity_;
    const std::size_t capacityBytes_;
    Floors floors_;
    std::map<std::string, std::shared_ptr<Feed>> feeds_;
    Platform::Logger log_{"app"};
};

} // namespace Ambrel::App
