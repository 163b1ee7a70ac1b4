/*
 * Takes session outputs one at a time from a shared outbox and turns them into updates for the
 * local chat screen and session list and into events sent to devices. An output goes through
 * publish, which picks a handler by its kind; the handler finds the session and the recipients and
 * calls enqueue, which puts a copy in each recipient's Feed. A serve coroutine per Feed drains it
 * through deliver, so slow sending does not hold up consume. Queues, floors and serving flags are
 * touched on the main strand alone, without locks; session contents are read on the session's own
 * strand.
 */
#include "Ambrel/App/SessionOutputPublisher.hpp"

#include "Ambrel/Sessions/AgentSession.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Platform/ErrorDescription.hpp"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <cassert>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace Ambrel::App {

using AmbrelClient::OutgoingOptions;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::PushHint;
using AmbrelProtocol::TimelineOp;
using Sessions::SessionOutput;

namespace {

// How long a decision or a finished turn waits at the relay for a device that is offline.
constexpr std::int64_t storedAlertSeconds = 86'400;

// Stored for a day, with a push that replaces an earlier one of the same collapse identifier
// and is grouped with the session's others.
OutgoingOptions storedAlert(PushHint::Category category, AmbrelProtocol::AlertContent alert,
    std::optional<std::string> collapseId, std::string sessionId)
{
    OutgoingOptions options;
    options.store = true;
    options.ttl = storedAlertSeconds;
    options.push = OutgoingOptions::Push{category, std::move(alert), std::move(collapseId), std::move(sessionId)};
    return options;
}

// The revision is the session's own at the time of reading, so it is meaningful even when there
// are no items.
struct CatchUp {
    std::vector<AmbrelProtocol::TimelineItem> items;
    std::int64_t rev = 0;
};

// The session's items changed after the revision, as upserts in the order of their revisions,
// so that a reader that applies only newer revisions takes each; and the revision they reach.
asio::awaitable<CatchUp> readCatchUp(std::shared_ptr<Sessions::AgentSession> session, std::int64_t afterRev)
{
    // Items and revision are taken in one step on the session's strand, so no change can fall
    // between them: whatever is at or below this revision is already in the items. The lambda may
    // refer to the session parameter because the coroutine frame holds it until the await is over.
    CatchUp read = co_await Platform::onStrand(session->strand(), [&session, afterRev] {
        return CatchUp{session->itemsSince(afterRev).items, session->record().rev};
    });
    std::ranges::stable_sort(read.items, {}, &AmbrelProtocol::TimelineItem::rev);
    co_return read;
}

// The upserts in events of about `limit` bytes each, one item at least.
std::vector<std::vector<TimelineOp>> inEvents(std::vector<AmbrelProtocol::TimelineItem> items, std::size_t limit)
{
    std::vector<std::vector<TimelineOp>> events;
    // Starting at the limit makes the first item open an event, so back() below never meets an
    // empty list. With a limit of 100 and items of 60, 30 and 20 bytes, the first two share an
    // event (90) and the third opens another, as 110 is over the limit. An item of 150 gets an
    // event to itself, since items are not split.
    std::size_t bytes = limit;
    for (auto& item : items) {
        const std::size_t weight = AmbrelProtocol::wire(item).compactString().size();
        if (bytes + weight > limit) {
            events.emplace_back();
            bytes = 0;
        }
        bytes += weight;
        events.back().push_back(TimelineOp{TimelineOp::Upsert{std::move(item)}});
    }
    return events;
}

} // namespace

void SessionOutputPublisher::Floors::raise(const std::string& sessionId, std::int64_t rev)
{
    // A session without a floor starts at 0 here. The maximum keeps a floor from going down:
    // raising 20 to 15 leaves 20.
    auto& floor = floors_[sessionId];
    floor = std::max(floor, rev);
}

// Drops the operations a catch-up has already covered. With a floor of 12 and operations at 10, 12
// and 13, only 13 is returned and the floor is removed. If the operations end at 12, the result is
// empty and the floor stays for the next batch.
std::vector<TimelineOp> SessionOutputPublisher::Floors::pass(const std::string& sessionId, std::vector<TimelineOp> ops)
{
    const auto found = floors_.find(sessionId);
    if (found == floors_.end())
        return ops;
    const std::int64_t floor = found->second;
    std::erase_if(ops, [floor](const TimelineOp& op) { return op.rev() <= floor; });
    // Operations come in the order of their revisions: once one passes, all later ones do.
    if (!ops.empty())
        floors_.erase(found);
    return ops;
}

SessionOutputPublisher::Feed::Feed(asio::any_io_executor executor, std::size_t capacity, std::size_t capacityBytes)
    : outputs(std::move(executor), capacity, capacityBytes)
{
}

// The two capacities are for the queue made for each device in enqueue, not for the outbox that
// consume reads.
SessionOutputPublisher::SessionOutputPublisher(
    Platform::Strand main, SessionOutputPorts ports, std::size_t capacity, std::size_t capacityBytes)
    : main_(std::move(main))
    , ports_(std::move(ports))
    , capacity_(capacity)
    , capacityBytes_(capacityBytes)
{
}

asio::awaitable<void> SessionOutputPublisher::consume(std::shared_ptr<Sessions::SessionOutbox> outputs)
{
    assert(main_.running_in_this_thread());
    for (;;) {
        auto next = outputs->pop();
        std::optional<SessionOutput> output = co_await std::move(next);
        if (!output)
            co_return;
        // Locked only after the wait and held to the end of this pass, so the owner stays alive
        // while the output is published, including across its suspensions.
        const auto owner = ports_.owner.lock();
        if (!owner)
            co_return;
        try {
            auto publishing = publish(std::move(*output));
            co_await std::move(publishing);
        } catch (const std::exception&) {
            // One output that could not be published must not end the stream for the others.
            log_.error("Session output not published: " + Platform::errorDescription(std::current_exception()));
        }
    }
}

asio::awaitable<void> SessionOutputPublisher::publish(SessionOutput output)
{
    assert(main_.running_in_this_thread());
    // The handlers take their case by value, so the moved value lives in the handler's own
    // coroutine frame. All branches must return the same awaitable type for the visit to compile.
    auto publishing = std::visit(
        [this](auto& value) {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, SessionOutput::Ops>)
                return publishOps(std::move(value));
            else if constexpr (std::is_same_v<Case, SessionOutput::Changed>)
                return publishChanged(std::move(value));
            else if constexpr (std::is_same_v<Case, SessionOutput::Decision>)
                return publishDecision(std::move(value));
            else if constexpr (std::is_same_v<Case, SessionOutput::Finished>)
                return publishFinished(std::move(value));
            else
                return publishResync(std::move(value));
        },
        output.value);
    co_await std::move(publishing);
}

// Counts only what is still queued: an output already taken by serve for sending is not included.
// A device without a feed has nothing waiting, because serve removes a feed only once it is
// drained.
std::size_t SessionOutputPublisher::waitingFor(const std::string& deviceId) const
{
    const auto found = feeds_.find(deviceId);
    return found == feeds_.end() ? 0 : found->second->outputs.size();
}

std::size_t SessionOutputPublisher::bytesWaitingFor(const std::string& deviceId) const
{
    const auto found = feeds_.find(deviceId);
    return found == feeds_.end() ? 0 : found->second->outputs.bytes();
}

asio::awaitable<void> SessionOutputPublisher::publishOps(SessionOutput::Ops ops)
{
    const auto owned = ports_.ownedSession(ops.sessionId);
    if (!owned)
        co_return;
    // These are the floors of the shared stream, set by publishResync. Each device has floors of
    // its own, which deliver applies later.
    ops.ops = floors_.pass(ops.sessionId, std::move(ops.ops));
    if (ops.ops.empty())
        co_return;
    // The open chat shows the operations before any device does.
    ports_.localTimeline(ops.sessionId, ops.ops);
    // Timeline operations are never kept for later.
    std::vector<AmbrelClient::Device> online = ports_.recipients(AccessLevel::View, ops.projectId, *owned->session);
    std::erase_if(online, [](const AmbrelClient::Device& device) { return !device.online; });
    enqueue(online, SessionOutput{std::move(ops)});
    co_return;
}

asio::awaitable<void> SessionOutputPublisher::publishChanged(SessionOutput::Changed changed)
{
    const auto owned = ports_.ownedSession(changed.sessionId);
    if (!owned)
        co_return;
    auto listing = ports_.updateLocalSummary(owned->session);
    co_await std::move(listing);
    // Asked for after the wait above, so the list reflects the devices as they are now, not as
    // they were before the local update.
    std::vector<AmbrelClient::Device> online = ports_.recipients(AccessLevel::View, owned->projectId, *owned->session);
    std::erase_if(online, [](const AmbrelClient::Device& device) { return !device.online; });
    enqueue(online, SessionOutput{std::move(changed)});
    auto asserting = ports_.sessionsChanged();
    co_await std::move(asserting);
}

asio::awaitable<void> SessionOutputPublisher::publishDecision(SessionOutput::Decision decision)
{
    const auto owned = ports_.ownedSession(decision.sessionId);
    if (!owned)
        co_return;
    // A notice of the Done category goes to anyone who may view the session; other categories need
    // a device that may interact with it.
    const AccessLevel minimum = decision.category == PushHint::Category::Done ? AccessLevel::View : AccessLevel::Interact;
    // Stored at the relay, it reaches devices that are offline too.
    enqueue(ports_.recipients(minimum, decision.projectId, *owned->session), SessionOutput{std::move(decision)});
    co_return;
}

asio::awaitable<void> SessionOutputPublisher::publishFinished(SessionOutput::Finished finished)
{
    if (const auto owned = ports_.ownedSession(finished.sessionId))
        enqueue(ports_.recipients(AccessLevel::View, finished.projectId, *owned->session), SessionOutput{std::move(finished)});
    // Whoever ran the turn, it used the plan.
    ports_.turnFinished();
    co_return;
}

// The registry's stream coalesced the session's operations: its items changed since stand for
// them, here and for every device.
asio::awaitable<void> SessionOutputPublisher::publishResync(SessionOutput::Resync resync)
{
    const auto owned = ports_.ownedSession(resync.sessionId);
    if (!owned)
        co_return;
    auto reading = readCatchUp(owned->session, resync.afterRev);
    CatchUp read = co_await std::move(reading);
    // Raised before the check for empty items, so that operations still in the stream up to this
    // revision are dropped even when there is nothing to show. If the catch-up reads up to 45,
    // later operations at 43 to 45 are dropped, and the first at 46 passes and clears the floor.
    floors_.raise(resync.sessionId, read.rev);
    if (read.items.empty())
        co_return;
    std::vector<TimelineOp> upserts;
    upserts.reserve(read.items.size());
    // Copied, not moved, because the same items are split into events for the devices below.
    for (const auto& item : read.items)
        upserts.push_back(TimelineOp{TimelineOp::Upsert{item}});
    ports_.localTimeline(resync.sessionId, upserts);
    std::vector<AmbrelClient::Device> online = ports_.recipients(AccessLevel::View, owned->projectId, *owned->session);
    std::erase_if(online, [](const AmbrelClient::Device& device) { return !device.online; });
    for (auto& event : inEvents(std::move(read.items), catchUpEventBytes))
        enqueue(online, SessionOutput{SessionOutput::Ops{resync.sessionId, owned->projectId, std::move(event)}});
}

void SessionOutputPublisher::enqueue(const std::vector<AmbrelClient::Device>& devices, const SessionOutput& output)
{
    if (devices.empty())
        return;
    // Weighed once for all the devices it is copied to.
    const std::size_t weight = Sessions::SessionOutbox::weightOf(output);
    for (const AmbrelClient::Device& device : devices) {
        auto& feed = feeds_[device.id];
        if (!feed)
            feed = std::make_shared<Feed>(main_, capacity_, capacityBytes_);
        // Pushed before the flag is looked at: a sender already running will find the output on
        // its next tryPop, so no second one is needed.
        feed->outputs.push(output, weight);
        if (feed->serving)
            continue;
        // Set before the coroutine is spawned, so another enqueue before its first step does not
        // start a second sender, which could mix up the order of events for the device.
        feed->serving = true;
        asio::co_spawn(main_, serve(device.id, feed), Platform::logFailure(log_, "Session outputs to device " + device.id));
    }
}

asio::awaitable<void> SessionOutputPublisher::serve(std::string deviceId, std::shared_ptr<Feed> feed)
{
    // Keeps the publisher alive across the sends until the queue is drained.
    const auto self = shared_from_this();
    // The next output is taken only when the previous send is over. This keeps the device's events
    // in order and leaves the backlog in the outbox, where it can still coalesce.
    while (auto output = feed->outputs.tryPop()) {
        try {
            auto delivering = deliver(deviceId, *feed, std::move(*output));
            co_await std::move(delivering);
        } catch (const std::exception&) {
            log_.error("Session output to device " + deviceId
                + " not sent: " + Platform::errorDescription(std::current_exception()));
        }
    }
    // Nothing suspends between the empty tryPop and this line, so no output can be queued in
    // between and left without a sender.
    feed->serving = false;
    // A device's floors outlive its queue until its next operations pass them.
    const auto found = feeds_.find(deviceId);
    if (found != feeds_.end() && found->second == feed && feed->floors.empty())
        feeds_.erase(found);
}

asio::awaitable<void> SessionOutputPublisher::deliver(const std::string& deviceId, Feed& feed, SessionOutput output)
{
    if (auto* ops = std::get_if<SessionOutput::Ops>(&output.value)) {
        // Operations queued before a catch-up for this device may be covered by it already; if
        // none is newer, no event is sent.
        std::vector<TimelineOp> passed = feed.floors.pass(ops->sessionId, std::move(ops->ops));
        if (passed.empty())
            co_return;
        HostEvent event{HostEvent::Timeline{ops->sessionId, std::move(passed)}};
        auto sending = ports_.send(std::move(event), deviceId, OutgoingOptions::none());
        co_await std::move(sending);
    } else if (const auto* changed = std::get_if<SessionOutput::Changed>(&output.value)) {
        // Only the identifier is used from the queued change: the summary is read anew in
        // sendSummary.
        auto sending = sendSummary(deviceId, changed->sessionId, OutgoingOptions::none());
        co_await std::move(sending);
    } else if (auto* decision = std::get_if<SessionOutput::Decision>(&output.value)) {
        // Copied out first, since the alert it belongs to is moved away in the next statement.
        std::optional<std::string> collapseId = decision->alert.approvalId;
        OutgoingOptions options
            = storedAlert(decision->category, std::move(decision->alert), std::move(collapseId), decision->sessionId);
        auto sending = sendSummary(deviceId, decision->sessionId, std::move(options));
        co_await std::move(sending);
    } else if (auto* finished = std::get_if<SessionOutput::Finished>(&output.value)) {
        // One notice per session: a later turn's end replaces the earlier one's.
        OutgoingOptions options = storedAlert(
            PushHint::Category::Done, std::move(finished->alert), "done-" + finished->sessionId, finished->sessionId);
        auto sending = sendSummary(deviceId, finished->sessionId, std::move(options));
        co_await std::move(sending);
    } else {
        // The device fell behind: the session's latest state stands for what it missed.
        const auto& resync = std::get<SessionOutput::Resync>(output.value);
        const auto owned = ports_.ownedSession(resync.sessionId);
        if (!owned)
            co_return;
        auto reading = readCatchUp(owned->session, resync.afterRev);
        CatchUp read = co_await std::move(reading);
        // Holds back operations still queued for this device that the items below include. The
        // items themselves are sent directly and must not go through pass, which would drop them
        // all against the floor just raised.
        feed.floors.raise(resync.sessionId, read.rev);
        for (auto& ops : inEvents(std::move(read.items), catchUpEventBytes)) {
            HostEvent event{HostEvent::Timeline{resync.sessionId, std::move(ops)}};
            auto sending = ports_.send(std::move(event), deviceId, OutgoingOptions::none());
            co_await std::move(sending);
        }
    }
}

// Read as it is sent, so that each device gets the session as it is then, at its own access.
asio::awaitable<void> SessionOutputPublisher::sendSummary(
    const std::string& deviceId, const std::string& sessionId, OutgoingOptions options)
{
    // Looked up again because the output may have waited in the queue. If the session is no longer
    // found, nothing goes out, and a decision's or finished turn's push is dropped with it.
    const auto owned = ports_.ownedSession(sessionId);
    if (!owned)
        co_return;
    const AccessLevel access = ports_.access(deviceId, owned->projectId);
    const auto& session = owned->session;
    // Built on the session's strand, which owns its state; the coroutine then goes on to send the
    // finished copy.
    AmbrelProtocol::SessionSummary summary
        = co_await Platform::onStrand(session->strand(), [&session, access] { return session->summary(access); });
    HostEvent event{HostEvent::SessionChanged{std::move(summary)}};
    auto sending = ports_.send(std::move(event), deviceId, std::move(options));
    co_await std::move(sending);
}

} // namespace Ambrel::App
