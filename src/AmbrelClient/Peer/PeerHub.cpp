/*
 * Exchanges sealed messages with paired devices and matches RPC answers to their calls. Public
 * methods hop to one strand, which guards the sessions, links, queues and task counts without a
 * lock. Outgoing messages are sealed in `transmit` or `sendStreamOnStrand`, and `deliver` tries a
 * direct link before the relay. Incoming relay events run from `listenLoop` through `handle` to
 * `receive`, which opens, checks and decodes each envelope before a session or call takes it.
 * Senders without a session have their frames held until `updatePairings` adds them. `stop`
 * refuses new sends, fails open calls, cancels the tasks and waits for them to end.
 */
#include "AmbrelClient/Peer/PeerHub.hpp"

#include "AmbrelClient/Lan/LanLinkError.hpp"
#include "AmbrelProtocol/PayloadCodec.hpp"
#include "Foundation/UUIDText.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cassert>

namespace AmbrelClient {

using namespace boost::asio::experimental::awaitable_operators;
using AmbrelProtocol::AppMessage;
using AmbrelProtocol::EnvelopeFrame;
using AmbrelProtocol::EnvelopeHeader;
using AmbrelProtocol::EnvelopeKind;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::PairChannel;
using AmbrelProtocol::PayloadCodec;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::RPCResponse;
using AmbrelProtocol::StreamFrame;
using Foundation::JSONValue;


namespace {

// The same error asio gives a cancelled operation, so a call ended through its receipt looks to
// its waiter like any other cancelled wait.
std::exception_ptr cancellation()
{
    return std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
}

std::shared_ptr<const Platform::UptimeClock> uptimeOrSystem(std::shared_ptr<const Platform::UptimeClock> uptime)
{
    if (uptime)
        return uptime;
    // The system clock is not owned here, so the pointer gets a deleter that does nothing; the
    // default one would delete an object reached through a reference.
    return std::shared_ptr<const Platform::UptimeClock>(&Platform::systemUptimeClock(), [](const auto*) {});
}

// Runs once, in the hub's constructor, so that later code such as `now()` can use `uptime` without
// a null check.
PeerHubOptions completed(PeerHubOptions options)
{
    options.uptime = uptimeOrSystem(std::move(options.uptime));
    options.lanLink = LanLinkConfig::completed(std::move(options.lanLink));
    return options;
}

// The most JSON decoded on the hub's strand: about a millisecond of work. A larger message, or
// a compressed one that inflates past it, is decoded on the decoders' thread instead, so that
// one peer's large payload never holds the strand that answers the others.
constexpr std::size_t strandDecodeBytes = 128 * 1024;

// State changes and control frames waiting for the control handler.
constexpr std::size_t controlQueueEvents = 256;

// Sets `bytes` to the payload's decoded weight; the caller's frame outlives the decode.
asio::awaitable<PayloadCodec::Decoded> decodeOn(asio::any_io_executor decoders, Foundation::Bytes plaintext, std::size_t& bytes)
{
    // The inner coroutine takes its body and pointer as parameters, which its frame keeps, and
    // runs on the decoders' executor. The caller stays suspended meanwhile, so it does not read
    // `bytes` while the other thread writes it, and it resumes on its own executor.
    co_return co_await asio::co_spawn(
        std::move(decoders),
        [](Foundation::Bytes body, std::size_t* bytes) -> asio::awaitable<PayloadCodec::Decoded> {
            co_return PayloadCodec::decode(body, bytes);
        }(std::move(plaintext), &bytes),
        asio::use_awaitable);
}

// Short requests that steer work already running, directly or forwarded by a Client for one of
// its phones: they take the control lane.
bool isControl(RPCMethod method)
{
    // A method missing from this list is ordinary, so a new steering request has to be added here
    // to get the control lane, both directly and when forwarded.
    switch (method) {
    case RPCMethod::SessionCancel:
    case RPCMethod::DecisionRespond:
    case RPCMethod::SessionSetMode:
    case RPCMethod::SessionSetModel:
    case RPCMethod::SessionSetConfig:
    case RPCMethod::ProxyDetach:
    case RPCMethod::TunnelClose:
    case RPCMethod::PreviewStop:
    case RPCMethod::ScreenStop:
        return true;
    default:
        return false;
    }
}

// A proxied request is judged by the method it carries: `ProxyRequest` with
// `params.request.method` naming `SessionCancel` takes the control lane. Each step yields nothing
// if its field is absent, is not a string or names no known method, and the request is then
// ordinary. One level is unwrapped, so a proxy request inside another is ordinary too.
RequestLane laneOf(const RPCRequest& request)
{
    if (request.method != RPCMethod::ProxyRequest)
        return isControl(request.method) ? RequestLane::Control : RequestLane::Ordinary;
    const auto forwarded = request.params["request"];
    const auto method = forwarded ? (*forwarded)["method"] : std::nullopt;
    const auto name = method ? method->stringValue() : std::nullopt;
    const auto known = name ? AmbrelProtocol::rpcMethodFromWire(*name) : std::nullopt;
    return known && isControl(*known) ? RequestLane::Control : RequestLane::Ordinary;
}

// The error that `dispatch` puts in its refusal, so that a request the session does not admit can
// still be answered under its own id.
RPCErrorInfo busy()
{
    return {RPCErrorInfo::Code::Unavailable, "The Mac is busy with other requests from this device. Try again in a moment."};
}

// Wakes every wait on the timer, present and future.
void fire(asio::steady_timer& signal)
{
    // Setting the expiry cancels the waits in progress, and an expiry in the past completes later
    // ones at once. A plain `cancel()` would miss a loop that is not waiting at that moment.
    signal.expires_at(asio::steady_timer::time_point::min());
}

// Works because a stop signal is created with the greatest expiry and `fire` alone sets the least.
bool fired(const asio::steady_timer& signal)
{
    return signal.expiry() == asio::steady_timer::time_point::min();
}

} // namespace

PeerRPCReceipt::PeerRPCReceipt(std::shared_ptr<Platform::OneShot<Outcome>> outcome, std::function<void()> cancel)
    : outcome_(std::move(outcome))
    , cancel_(std::move(cancel))
{
}

// Waits for the answer to a request that has already been sent. The outcome holds either an
// exception, which is rethrown here to the caller, or the JSON result.
asio::awaitable<JSONValue> PeerRPCReceipt::value()
{
    Outcome outcome;
    try {
        outcome = co_await outcome_->wait();
    } catch (const boost::system::system_error&) {
        // Only a cancelled wait fails: the call is abandoned with it.
        cancel_();
        // The caller still sees its own cancellation; `cancel_` has by then merely posted the end
        // of the call to the hub's strand.
        throw;
    }
    if (const auto* failure = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*failure);
    co_return std::get<JSONValue>(std::move(outcome));
}

// The hub must be owned by a `shared_ptr`: receipts reach it through `weak_from_this()`, which
// yields an empty pointer for an object that is not owned that way.
std::shared_ptr<PeerHub> PeerHub::make(asio::any_io_executor executor, std::shared_ptr<PeerRelay> relay,
    AmbrelProtocol::DeviceIdentity identity, std::string localDeviceId, Options options)
{
    return std::shared_ptr<PeerHub>(
        new PeerHub(std::move(executor), std::move(relay), std::move(identity), std::move(localDeviceId), std::move(options)));
}

// Members are initialised in the order the class declares them, so `strand_` and `options_` must
// be declared before `sessionSetup_`, `held_` and the timers that read them, and `localDeviceId_`
// before `lan_`. The callbacks given to the sessions and to `lan_` capture the raw `this`, so the
// hub must outlive their use.
PeerHub::PeerHub(asio::any_io_executor executor, std::shared_ptr<PeerRelay> relay,
    AmbrelProtocol::DeviceIdentity identity, std::string localDeviceId, Options options)
    : relay_(std::move(relay))
    , identity_(std::move(identity))
    , localDeviceId_(std::move(localDeviceId))
    , options_(completed(std::move(options)))
    , strand_(asio::make_strand(executor))
    , sessionSetup_{strand_, options_.session, options_.clock, options_.uptime,
          std::make_shared<EnvelopeReplayStore>(options_.replay),
          [this](asio::awaitable<void> task, std::string what, std::shared_ptr<asio::cancellation_signal> signal) {
              spawnTask(std::move(task), std::move(what), std::move(signal));
          }}
    , held_(options_.held)
    , directEvents_(strand_)
    , tasksEnded_(strand_, asio::steady_timer::time_point::max())
    , lan_(localDeviceId_, [this](const std::shared_ptr<LanLink>& link) { dropLanLink(link); })
    , relayTransport_(relay_)
{
}

// Every task of the hub has ended by now; a decode that ran for none of them is waited for.
PeerHub::~PeerHub()
{
    // Null unless some payload was too large to decode on the strand.
    if (decoders_)
        decoders_->join();
}

// The pool is created on first use, so a hub that meets no large payload has no extra thread. The
// strand keeps two callers from creating it at once, and its single thread decodes one payload at
// a time.
asio::any_io_executor PeerHub::decoders()
{
    assert(strand_.running_in_this_thread());
    if (!decoders_)
        decoders_ = std::make_unique<asio::thread_pool>(1);
    return decoders_->get_executor();
}

// The hub keeps a weak reference and locks it at each delivery, so it does not extend the
// delegate's life between deliveries, and a replacement also serves work that was queued before
// it.
asio::awaitable<void> PeerHub::setDelegate(std::weak_ptr<PeerHubDelegate> delegate)
{
    // The values are parameters of the lambda and not captures: a coroutine's frame keeps its
    // parameters, while captures stay in the lambda object and die with it. The other setters
    // follow the same pattern.
    co_await Platform::onStrand(strand_, [](PeerHub* hub, std::weak_ptr<PeerHubDelegate> delegate) -> asio::awaitable<void> {
        hub->delegate_ = std::move(delegate);
        co_return;
    }(this, std::move(delegate)));
}

asio::awaitable<void> PeerHub::setUnknownPeerHandler(UnknownPeerHandler handler)
{
    co_await Platform::onStrand(strand_, [](PeerHub* hub, UnknownPeerHandler handler) -> asio::awaitable<void> {
        hub->unknownPeerHandler_ = std::move(handler);
        co_return;
    }(this, std::move(handler)));
}

asio::awaitable<void> PeerHub::setControlHandler(ControlHandler handler)
{
    co_await Platform::onStrand(strand_, [](PeerHub* hub, ControlHandler handler) -> asio::awaitable<void> {
        hub->controlHandler_ = std::move(handler);
        co_return;
    }(this, std::move(handler)));
}

// May be called before or after `start()`: both try to start the direct loop, and whichever finds
// the handler set and no loop running does so.
asio::awaitable<void> PeerHub::setDirectHandler(DirectHandler handler)
{
    co_await Platform::onStrand(strand_, [](PeerHub* hub, DirectHandler handler) -> asio::awaitable<void> {
        hub->directHandler_ = std::move(handler);
        hub->startDirectTask();
        co_return;
    }(this, std::move(handler)));
}

asio::awaitable<void> PeerHub::start()
{
    co_await Platform::onStrand(strand_, [](PeerHub* hub) -> asio::awaitable<void> {
        hub->startOnStrand();
        co_return;
    }(this));
}

// Returns after the last task started through `spawnTask` has ended, not when the cancellation has
// merely been requested.
asio::awaitable<void> PeerHub::stop()
{
    co_await Platform::onStrand(strand_, stopOnStrand());
}

asio::awaitable<void> PeerHub::updatePairings(std::vector<Pairing> pairings)
{
    co_await Platform::onStrand(strand_, [](PeerHub* hub, std::vector<Pairing> pairings) -> asio::awaitable<void> {
        hub->updatePairingsOnStrand(pairings);
        co_return;
    }(this, std::move(pairings)));
}

asio::awaitable<void> PeerHub::updatePresence(std::string deviceId, bool online, std::optional<Foundation::Date> lastSeenAt)
{
    co_await Platform::onStrand(strand_,
        [](PeerHub* hub, std::string deviceId, bool online, std::optional<Foundation::Date> lastSeenAt) -> asio::awaitable<void> {
            hub->updatePresenceOnStrand(deviceId, online, lastSeenAt);
            co_return;
        }(this, std::move(deviceId), online, lastSeenAt));
}

// Returns copies, which do not follow later changes. The sort is stable, so devices of the same
// name keep the order in which the sessions were walked.
asio::awaitable<std::vector<Device>> PeerHub::peers()
{
    co_return co_await Platform::onStrand(strand_, [](PeerHub* hub) -> asio::awaitable<std::vector<Device>> {
        std::vector<Device> devices;
        for (const auto& entry : hub->sessions_)
            devices.push_back(entry.second->device());
        std::ranges::stable_sort(devices, {}, &Device::name);
        co_return devices;
    }(this));
}

asio::awaitable<std::optional<Device>> PeerHub::peer(std::string deviceId)
{
    co_return co_await Platform::onStrand(strand_, [](PeerHub* hub, std::string deviceId) -> asio::awaitable<std::optional<Device>> {
        const auto found = hub->findSession(deviceId);
        if (!found)
            co_return std::nullopt;
        co_return found->device();
    }(this, std::move(deviceId)));
}

// Completes once a link has accepted the message or throws if none did; it does not wait for the
// peer to handle it. The link that `transmit` reports is of use to calls alone and is dropped
// here.
asio::awaitable<void> PeerHub::send(AppMessage message, std::string peerId, EnvelopeKind kind, OutgoingOptions options)
{
    co_await Platform::onStrand(strand_, transmit(std::move(message), std::move(peerId), kind, std::move(options)));
}

asio::awaitable<void> PeerHub::sendStream(StreamFrame frame, std::string peerId)
{
    co_await Platform::onStrand(strand_, sendStreamOnStrand(std::move(frame), std::move(peerId)));
}

asio::awaitable<void> PeerHub::broadcast(HostEvent event, EnvelopeKind kind, std::function<bool(const Device&)> filter)
{
    co_await Platform::onStrand(strand_, broadcastOnStrand(std::move(event), kind, std::move(filter)));
}

// Works in two steps: `startCall` registers the call and spawns its sending on the strand, then
// this coroutine waits for the outcome. Every failure that `startCall` and its task find, a
// missing pairing included, arrives through that outcome and is rethrown here.
asio::awaitable<JSONValue> PeerHub::callRaw(RPCMethod method, JSONValue params, std::string peerId, Seconds timeout)
{
    const auto outcome = co_await Platform::onStrand(strand_, startCall(method, std::move(params), std::move(peerId), timeout));
    Outcome result = co_await outcome->wait();
    if (const auto* failure = std::get_if<std::exception_ptr>(&result))
        std::rethrow_exception(*failure);
    co_return std::get<JSONValue>(std::move(result));
}

// Unlike `callRaw`, this returns when the request has been sent and throws if it could not be. The
// answer is awaited separately through the receipt, so a caller can send several requests in order
// before waiting for any of them.
asio::awaitable<PeerRPCReceipt> PeerHub::enqueueCallRaw(RPCMethod method, JSONValue params, std::string peerId, Seconds timeout)
{
    co_return co_await Platform::onStrand(strand_, enqueueCallOnStrand(method, std::move(params), std::move(peerId), timeout));
}

asio::awaitable<void> PeerHub::cancelCalls(std::string peerId)
{
    co_await Platform::onStrand(strand_, [](PeerHub* hub, std::string peerId) -> asio::awaitable<void> {
        hub->cancelCallsOnStrand(peerId);
        co_return;
    }(this, std::move(peerId)));
}

asio::awaitable<std::size_t> PeerHub::pendingCallCount()
{
    co_return co_await Platform::onStrand(strand_, [](PeerHub* hub) -> asio::awaitable<std::size_t> {
        std::size_t count = 0;
        for (const auto& entry : hub->sessions_)
            count += entry.second->callCount();
        co_return count;
    }(this));
}

asio::awaitable<PeerHub::HeldCounts> PeerHub::heldCounts()
{
    co_return co_await Platform::onStrand(strand_, [](PeerHub* hub) -> asio::awaitable<HeldCounts> {
        co_return HeldCounts{hub->held_.frameCount(), hub->held_.byteCount(), hub->held_.senderCount(),
            hub->held_.announcedCount()};
    }(this));
}

// The one time base for held frames: their arrival, announcement and release are compared with
// each other, so all three must read this clock.
double PeerHub::now() const
{
    return options_.uptime->now();
}

// Counts the task and records its cancellation signal, the two things `stopOnStrand` relies on.
// Work started with a bare `co_spawn` would be neither cancelled nor waited for by a stop. A
// caller that passes its own signal can also cancel that single task.
void PeerHub::spawnTask(asio::awaitable<void> task, std::string what, std::shared_ptr<asio::cancellation_signal> signal)
{
    assert(strand_.running_in_this_thread());
    ++liveTasks_;
    if (!signal)
        signal = std::make_shared<asio::cancellation_signal>();
    taskSignals_.insert(signal);
    const asio::cancellation_slot slot = signal->slot();
    // The completion keeps the signal: its slot serves the task until the task has ended.
    asio::co_spawn(strand_, std::move(task),
        asio::bind_cancellation_slot(slot,
            [this, signal, failed = Platform::logFailure(log_, std::move(what))](std::exception_ptr error) {
                // The failure is logged first; the count drops last, because reaching zero lets a
                // waiting stop return.
                failed(error);
                taskSignals_.erase(signal);
                taskEnded();
            }));
}

void PeerHub::taskEnded()
{
    // Cancelling the timer wakes the wait in `stopOnStrand`. With no stop in progress there is
    // nothing to wake.
    if (--liveTasks_ == 0)
        tasksEnded_.cancel();
}

// The loops of one run share this timer and each holds its own reference. A stop fires it and
// drops the member, so the old loops still see their fired signal while the next start gets a
// fresh one.
std::shared_ptr<asio::steady_timer> PeerHub::runningSignal()
{
    if (!stopSignal_)
        stopSignal_ = std::make_shared<asio::steady_timer>(strand_, asio::steady_timer::time_point::max());
    return stopSignal_;
}

void PeerHub::startOnStrand()
{
    assert(strand_.running_in_this_thread());
    // A second start while listening does nothing; two listen loops would take alternate events
    // from the relay and break their order.
    if (listening_)
        return;
    listening_ = true;
    stopped_ = false;
    // A stop closes the queue, so each start needs a new one. The control loop gets it as an
    // argument and keeps it after the member has been reset.
    controlQueue_ = std::make_shared<PeerRelay::EventQueue>(strand_, controlQueueEvents);
    spawnTask(controlLoop(controlQueue_), "control loop");
    spawnTask(listenLoop(runningSignal()), "listen loop");
    startDirectTask();
}

// Without a handler no loop is started, and `setDirectHandler` calls this again. The flag keeps a
// replaced handler from starting a second loop, since the running one reads the handler anew for
// each event.
void PeerHub::startDirectTask()
{
    if (directTaskRunning_ || !directHandler_)
        return;
    directTaskRunning_ = true;
    spawnTask(directLoop(runningSignal()), "direct link loop");
}

// The order matters: new sends are refused first, then the loops are told to end, then calls and
// session work fail, and the tasks are cancelled and awaited last. Waiting any earlier could leave
// tasks blocked on work that nothing had yet told to end.
asio::awaitable<void> PeerHub::stopOnStrand()
{
    assert(strand_.running_in_this_thread());
    listening_ = false;
    stopped_ = true;
    directTaskRunning_ = false;
    if (stopSignal_) {
        // Fired before the member is dropped, as the loops hold the same timer. Resetting alone
        // would leave them waiting.
        fire(*stopSignal_);
        stopSignal_.reset();
    }
    if (controlQueue_) {
        controlQueue_->close();
        controlQueue_.reset();
    }
    // Handlers hear the cancellation before the wait for them. A session outlives the stop with
    // its channel and replay guard, as a relay rebuild keeps the peer; its work starts afresh.
    for (const auto& entry : sessions_) {
        entry.second->failCalls(PeerHubErrors::connectionClosed());
        entry.second->stopWork();
    }
    stopLanOnStrand();
    // Whatever a task waits for, a relay that does not read or a handler of the application's,
    // the stop does not wait for it.
    const auto signals = taskSignals_;
    // Iterates a copy, because a task may end during `emit` and erase its signal from
    // `taskSignals_`, which would invalidate the iterator. The copy also keeps each signal alive
    // while it emits.
    for (const auto& signal : signals)
        signal->emit(asio::cancellation_type::terminal);
    // The count decides, not the wake-up: it is read again after each wait, and with no live task
    // the stop returns without waiting.
    while (liveTasks_ > 0) {
        tasksEnded_.expires_at(asio::steady_timer::time_point::max());
        co_await tasksEnded_.async_wait(Platform::noThrow); // Cancelled when the last task ends.
    }
}

// Takes one relay event at a time and finishes handling it before the next. This keeps envelopes
// in arrival order and lets a slow receiver slow the reading of the relay.
asio::awaitable<void> PeerHub::listenLoop(std::shared_ptr<asio::steady_timer> stopSignal)
{
    for (;;) {
        // Tested in each round, because the `tryPop` path does not wait on the signal: a queue
        // that never runs empty would otherwise hide the stop.
        if (fired(*stopSignal))
            co_return;
        // A queued event is taken at once; only an empty queue needs the stop beside its wait.
        std::optional<AmbrelConnectionEvent> event = relay_->events().tryPop();
        if (!event) {
            auto next = co_await (relay_->events().pop() || stopSignal->async_wait(Platform::noThrow));
            // Index 0 is the queue and index 1 the stop signal, in the order of the operands
            // above; `||` cancels the wait that did not finish first.
            if (next.index() == 1)
                co_return;
            event = std::move(std::get<0>(next));
        }
        // An empty result from the waiting pop means that no more events will come, unlike one
        // from `tryPop`, which leads to the wait above.
        if (!event)
            co_return;
        co_await handle(std::move(*event));
    }
}

asio::awaitable<void> PeerHub::controlLoop(std::shared_ptr<PeerRelay::EventQueue> queue)
{
    for (;;) {
        auto event = co_await queue->pop();
        // The second test discards what was still queued when a stop closed the queue, so the
        // handler is not called for leftover events.
        if (!event || queue->isClosed())
            co_return;
        if (!controlHandler_)
            continue;
        // A copy, because `setControlHandler` may replace the member while the handler is
        // suspended, which would destroy the callable under its running coroutine.
        const ControlHandler handler = controlHandler_;
        try {
            co_await handler(std::move(*event));
        } catch (const std::exception& error) {
            // The application's handler failing must not end the loop for the events after it.
            log_.error(std::string("Control handler failed: ") + error.what());
        }
    }
}

// Hands changes to the direct handler one by one, so it sees them in the order they were queued.
// While no handler is set, a change that is taken is discarded.
asio::awaitable<void> PeerHub::directLoop(std::shared_ptr<asio::steady_timer> stopSignal)
{
    for (;;) {
        auto next = co_await (directEvents_.pop() || stopSignal->async_wait(Platform::noThrow));
        if (next.index() == 1)
            co_return;
        auto& change = std::get<0>(next);
        if (!change)
            co_return;
        if (!directHandler_)
            continue;
        const DirectHandler handler = directHandler_;
        co_await handler(change->first, change->second);
    }
}

// Envelopes end in `receive`; everything else updates the hub's own state first and then goes to
// the control queue. The control handler therefore finds presence and failed calls already brought
// up to date.
asio::awaitable<void> PeerHub::handle(AmbrelConnectionEvent event)
{
    if (auto* frame = std::get_if<EnvelopeFrame>(&event.value)) {
        co_await receive(std::move(*frame));
        co_return;
    }
    if (const auto* control = std::get_if<ControlFrame>(&event.value)) {
        if (const auto* presence = std::get_if<ControlFrame::Presence>(&control->value))
            updatePresenceOnStrand(presence->deviceId, presence->online, presence->lastSeenAt);
    } else if (!std::get<ConnectionState>(event.value).is<ConnectionState::Connected>()) {
        // Calls whose request took a link that is still up do not depend on the relay.
        for (const auto& entry : sessions_)
            entry.second->failCallsUnless(
                [this](const std::string& linkId) { return lan_.holds(linkId); }, PeerHubErrors::connectionLost());
    }
    // A control handler that falls behind stops the reading of the relay's events.
    if (const auto queue = controlQueue_) {
        // The local reference keeps the queue alive over this suspension, during which a stop may
        // close it and reset the member.
        co_await queue->room();
        queue->push(std::move(event));
    }
}

// Replaces the whole set of peers: a device with no active pairing in the list loses its session.
// The stale links and lost sessions are worked out before any session changes, because they come
// from comparing the old keys with the new.
void PeerHub::updatePairingsOnStrand(const std::vector<Pairing>& pairings)
{
    assert(strand_.running_in_this_thread());
    // The device record and channel of each active pairing; a later pairing with the same peer
    // replaces an earlier one.
    std::map<std::string, std::pair<Device, std::shared_ptr<const PairChannel>>> fresh;
    for (const Pairing& pairing : pairings) {
        if (pairing.status != PairingStatus::Active)
            continue;
        const Device& device = pairing.peer(localDeviceId_);
        const auto existing = findSession(device.id);
        // With an unchanged key the existing channel is kept and just the device record is
        // renewed; deriving a channel is needed for a new peer or a new key alone.
        if (existing && existing->device().agreementKey == device.agreementKey) {
            fresh[device.id] = {device, existing->channel()};
            continue;
        }
        try {
            fresh[device.id] = {device, std::make_shared<const PairChannel>(identity_, localDeviceId_, device.id, device.agreementKey)};
        } catch (const std::exception& error) {
            // The device gets no entry from this pairing. If no other pairing supplied one, a
            // session it already has is ended below like that of a removed peer.
            log_.warning("No channel for device " + device.id + ": " + error.what());
        }
    }
    // A link proved the old key; a peer that is gone or has a new key must link again.
    std::vector<std::shared_ptr<LanLink>> stale;
    for (const auto& link : lan_.links()) {
        const auto before = findSession(link->peerId());
        const auto after = fresh.find(link->peerId());
        // Three cases make a link stale: its peer had no session, is no longer paired, or changed
        // its key. Suppose A keeps its key, B has a new one and C is gone: the links of B and C
        // are dropped and A's stays.
        if (!before || after == fresh.end() || before->device().agreementKey != after->second.first.agreementKey)
            stale.push_back(link);
    }
    std::vector<std::shared_ptr<PeerSession>> gone;
    // Collected first and erased later, since erasing from the map while walking it would
    // invalidate the iterator.
    for (const auto& [peerId, peerSession] : sessions_)
        if (!fresh.contains(peerId))
            gone.push_back(peerSession);
    for (auto& [peerId, entry] : fresh) {
        auto& slot = sessions_[peerId];
        // A known peer's session is updated in place, so tasks that hold it carry on with the same
        // object, and `receive` still recognises it by pointer after a suspension.
        if (slot)
            slot->update(std::move(entry.first), std::move(entry.second));
        else
            slot = std::make_shared<PeerSession>(sessionSetup_, std::move(entry.first), std::move(entry.second));
    }
    for (const auto& peerSession : gone) {
        // Erased before it is ended, so that whatever `end` sets off no longer finds the peer as
        // paired.
        sessions_.erase(peerSession->peerId());
        peerSession->end(PeerHubErrors::proxyConnectionClosed());
    }
    for (const auto& link : stale)
        dropLanLink(link);
    if (lanRole_ == AmbrelProtocol::LanRole::Dialer)
        dialLanPeers();

    // Comes after the sessions exist: `receive` would otherwise find no session and hold the same
    // frames again. The replay is a task because `receive` suspends and this method does not.
    auto released = held_.release([this](const std::string& sender) { return sessions_.contains(sender); }, now());
    if (!released.empty())
        spawnTask(replayHeld(std::move(released)), "replay of held envelopes");
}

// Applies a presence report from the relay or from the application. Going offline fails the peer's
// open calls at once instead of leaving them to their deadlines.
void PeerHub::updatePresenceOnStrand(const std::string& deviceId, bool online, std::optional<Foundation::Date> lastSeenAt)
{
    if (!online)
        cancelCallsOnStrand(deviceId);
    const auto found = findSession(deviceId);
    if (!found)
        return;
    Device& device = found->device();
    // A change in either direction drops the direct link, so a peer that comes back online starts
    // without the old one. A repeated report, such as online while already online, leaves the link
    // alone.
    if (device.online != online) {
        if (const auto link = lan_.find(deviceId))
            dropLanLink(link);
    }
    device.online = online;
    // A report without a time keeps the last known one.
    if (lastSeenAt)
        device.lastSeenAt = lastSeenAt;
}

std::shared_ptr<PeerSession> PeerHub::findSession(const std::string& peerId) const
{
    const auto found = sessions_.find(peerId);
    return found == sessions_.end() ? nullptr : found->second;
}

// A stopped hub hears no answers, and a task started while stop() waits would outlive it.
void PeerHub::requireRunning() const
{
    if (stopped_)
        throw PeerHubErrors::connectionClosed();
}

// The throwing form of `findSession`, for paths that cannot go on without a paired peer; it does
// not return null.
std::shared_ptr<PeerSession> PeerHub::requireSession(const std::string& peerId) const
{
    auto found = findSession(peerId);
    if (!found)
        throw PeerHubErrors::notPaired();
    return found;
}

// Seals an application message for one peer and sends it. The result is the LAN link that carried
// it, if there was one, which a call needs in order to tie itself to that link.
asio::awaitable<std::shared_ptr<LanLink>> PeerHub::transmit(
    AppMessage message, std::string peerId, EnvelopeKind kind, OutgoingOptions options)
{
    assert(strand_.running_in_this_thread());
    requireRunning();
    // Held for the whole send: a pairing update may remove the session from the map while
    // `deliver` is suspended.
    const std::shared_ptr<PeerSession> peer = requireSession(peerId);
    const auto channel = peer->channel();
    EnvelopeFrame frame;
    // The id must be set before sealing and stay unchanged after it: body and alert are sealed
    // with it, and the receiver opens the body with the id and kind from the header.
    frame.header.id = Foundation::newUUIDText();
    frame.header.to = peerId;
    frame.header.kind = kind;
    frame.header.ttl = options.ttl;
    if (options.store)
        frame.header.store = true;
    frame.body = channel->seal(PayloadCodec::encodeMessage(message), frame.header.id, kind);
    {
        // A large answer waits for room as its sealed copy alone.
        const AppMessage spent = std::move(message);
    }
    if (options.push) {
        const auto& push = *options.push;
        frame.header.push = AmbrelProtocol::PushHint{push.category, push.collapseId, push.threadId,
            PayloadCodec::sealAlert(push.alert, *channel, frame.header.id)};
    }
    // Stored and pushed envelopes need the relay; events and alerts always take it.
    const bool direct = (kind == EnvelopeKind::RPC || kind == EnvelopeKind::Stream) && !options.store && !options.push;
    // An RPC without `store` or `push` may go direct, while the same RPC with either set goes to
    // the relay. `direct` is a permission, not a demand: with no usable link the frame still takes
    // the relay.
    co_return co_await deliver(std::move(frame), direct, peer);
}

asio::awaitable<void> PeerHub::sendStreamOnStrand(StreamFrame stream, std::string peerId)
{
    assert(strand_.running_in_this_thread());
    requireRunning();
    std::shared_ptr<PeerSession> peer = requireSession(peerId);
    const auto channel = peer->channel();
    EnvelopeFrame frame;
    frame.header.id = Foundation::newUUIDText();
    frame.header.to = peerId;
    frame.header.kind = EnvelopeKind::Stream;
    // Encoded and sealed in one buffer: frames are large and many.
    frame.body.reserve(PairChannel::overhead + 1 + stream.encodedSize());
    // Leaves the nonce its place at the front, and the encoded frame follows it. The space
    // reserved above covers both and the sealing overhead, so the buffer need not grow and be
    // copied on the way.
    frame.body.resize(PairChannel::nonceBytes);
    PayloadCodec::encodeStreamInto(stream, frame.body);
    channel->sealInPlace(frame.body, frame.header.id, EnvelopeKind::Stream);
    co_await deliver(std::move(frame), true, std::move(peer));
}

// Sends one sealed frame over the first transport that takes it. A direct frame tries the LAN link
// and then the relay: if the LAN send throws, the transport is told of it and the same frame goes
// to the relay. When the last attempt fails too, its error is the one thrown.
asio::awaitable<std::shared_ptr<LanLink>> PeerHub::deliver(
    EnvelopeFrame frame, bool direct, std::shared_ptr<PeerSession> session)
{
    assert(strand_.running_in_this_thread());
    // What waits for a slow peer is bounded in bytes: a send beyond the budget waits for room.
    const std::size_t bytes = frame.body.size();
    co_await session->reserveOutbound(bytes);
    // Gives the bytes back on each way out: success, error or cancellation. It is set up after the
    // reservation has succeeded, so a reservation that throws is not released. A 4,000-byte body
    // counts as 4,000 against the session's budget until its send ends.
    struct Release {
        PeerSession& session;
        std::size_t bytes;
        ~Release() { session.releaseOutbound(bytes); }
    } release{*session, bytes};
    PeerTransport* const transports[] = {direct ? &lan_ : nullptr, &relayTransport_};
    std::exception_ptr failure;
    for (PeerTransport* transport : transports) {
        const std::shared_ptr<PeerLink> link = transport ? transport->usableLink(frame.header.to) : nullptr;
        if (!link)
            continue;
        try {
            // Passed without a move, since the next transport needs the frame intact if this one
            // fails.
            co_await link->send(frame);
            co_return link->direct();
        } catch (...) {
            failure = std::current_exception();
        }
        transport->refused(*link, failure);
    }
    // The relay always offers its link: this is its error.
    std::rethrow_exception(failure);
}

// The targets are listed first, because `transmit` suspends and `sessions_` may change meanwhile.
// A peer that is unpaired before its turn makes `transmit` throw, which is logged like any other
// failure, and the rest still get the event. An empty filter accepts every online peer.
asio::awaitable<void> PeerHub::broadcastOnStrand(HostEvent event, EnvelopeKind kind, std::function<bool(const Device&)> filter)
{
    std::vector<std::string> targets;
    for (const auto& [peerId, peer] : sessions_)
        if (peer->device().online && (!filter || filter(peer->device())))
            targets.push_back(peerId);
    for (const auto& peerId : targets) {
        try {
            AppMessage message{event};
            std::string target = peerId;
            OutgoingOptions options;
            co_await transmit(std::move(message), std::move(target), kind, std::move(options));
        } catch (const std::exception& error) {
            log_.debug("Broadcast to device " + peerId + " failed: " + error.what());
        }
    }
}

// Takes one envelope from arrival to delivery, in a fixed order: find the session, open, check for
// a repeat, decode, hand over. A frame that fails a step is dropped with a log entry and no error
// reaches the caller, so one bad envelope does not end the listen loop or a replay.
asio::awaitable<void> PeerHub::receive(EnvelopeFrame frame)
{
    assert(strand_.running_in_this_thread());
    if (!frame.header.from)
        co_return;
    // A copy, since the frame it comes from may be moved into the held frames while the name is
    // still in use.
    const std::string sender = *frame.header.from;
    const std::shared_ptr<PeerSession> peer = findSession(sender);
    if (!peer) {
        holdFrame(sender, std::move(frame));
        co_return;
    }
    const auto channel = peer->channel();
    std::span<const std::uint8_t> plaintext;
    try {
        plaintext = channel->openInPlace(frame.body, frame.header.id, frame.header.kind);
    } catch (const std::exception&) {
        log_.debug("Dropped an envelope from device " + sender + " that did not open");
        co_return;
    }
    // Follows the opening, so that an envelope which does not open never reaches the record of
    // ids; otherwise its id could cause a genuine envelope to be refused.
    if (!peer->acceptEnvelope(frame.header.id, frame.header.kind)) {
        log_.warning("Refused envelope " + frame.header.id + " from device " + sender + ": delivered before");
        co_return;
    }
    // What the queues hold is weighed decoded: a small compressed message may inflate a thousandfold.
    std::size_t bytes = 0;
    PayloadCodec::Decoded decoded;
    try {
        // A stream frame's data keeps the envelope's buffer: frames are large and many.
        const auto offset = static_cast<std::size_t>(plaintext.data() - frame.body.data());
        // The offset is where the opened plaintext begins inside the envelope's own buffer. An
        // empty result means the payload exceeds the strand's limit; it is then copied out and
        // decoded on the other thread.
        auto onStrand = PayloadCodec::decodeWithinTaking(frame.body, offset, plaintext.size(), strandDecodeBytes, &bytes);
        if (onStrand)
            decoded = std::move(*onStrand);
        else
            decoded = co_await decodeOn(decoders(), Foundation::Bytes(plaintext.begin(), plaintext.end()), bytes);
    } catch (const std::exception& error) {
        log_.debug("Dropped an envelope from device " + sender + " that did not decode: " + error.what());
        co_return;
    }
    // A session that ended while the payload decoded has no one to hand it to.
    if (findSession(sender) != peer)
        co_return;
    if (auto* stream = std::get_if<StreamFrame>(&decoded)) {
        auto streamFrame = std::make_shared<StreamFrame>(std::move(*stream));
        // The one copy of the record: the handlers take it from here.
        auto deliver = [this, streamFrame, device = peer->device()]() -> asio::awaitable<void> {
            // Locked when the delivery runs, not when it is queued, as the delegate may be gone by
            // then. The coroutine reads its captures through the closure, which must therefore
            // live until the coroutine has ended.
            const auto delegate = delegate_.lock();
            if (!delegate)
                co_return;
            co_await delegate->handleStream(*this, std::move(*streamFrame), device);
        };
        // Awaited with `Wait`, so a stalled stream consumer holds back this receive, and with it
        // the relay loop, instead of losing a frame from the stream.
        co_await peer->deliverInOrder(std::move(deliver), bytes, PeerSession::WhenStalled::Wait);
        co_return;
    }
    AppMessage message = std::get<AppMessage>(std::move(decoded));
    co_await dispatch(std::move(message), peer, bytes);
}

// Keeps a frame whose sender has no session, as its pairing may still be on the way. A frame that
// finds no room is dropped, but its sender may still be announced.
void PeerHub::holdFrame(const std::string& sender, EnvelopeFrame frame)
{
    const double arrival = now();
    if (!held_.hold(sender, std::move(frame), arrival))
        log_.debug("Dropped an envelope from unknown device " + sender + ": too many held");
    // Without a handler `shouldAnnounce` is not asked, so a sender is not counted as announced
    // when nobody was told.
    if (!unknownPeerHandler_ || !held_.shouldAnnounce(sender, arrival))
        return;
    // Runs outside the strand and outside `spawnTask`, so a stop neither cancels it nor waits for
    // it. The closure copies the handler and the sender and does not touch the hub.
    asio::co_spawn(strand_.get_inner_executor(),
        [handler = unknownPeerHandler_, sender]() -> asio::awaitable<void> {
            std::string deviceId = sender;
            co_await handler(std::move(deviceId));
        },
        Platform::logFailure(log_, "unknown peer handler"));
}

// Answers complete their calls here, on arrival; requests and events go to the sender's
// session, so that no handler's work ever stands between an answer and its caller.
asio::awaitable<void> PeerHub::dispatch(AppMessage message, std::shared_ptr<PeerSession> peerSession, std::size_t bytes)
{
    // Comes before the delegate check: an answer completes its call even when no delegate is set.
    if (const auto* response = std::get_if<RPCResponse>(&message.value)) {
        peerSession->completeCall(*response);
        co_return;
    }
    // With no delegate, requests and events are dropped, and a request gets no answer.
    if (!delegate_.lock())
        co_return;
    Device sender = peerSession->device();
    if (auto* request = std::get_if<RPCRequest>(&message.value)) {
        const RequestLane lane = laneOf(*request);
        // Built before `answer`, which moves the request and the sender away; this closure copies
        // the two ids it needs.
        auto refuse = [this, requestId = request->id, senderId = sender.id]() -> asio::awaitable<void> {
            RPCResponse refusal{requestId, std::nullopt, busy()};
            co_await sendAnswer(std::move(refusal), senderId);
        };
        auto answer = [this, request = std::make_shared<RPCRequest>(std::move(*request)),
                          sender = std::move(sender)]() -> asio::awaitable<void> {
            co_await answerRequest(std::move(*request), sender);
        };
        // The session gets both closures and runs the work or the refusal according to its own
        // limits for the lane. Nothing is awaited here, so a long request does not delay the next
        // envelope.
        peerSession->admitRequest(std::move(answer), std::move(refuse), bytes, lane);
        co_return;
    }
    auto event = std::make_shared<HostEvent>(std::get<HostEvent>(std::move(message.value)));
    auto deliver = [this, event, sender = std::move(sender)]() -> asio::awaitable<void> {
        const auto delegate = delegate_.lock();
        if (!delegate)
            co_return;
        co_await delegate->handleEvent(*this, std::move(*event), sender);
    };
    // Events pass `Refuse` where streams pass `Wait`, so a stalled event handler is not meant to
    // hold back the relay loop, which also brings the answers to calls.
    co_await peerSession->deliverInOrder(std::move(deliver), bytes, PeerSession::WhenStalled::Refuse);
}

// The strong reference keeps the delegate alive until it has produced the response. The id is
// copied beforehand because the sender is moved into the handler.
asio::awaitable<void> PeerHub::answerRequest(RPCRequest request, Device sender)
{
    const auto delegate = delegate_.lock();
    if (!delegate)
        co_return;
    const std::string senderId = sender.id;
    RPCResponse response = co_await delegate->handleRequest(*this, std::move(request), std::move(sender));
    co_await sendAnswer(std::move(response), senderId);
}

// Sends a response or a refusal and logs a failure instead of throwing, as nobody on this side
// waits for the result.
asio::awaitable<void> PeerHub::sendAnswer(RPCResponse response, std::string peerId)
{
    try {
        AppMessage reply{std::move(response)};
        OutgoingOptions options;
        co_await transmit(std::move(reply), peerId, EnvelopeKind::RPC, std::move(options));
    } catch (const std::exception& error) {
        log_.debug("The answer to device " + peerId + " was lost: " + error.what());
    }
}

// Replays one at a time, in the order given. Each frame passes the same checks as a fresh one, so
// one whose sender has been unpaired again goes back to being held.
asio::awaitable<void> PeerHub::replayHeld(std::vector<EnvelopeFrame> frames)
{
    for (auto& frame : frames)
        co_await receive(std::move(frame));
}

// The call's id becomes the request's id, and the peer's answer carries it back to `completeCall`.
asio::awaitable<std::shared_ptr<LanLink>> PeerHub::sendCallRequest(
    std::string callId, RPCMethod method, JSONValue params, std::string peerId)
{
    AppMessage message{RPCRequest{std::move(callId), method, std::move(params)}};
    OutgoingOptions options;
    co_return co_await transmit(std::move(message), std::move(peerId), EnvelopeKind::RPC, std::move(options));
}

// Does not throw for a stopped hub or an unknown peer: the error goes into the outcome, giving
// `callRaw` a single place to look.
asio::awaitable<std::shared_ptr<Platform::OneShot<PeerHub::Outcome>>> PeerHub::startCall(
    RPCMethod method, JSONValue params, std::string peerId, Seconds timeout)
{
    auto outcome = std::make_shared<Platform::OneShot<Outcome>>(strand_);
    std::shared_ptr<PeerSession> peer = findSession(peerId);
    if (stopped_ || !peer) {
        outcome->resume(std::make_exception_ptr(stopped_ ? PeerHubErrors::connectionClosed() : PeerHubErrors::notPaired()));
        co_return outcome;
    }
    // Registered before the task is spawned, so that a cancellation or a stop arriving between the
    // two already finds the call and can fail it.
    std::string callId = peer->registerCall([outcome](Outcome result) { outcome->resume(std::move(result)); });
    spawnTask(callTask(std::move(peer), callId, method, std::move(params), timeout), "call " + callId);
    co_return outcome;
}

asio::awaitable<void> PeerHub::callTask(
    std::shared_ptr<PeerSession> session, std::string callId, RPCMethod method, JSONValue params, Seconds timeout)
{
    // The call may have been failed before this task first ran; its request is then not sent at
    // all.
    if (!session->hasCall(callId))
        co_return;
    std::shared_ptr<LanLink> link;
    try {
        std::string requestId = callId;
        link = co_await sendCallRequest(std::move(requestId), method, std::move(params), session->peerId());
    } catch (...) {
        session->endCall(callId, std::current_exception());
        co_return;
    }
    if (link)
        bindCall(*session, callId, link);
    // The time starts once the request has been sent. With a timeout of 30 seconds and 5 spent
    // waiting for outbound room, the call expires 35 seconds after it was made.
    session->startDeadline(callId, timeout);
}

asio::awaitable<PeerRPCReceipt> PeerHub::enqueueCallOnStrand(RPCMethod method, JSONValue params, std::string peerId, Seconds timeout)
{
    requireRunning();
    const std::shared_ptr<PeerSession> peer = requireSession(peerId);
    auto outcome = std::make_shared<Platform::OneShot<Outcome>>(strand_);
    std::string callId = peer->registerCall([outcome](Outcome result) { outcome->resume(std::move(result)); });
    // Here the time includes the sending: with a timeout of 30 seconds and 5 spent waiting for
    // room, 25 remain for the answer.
    peer->startDeadline(callId, timeout);
    std::shared_ptr<LanLink> link;
    try {
        std::string requestId = callId;
        link = co_await sendCallRequest(std::move(requestId), method, std::move(params), std::move(peerId));
    } catch (...) {
        const auto error = std::current_exception();
        // The call is ended as well as the error rethrown: no receipt is returned, so nobody could
        // end it later.
        peer->endCall(callId, error);
        std::rethrow_exception(error);
    }
    if (link)
        bindCall(*peer, callId, link);
    // Both references are weak, so a receipt the caller keeps holds neither the hub nor the
    // session alive, and cancelling after they are gone does nothing.
    auto cancel = [hub = weak_from_this(), session = std::weak_ptr<PeerSession>(peer), callId] {
        const auto strong = hub.lock();
        if (!strong)
            return;
        // Posted, because a receipt may be cancelled from any thread while a session's calls are
        // touched on the strand. The strong reference keeps the hub alive until the posted work
        // has run.
        asio::post(strong->strand_, [strong, session, callId] {
            if (const auto peer = session.lock())
                peer->endCall(callId, cancellation());
        });
    };
    co_return PeerRPCReceipt(std::move(outcome), std::move(cancel));
}

void PeerHub::cancelCallsOnStrand(const std::string& peerId)
{
    if (const auto peer = findSession(peerId))
        peer->failCalls(PeerHubErrors::proxyConnectionClosed());
}

// A call whose link closed before it could be bound has lost its way back.
void PeerHub::bindCall(PeerSession& session, const std::string& callId, const std::shared_ptr<LanLink>& link)
{
    // The answer may have arrived, or the call been cancelled, while the send was suspended; there
    // is then nothing left to bind.
    if (!session.hasCall(callId))
        return;
    // The link may have closed before it knew of this call, so the call is failed now instead of
    // waiting for its deadline.
    if (link->isClosed()) {
        session.endCall(callId, std::make_exception_ptr(PeerHubErrors::connectionLost()));
        return;
    }
    // The stored id is what `handle` later looks up in `lan_` to decide whether the call survives
    // the loss of the relay.
    session.bindCall(callId, link->id());
}

} // namespace AmbrelClient
