#pragma once

#include "AmbrelClient/Lan/Discovery.hpp"
#include "AmbrelClient/Lan/LanBrowser.hpp"
#include "AmbrelClient/Lan/LanLink.hpp"
#include "AmbrelClient/Lan/LanListener.hpp"
#include "AmbrelClient/Peer/Calls/PeerMessenger.hpp"
#include "AmbrelClient/Peer/EnvelopeReplayStore.hpp"
#include "AmbrelClient/Peer/HeldEnvelopes.hpp"
#include "AmbrelClient/Peer/LanTransport.hpp"
#include "AmbrelClient/Peer/PeerHubErrors.hpp"
#include "AmbrelClient/Peer/PeerSession.hpp"
#include "AmbrelClient/Peer/RelayTransport.hpp"
#include "AmbrelClient/Relay/PeerRelay.hpp"
#include "AmbrelClient/Service/Device.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelProtocol/AlertContent.hpp"
#include "AmbrelProtocol/AppMessage.hpp"
#include "AmbrelProtocol/DeviceIdentity.hpp"
#include "AmbrelProtocol/EnvelopeKind.hpp"
#include "AmbrelProtocol/LanSession.hpp"
#include "AmbrelProtocol/PairChannel.hpp"
#include "AmbrelProtocol/PushHint.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RPCMethod.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/CodingError.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/Async.hpp"
#include "Platform/Logger.hpp"
#include "Platform/OneShot.hpp"
#include "Platform/UnboundedQueue.hpp"
#include "Platform/Uptime.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace AmbrelClient {

class PeerHub;

// What the hub's owner answers. Each call gets the sender's Device record last. A peer's events
// and stream frames reach it in order, one at a time; its requests run beside them, a few at
// once, and see the cancellation of their coroutine when the hub stops.
class PeerHubDelegate {
public:
    virtual ~PeerHubDelegate() = default;
    // The answer is sealed and sent back to the sender as it is returned.
    virtual asio::awaitable<AmbrelProtocol::RPCResponse> handleRequest(
        PeerHub& hub, AmbrelProtocol::RPCRequest request, Device from) = 0;
    virtual asio::awaitable<void> handleEvent(PeerHub& hub, AmbrelProtocol::HostEvent event, Device from) = 0;
    virtual asio::awaitable<void> handleStream(PeerHub& hub, AmbrelProtocol::StreamFrame frame, Device from) = 0;
};

// The clocks, hold limits and replay window of a PeerHub; tests set their own.
struct PeerHubOptions {
    // The clock of call time-outs.
    std::shared_ptr<Platform::WaitClock> clock = Platform::bootWaitClock();
    // Monotonic time for the ages of held frames, announcements and remembered identifiers.
    std::shared_ptr<const Platform::UptimeClock> uptime;
    HeldEnvelopes::Limits held;
    EnvelopeReplayLimits replay;
    // What each peer may have in flight: handlers, queued frames, bytes towards it.
    PeerSessionLimits session;
    // Direct LAN links: their intervals and clocks, how listeners are found, and the address
    // the listener takes. Dial retries and listener restarts wait on `clock`.
    LanLinkOptions lanLink;
    std::shared_ptr<Discovery> discovery = noDiscovery();
    std::string lanListenAddress = "0.0.0.0";
};

// The receipt of a call started with enqueueCallRaw: its one outcome, and a way to abandon it.
class PeerRPCReceipt {
public:
    using Outcome = PeerSession::CallOutcome;

    PeerRPCReceipt() = default;
    PeerRPCReceipt(std::shared_ptr<Platform::OneShot<Outcome>> outcome, std::function<void()> cancel);

    // The call's result; throws its error, or system_error (operation_aborted) once cancelled.
    // Cancelling the waiting coroutine abandons the call.
    asio::awaitable<Foundation::JSONValue> value();
    // Abandons the call: it ends with a cancellation error unless it has ended already.
    void cancel() const { cancel_(); }

private:
    std::shared_ptr<Platform::OneShot<Outcome>> outcome_;
    std::function<void()> cancel_;
};

// The end-to-end layer between the relay and the application: a thin router over one
// PeerSession per active pairing, which holds the peer's channel, replay guard, calls and work.
// Every message and stream frame is sealed for exactly one peer; received envelopes are opened,
// checked against replays and decoded here and handed to the sender's session, where an answer
// completes its call on arrival and everything else waits in queues whose fullness stops the
// reading of the relay. Envelopes from devices without a channel are held briefly and replayed
// when a pairing update makes one.
//
// The hub's state lives on its strand; every public member may be awaited from any executor.
// Tasks the hub starts do not keep it alive: the owner awaits stop() before releasing it.
class PeerHub : public PeerMessenger, public std::enable_shared_from_this<PeerHub> {
public:
    using Options = PeerHubOptions;
    using OutgoingOptions = AmbrelClient::OutgoingOptions;
    using Seconds = std::chrono::duration<double>;
    using ControlHandler = std::function<asio::awaitable<void>(AmbrelConnectionEvent)>;
    using UnknownPeerHandler = std::function<asio::awaitable<void>(std::string)>;
    using DirectHandler = std::function<asio::awaitable<void>(std::string peerId, bool direct)>;

    static std::shared_ptr<PeerHub> make(asio::any_io_executor executor, std::shared_ptr<PeerRelay> relay,
        AmbrelProtocol::DeviceIdentity identity, std::string localDeviceId, Options options = {});
    PeerHub(const PeerHub&) = delete;
    PeerHub& operator=(const PeerHub&) = delete;
    ~PeerHub() override;

    const std::string& localDeviceId() const { return localDeviceId_; }
    const Platform::Strand& strand() const { return strand_; }

    asio::awaitable<void> setDelegate(std::weak_ptr<PeerHubDelegate> delegate);
    // Told, in a task of its own, of each device without a channel that sends an envelope; at
    // most once every pause per device.
    asio::awaitable<void> setUnknownPeerHandler(UnknownPeerHandler handler);
    // Sees every state change and control frame in order, a presence frame after the hub applied
    // it; never envelopes. Each call is awaited before the next.
    asio::awaitable<void> setControlHandler(ControlHandler handler);
    // Told when a peer's direct link comes or goes; the first call starts its task.
    asio::awaitable<void> setDirectHandler(DirectHandler handler);

    // Starts consuming the relay's events; does nothing while running.
    asio::awaitable<void> start();
    // Ends every task of the hub and fails every pending call with "Connection closed": running
    // handlers, and tasks that wait for the relay or for room, are cancelled first, and what
    // waited for them is dropped. Returns once all of them have ended; until start(), sends
    // and calls fail with "Connection closed". The peers' sessions, with their channels and replay guards, and the held
    // frames are kept; start() may follow.
    asio::awaitable<void> stop();

    // Rebuilds the channels from the account's whole pairing list: one per active pairing. A peer
    // whose agreement key is unchanged keeps its channel. Calls to peers that are gone fail, and
    // held frames of peers that now have a channel are processed.
    asio::awaitable<void> updatePairings(std::vector<Pairing> pairings);
    asio::awaitable<void> updatePresence(
        std::string deviceId, bool online, std::optional<Foundation::Date> lastSeenAt);

    // The peers' records, sorted by name.
    asio::awaitable<std::vector<Device>> peers();
    asio::awaitable<std::optional<Device>> peer(std::string deviceId);

    // Seals and hands one message to the relay. Throws RPCErrorInfo "Not paired with this
    // device" without a channel, the coding and sealing errors, and the relay's send error.
    asio::awaitable<void> send(AmbrelProtocol::AppMessage message, std::string peerId,
        AmbrelProtocol::EnvelopeKind kind, OutgoingOptions options) override;
    asio::awaitable<void> sendStream(AmbrelProtocol::StreamFrame frame, std::string peerId) override;
    // Sends the event to every online peer that the filter accepts (all when absent), one after
    // the other; a failure for one peer does not stop the others. Never throws.
    asio::awaitable<void> broadcast(AmbrelProtocol::HostEvent event, AmbrelProtocol::EnvelopeKind kind,
        std::function<bool(const Device&)> filter = {});

    // Calls a peer and returns the result of its answer (JSON null when it has none). Throws the
    // peer's RPCErrorInfo, or one of the hub's: "The Mac didn't answer in time", "Connection
    // lost", "Connection closed", "Proxy connection closed.", "Not paired with this device", or
    // the relay's send error. The time-out counts from the hand-over to the relay.
    asio::awaitable<Foundation::JSONValue> callRaw(
        AmbrelProtocol::RPCMethod method, Foundation::JSONValue params, std::string peerId, Seconds timeout);
    // The typed form. Throws EncodeError for parameters that cannot be written, before anything
    // is sent, and RPCErrorInfo (internal) "Bad response for <method>: ..." for a result that
    // does not read as Result.
    template <typename Result, typename Params>
    asio::awaitable<Result> call(AmbrelProtocol::RPCMethod method, Params params, std::string peerId, Seconds timeout);
    // Sends the request and returns once it is handed to the relay; the receipt gives the
    // outcome. The time-out counts from registration. Throws the send's error, and then no
    // receipt exists.
    asio::awaitable<PeerRPCReceipt> enqueueCallRaw(
        AmbrelProtocol::RPCMethod method, Foundation::JSONValue params, std::string peerId, Seconds timeout);
    // Fails every pending call to the peer with "Proxy connection closed.".
    asio::awaitable<void> cancelCalls(std::string peerId) override;

    // Direct LAN links. The hub plays at most one role: the listener accepts paired phones, on
    // an advertised port unless `advertise` is false; the dialer browses and dials every
    // advertised peer it is paired with except Proxy Macs. Requests, responses and stream
    // frames take a peer's usable link; everything else, and whatever a link refuses, goes
    // through the relay. Each does nothing while the other role is played.
    asio::awaitable<void> startLanListener(bool advertise = true);
    asio::awaitable<void> startLanBrowser();
    // Leaves the role and drops every link; calls that rode on one fail with "Connection lost".
    asio::awaitable<void> stopLan();
    // Whether the peer has an open direct link.
    asio::awaitable<bool> isDirect(std::string peerId);
    // The LAN side's state; for checks.
    struct LanCounts {
        std::optional<AmbrelProtocol::LanRole> role;
        bool listener = false;
        bool browser = false;
        std::size_t links = 0;
        std::size_t endpoints = 0;
        std::size_t retries = 0;
        std::size_t dialing = 0;
        int handshakes = 0;
        // The listener's port, 0 without one.
        std::uint16_t port = 0;
    };
    asio::awaitable<LanCounts> lanCounts();

    // The number of calls pending; for checks.
    asio::awaitable<std::size_t> pendingCallCount();
    // The held frames' counts; for checks.
    struct HeldCounts {
        std::size_t frames = 0;
        std::size_t bytes = 0;
        std::size_t senders = 0;
        std::size_t announced = 0;
    };
    asio::awaitable<HeldCounts> heldCounts();

private:
    using Outcome = PeerRPCReceipt::Outcome;
    struct LanRetry {
        int attempt = 0;
        double notBefore = 0;
    };

    PeerHub(asio::any_io_executor executor, std::shared_ptr<PeerRelay> relay, AmbrelProtocol::DeviceIdentity identity,
        std::string localDeviceId, Options options);

    // The members below run on the strand.
    double now() const;
    // The thread that decodes large payloads, made on first use.
    asio::any_io_executor decoders();
    // A task that stop() waits for; one with a signal is cancelled through it first.
    void spawnTask(asio::awaitable<void> task, std::string what, std::shared_ptr<asio::cancellation_signal> signal = {});
    void taskEnded();
    // The signal that ends the loops of the current run, made when needed.
    std::shared_ptr<asio::steady_timer> runningSignal();
    void startOnStrand();
    void startDirectTask();
    asio::awaitable<void> stopOnStrand();
    asio::awaitable<void> listenLoop(std::shared_ptr<asio::steady_timer> stopSignal);
    asio::awaitable<void> controlLoop(std::shared_ptr<PeerRelay::EventQueue> queue);
    asio::awaitable<void> directLoop(std::shared_ptr<asio::steady_timer> stopSignal);
    asio::awaitable<void> handle(AmbrelConnectionEvent event);
    void updatePairingsOnStrand(const std::vector<Pairing>& pairings);
    void updatePresenceOnStrand(const std::string& deviceId, bool online, std::optional<Foundation::Date> lastSeenAt);
    // Throws "Connection closed" from stop() until the next start().
    void requireRunning() const;
    // The peer's session; throws "Not paired with this device" without one.
    std::shared_ptr<PeerSession> requireSession(const std::string& peerId) const;
    std::shared_ptr<PeerSession> findSession(const std::string& peerId) const;
    // The link that carried the envelope, or none when it went through the relay.
    asio::awaitable<std::shared_ptr<LanLink>> transmit(
        AmbrelProtocol::AppMessage message, std::string peerId, AmbrelProtocol::EnvelopeKind kind, OutgoingOptions options);
    asio::awaitable<void> sendStreamOnStrand(AmbrelProtocol::StreamFrame frame, std::string peerId);
    // The one send path: the first transport with a usable link to the peer, the LAN's only when
    // `direct` allows it, and the relay's last.
    asio::awaitable<std::shared_ptr<LanLink>> deliver(
        AmbrelProtocol::EnvelopeFrame frame, bool direct, std::shared_ptr<PeerSession> session);
    asio::awaitable<void> broadcastOnStrand(
        AmbrelProtocol::HostEvent event, AmbrelProtocol::EnvelopeKind kind, std::function<bool(const Device&)> filter);
    asio::awaitable<void> receive(AmbrelProtocol::EnvelopeFrame frame);
    void holdFrame(const std::string& sender, AmbrelProtocol::EnvelopeFrame frame);
    asio::awaitable<void> dispatch(AmbrelProtocol::AppMessage message, std::shared_ptr<PeerSession> session, std::size_t bytes);
    asio::awaitable<void> answerRequest(AmbrelProtocol::RPCRequest request, Device sender);
    // Sends the answer; one that cannot go is logged, and the caller's time-out tells it.
    asio::awaitable<void> sendAnswer(AmbrelProtocol::RPCResponse response, std::string peerId);
    asio::awaitable<void> replayHeld(std::vector<AmbrelProtocol::EnvelopeFrame> frames);

    asio::awaitable<std::shared_ptr<LanLink>> sendCallRequest(
        std::string callId, AmbrelProtocol::RPCMethod method, Foundation::JSONValue params, std::string peerId);
    asio::awaitable<void> callTask(std::shared_ptr<PeerSession> session, std::string callId,
        AmbrelProtocol::RPCMethod method, Foundation::JSONValue params, Seconds timeout);
    asio::awaitable<std::shared_ptr<Platform::OneShot<Outcome>>> startCall(
        AmbrelProtocol::RPCMethod method, Foundation::JSONValue params, std::string peerId, Seconds timeout);
    asio::awaitable<PeerRPCReceipt> enqueueCallOnStrand(
        AmbrelProtocol::RPCMethod method, Foundation::JSONValue params, std::string peerId, Seconds timeout);
    void cancelCallsOnStrand(const std::string& peerId);
    void bindCall(PeerSession& session, const std::string& callId, const std::shared_ptr<LanLink>& link);

    // The LAN side, on the strand.
    void startLanListenerOnStrand(bool advertise);
    void startLanBrowserOnStrand();
    void stopLanOnStrand();
    std::shared_ptr<const AmbrelProtocol::PairChannel> lanChannel(const std::string& peerId) const;
    static asio::awaitable<std::shared_ptr<const AmbrelProtocol::PairChannel>> lookUpLanChannel(
        std::weak_ptr<PeerHub> hub, std::string peerId);
    LanLink::ChannelLookup lanChannelLookup();
    asio::awaitable<void> acceptLanConnection(std::shared_ptr<LanSocket> socket);
    void updateLanEndpoints(const LanBrowser::Table& table);
    void dialLanPeers();
    asio::awaitable<void> dialLan(std::string peerId, LanEndpoint endpoint);
    void scheduleLanRetry(const std::string& peerId);
    asio::awaitable<void> dialLanAfter(Platform::WaitTimer::Duration delay);
    // Waits the delay unless stopLan() ends it first.
    asio::awaitable<void> lanPause(Platform::WaitTimer::Duration delay);
    asio::awaitable<void> restartLanListener();
    asio::awaitable<void> restartLanBrowser();
    void registerLanLink(std::shared_ptr<LanLink> link);
    void dropLanLink(const std::shared_ptr<LanLink>& link);
    static asio::awaitable<void> readLanLink(std::weak_ptr<PeerHub> hub, std::shared_ptr<LanLink> link);
    asio::awaitable<void> receiveLanFrame(AmbrelProtocol::EnvelopeFrame frame, std::shared_ptr<LanLink> link);

    const std::shared_ptr<PeerRelay> relay_;
    const AmbrelProtocol::DeviceIdentity identity_;
    const std::string localDeviceId_;
    const Options options_;
    Platform::Strand strand_;
    std::weak_ptr<PeerHubDelegate> delegate_;
    // What every session shares.
    PeerSession::Setup sessionSetup_;
    // One per active pairing; each outlives stop().
    std::map<std::string, std::shared_ptr<PeerSession>> sessions_;
    ControlHandler controlHandler_;
    UnknownPeerHandler unknownPeerHandler_;
    DirectHandler directHandler_;
    HeldEnvelopes held_;
    // Written by the direct path when a link comes or goes.
    Platform::UnboundedQueue<std::pair<std::string, bool>> directEvents_;
    bool directTaskRunning_ = false;
    bool listening_ = false;
    // From stop() until the next start(): sends and calls are refused.
    bool stopped_ = false;
    // Wakes the loops out of their waits when the hub stops.
    std::shared_ptr<asio::steady_timer> stopSignal_;
    std::shared_ptr<PeerRelay::EventQueue> controlQueue_;
    int liveTasks_ = 0;
    // The signals of the live tasks, emitted by stop().
    std::set<std::shared_ptr<asio::cancellation_signal>> taskSignals_;
    asio::steady_timer tasksEnded_;
    // The ways to a peer, tried in this order: its direct link, then the relay.
    LanTransport lan_;
    RelayTransport relayTransport_;
    std::optional<AmbrelProtocol::LanRole> lanRole_;
    std::shared_ptr<LanListener> lanListener_;
    std::shared_ptr<LanBrowser> lanBrowser_;
    std::map<std::string, LanEndpoint> lanEndpoints_;
    std::set<std::string> lanDialing_;
    std::map<std::string, LanRetry> lanRetry_;
    int lanHandshakes_ = 0;
    bool lanAdvertise_ = true;
    // What stopLan() ends at once: pauses before restarts and dials, and handshakes in flight.
    std::set<std::shared_ptr<Platform::WaitTimer>> lanWaits_;
    std::set<std::shared_ptr<LanSocket>> lanHandshakeSockets_;
    // One peer's large payload never holds the strand that answers the others.
    std::unique_ptr<asio::thread_pool> decoders_;
    Platform::Logger log_{"peer-hub"};
};

template <typename Result, typename Params>
asio::awaitable<Result> PeerHub::call(AmbrelProtocol::RPCMethod method, Params params, std::string peerId, Seconds timeout)
{
    Foundation::JSONValue wired = AmbrelProtocol::wire(params);
    const Foundation::JSONValue result = co_await callRaw(method, std::move(wired), std::move(peerId), timeout);
    try {
        co_return AmbrelProtocol::wireDecode<Result>(result);
    } catch (const Foundation::DecodeError& error) {
        throw PeerHubErrors::badResponse(method, error.what());
    }
}

} // namespace AmbrelClient
