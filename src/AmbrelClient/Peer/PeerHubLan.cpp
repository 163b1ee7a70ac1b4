// The hub's direct LAN path: its roles, dialling with back-off, one link per peer, a reader per
// link, and dropped links failing the calls that rode on them.
#include "AmbrelClient/Peer/PeerHub.hpp"

#include "AmbrelClient/Lan/LanLinkError.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <array>
#include <cassert>

namespace AmbrelClient {

using AmbrelProtocol::EnvelopeFrame;
using AmbrelProtocol::LanRole;
using AmbrelProtocol::PairChannel;

namespace {

// Bounds incoming handshakes only: acceptLanConnection counts them in lanHandshakes_. Dials are
// held to one per peer by lanDialing_ instead.
constexpr int maxLanHandshakes = 8;
constexpr auto lanRestartPause = std::chrono::seconds(5);
// The waits before the first four redials of a peer; 30 s for every later one.
constexpr std::array<std::chrono::seconds, 4> lanDialDelays{
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(15)};
constexpr auto lanLongestDialDelay = std::chrono::seconds(30);

} // namespace

asio::awaitable<void> PeerHub::startLanListener(bool advertise)
{
    // The lambda captures nothing and takes the hub as a parameter, because a coroutine copies its
    // parameters into its frame, while captures would die with the temporary closure.
    co_await Platform::onStrand(strand_, [](PeerHub* hub, bool advertise) -> asio::awaitable<void> {
        hub->startLanListenerOnStrand(advertise);
        co_return;
    }(this, advertise));
}

asio::awaitable<void> PeerHub::startLanBrowser()
{
    co_await Platform::onStrand(strand_, [](PeerHub* hub) -> asio::awaitable<void> {
        hub->startLanBrowserOnStrand();
        co_return;
    }(this));
}

asio::awaitable<void> PeerHub::stopLan()
{
    co_await Platform::onStrand(strand_, [](PeerHub* hub) -> asio::awaitable<void> {
        hub->stopLanOnStrand();
        co_return;
    }(this));
}

asio::awaitable<bool> PeerHub::isDirect(std::string peerId)
{
    co_return co_await Platform::onStrand(strand_, [](PeerHub* hub, std::string peerId) -> asio::awaitable<bool> {
        const auto link = hub->lan_.find(peerId);
        co_return link && !link->isClosed();
    }(this, std::move(peerId)));
}

asio::awaitable<PeerHub::LanCounts> PeerHub::lanCounts()
{
    co_return co_await Platform::onStrand(strand_, [](PeerHub* hub) -> asio::awaitable<LanCounts> {
        co_return LanCounts{hub->lanRole_, hub->lanListener_ != nullptr, hub->lanBrowser_ != nullptr, hub->lan_.size(),
            hub->lanEndpoints_.size(), hub->lanRetry_.size(), hub->lanDialing_.size(), hub->lanHandshakes_,
            hub->lanListener_ ? hub->lanListener_->port() : std::uint16_t(0)};
    }(this));
}

// Does nothing while the hub is a dialler or already has a listener. The role is set before the
// listener is made, so that a failed start still leaves a role for restartLanListener to find.
void PeerHub::startLanListenerOnStrand(bool advertise)
{
    assert(strand_.running_in_this_thread());
    if (lanRole_ == LanRole::Dialer || lanListener_)
        return;
    lanRole_ = LanRole::Listener;
    lanAdvertise_ = advertise;
    // The listener belongs to the hub and keeps these callbacks; a strong pointer in them would
    // form a cycle that keeps both alive.
    const std::weak_ptr<PeerHub> weak = weak_from_this();
    auto onConnection = [weak](std::shared_ptr<LanSocket> socket) {
        const auto hub = weak.lock();
        if (!hub) {
            socket->cancel();
            return;
        }
        // The callback only posts: the roles, sets and counters that acceptLanConnection touches
        // belong to the hub's strand.
        asio::post(hub->strand_, [hub, socket] { hub->spawnTask(hub->acceptLanConnection(socket), "LAN handshake"); });
    };
    auto onFailure = [weak] {
        if (const auto hub = weak.lock())
            asio::post(hub->strand_, [hub] { hub->spawnTask(hub->restartLanListener(), "LAN listener restart"); });
    };
    try {
        lanListener_ = LanListener::make(strand_.get_inner_executor(),
            LanListener::Settings{localDeviceId_, advertise, options_.lanListenAddress, options_.discovery},
            std::move(onConnection), std::move(onFailure));
    } catch (const std::exception& error) {
        log_.debug(std::string("No LAN listener: ") + error.what());
        // The role is still Listener and lanListener_ is still null here, so the restart waits
        // five seconds and calls this method again, and so on until a start succeeds or the LAN
        // path is stopped.
        spawnTask(restartLanListener(), "LAN listener restart");
    }
}

// The dialling counterpart of startLanListenerOnStrand: a hub holds one role at a time, so this
// does nothing for a listener. Each table of results is posted to the strand and handled whole by
// updateLanEndpoints.
void PeerHub::startLanBrowserOnStrand()
{
    assert(strand_.running_in_this_thread());
    if (lanRole_ == LanRole::Listener || lanBrowser_)
        return;
    lanRole_ = LanRole::Dialer;
    const std::weak_ptr<PeerHub> weak = weak_from_this();
    auto onResults = [weak](LanBrowser::Table table) {
        if (const auto hub = weak.lock())
            asio::post(hub->strand_, [hub, table = std::move(table)] { hub->updateLanEndpoints(table); });
    };
    auto onFailure = [weak] {
        if (const auto hub = weak.lock())
            asio::post(hub->strand_, [hub] { hub->spawnTask(hub->restartLanBrowser(), "LAN browser restart"); });
    };
    lanBrowser_ = LanBrowser::make(options_.discovery, std::move(onResults), std::move(onFailure));
}

void PeerHub::stopLanOnStrand()
{
    assert(strand_.running_in_this_thread());
    lanRole_.reset();
    if (lanListener_) {
        lanListener_->cancel();
        lanListener_.reset();
    }
    if (lanBrowser_) {
        lanBrowser_->cancel();
        lanBrowser_.reset();
    }
    lanEndpoints_.clear();
    lanRetry_.clear();
    // Pauses and handshakes would find no role when they end; ending them now leaves no task.
    for (const auto& wait : lanWaits_)
        wait->cancel();
    for (const auto& socket : lanHandshakeSockets_)
        socket->cancel();
    for (const auto& link : lan_.links())
        dropLanLink(link);
}

std::shared_ptr<const PairChannel> PeerHub::lanChannel(const std::string& peerId) const
{
    const auto found = findSession(peerId);
    if (!found)
        return nullptr;
    const Device& device = found->device();
    if (lanRole_ == LanRole::Listener && device.kind != DeviceKind::IOS)
        return nullptr;
    if (lanRole_ == LanRole::Dialer && device.macRole == AmbrelProtocol::MacRole::Proxy)
        return nullptr;
    return found->channel();
}

// Static and given a weak pointer, so a handshake that outlives the hub gets null instead of a
// dangling pointer. The locked pointer stays in this frame during the hop to the strand, which
// keeps the raw pointer passed there valid.
asio::awaitable<std::shared_ptr<const PairChannel>> PeerHub::lookUpLanChannel(std::weak_ptr<PeerHub> weak, std::string peerId)
{
    const auto hub = weak.lock();
    if (!hub)
        co_return nullptr;
    co_return co_await Platform::onStrand(hub->strand_,
        [](PeerHub* hub, std::string peerId) -> asio::awaitable<std::shared_ptr<const PairChannel>> {
            co_return hub->lanChannel(peerId);
        }(hub.get(), std::move(peerId)));
}

LanLink::ChannelLookup PeerHub::lanChannelLookup()
{
    return [weak = weak_from_this()](std::string peerId) { return lookUpLanChannel(weak, std::move(peerId)); };
}

// Runs one incoming handshake and registers the link it yields. A failed handshake is only logged:
// the listener has nothing to retry, since the peer does the dialling.
asio::awaitable<void> PeerHub::acceptLanConnection(std::shared_ptr<LanSocket> socket)
{
    assert(strand_.running_in_this_thread());
    // The role is checked again because this task was posted and the LAN path may have stopped
    // meanwhile. With eight handshakes running, a ninth connection is cancelled at once rather
    // than queued.
    if (lanRole_ != LanRole::Listener || lanHandshakes_ >= maxLanHandshakes) {
        socket->cancel();
        co_return;
    }
    ++lanHandshakes_;
    // Kept in the set so that stopLanOnStrand can cancel a handshake that is still running.
    lanHandshakeSockets_.insert(socket);
    std::shared_ptr<LanLink> link;
    try {
        // Named first: g++ destroys temporaries of an awaited call twice.
        std::shared_ptr<LanSocket> handshaking = socket;
        std::string localDeviceId = localDeviceId_;
        // Empty because a listener cannot know who is connecting; the peer's id is read from the
        // finished link.
        std::optional<std::string> noPeer;
        LanLink::ChannelLookup lookup = lanChannelLookup();
        LanLinkOptions linkOptions = options_.lanLink;
        link = co_await LanLink::handshake(std::move(handshaking), LanRole::Listener, std::move(localDeviceId),
            std::move(noPeer), std::move(lookup), std::move(linkOptions));
    } catch (const std::exception& error) {
        log_.debug(std::string("Refused a LAN connection: ") + error.what());
    }
    lanHandshakeSockets_.erase(socket);
    // The role or the peer's channel may have gone during the handshake; registerLanLink checks
    // both and closes the link in that case.
    if (link)
        registerLanLink(link);
    --lanHandshakes_;
}

void PeerHub::updateLanEndpoints(const LanBrowser::Table& table)
{
    assert(strand_.running_in_this_thread());
    if (lanRole_ != LanRole::Dialer)
        return;
    // A peer that moved or reappeared is dialled at once.
    for (const auto& [peerId, endpoint] : table) {
        const auto known = lanEndpoints_.find(peerId);
        // Erasing the entry also resets the count of attempts. A peer waiting out 30 s that
        // appears at a new endpoint is dialled now, and if that fails the next wait is 1 s.
        if (known == lanEndpoints_.end() || known->second != endpoint)
            lanRetry_.erase(peerId);
    }
    // The table replaces the old one whole, so a peer missing from it is no longer dialled, while
    // a link it already has stays up.
    lanEndpoints_ = table;
    dialLanPeers();
}

void PeerHub::dialLanPeers()
{
    assert(strand_.running_in_this_thread());
    if (lanRole_ != LanRole::Dialer)
        return;
    const double moment = now();
    for (const auto& [peerId, endpoint] : lanEndpoints_) {
        if (!sessions_.contains(peerId) || lan_.find(peerId) || lanDialing_.contains(peerId))
            continue;
        const auto retry = lanRetry_.find(peerId);
        if (retry != lanRetry_.end() && retry->second.notBefore > moment)
            continue;
        lanDialing_.insert(peerId);
        spawnTask(dialLan(peerId, endpoint), "LAN dial of " + peerId);
    }
}

asio::awaitable<void> PeerHub::dialLan(std::string peerId, LanEndpoint endpoint)
{
    assert(strand_.running_in_this_thread());
    const auto socket = LanSocket::dialling(strand_.get_inner_executor(), std::move(endpoint));
    lanHandshakeSockets_.insert(socket);
    std::shared_ptr<LanLink> link;
    try {
        std::shared_ptr<LanSocket> handshaking = socket;
        std::string localDeviceId = localDeviceId_;
        std::optional<std::string> expected = peerId;
        LanLink::ChannelLookup lookup = lanChannelLookup();
        LanLinkOptions linkOptions = options_.lanLink;
        link = co_await LanLink::handshake(std::move(handshaking), LanRole::Dialer, std::move(localDeviceId),
            std::move(expected), std::move(lookup), std::move(linkOptions));
    } catch (const std::exception& error) {
        log_.debug("LAN dial of " + peerId + " failed: " + error.what());
    }
    lanHandshakeSockets_.erase(socket);
    lanDialing_.erase(peerId);
    if (link && lanRole_ == LanRole::Dialer && sessions_.contains(peerId)) {
        registerLanLink(link);
        co_return;
    }
    if (link)
        link->close();
    scheduleLanRetry(peerId);
}

// Records the next attempt and its earliest time, then spawns the pause before it. Attempts 1 to 4
// wait 1, 2, 5 and 15 s, and attempt 5 onwards waits 30 s. The count grows until a link is
// registered or the peer's endpoint changes.
void PeerHub::scheduleLanRetry(const std::string& peerId)
{
    assert(strand_.running_in_this_thread());
    if (lanRole_ != LanRole::Dialer)
        return;
    const auto previous = lanRetry_.find(peerId);
    const int attempt = (previous == lanRetry_.end() ? 0 : previous->second.attempt) + 1;
    // Attempt 4 uses index 3, the last one in the table; attempt 5 exceeds the size of 4 and takes
    // the longest delay.
    const std::chrono::seconds delay
        = attempt > static_cast<int>(lanDialDelays.size()) ? lanLongestDialDelay : lanDialDelays[static_cast<std::size_t>(attempt - 1)];
    // The stored time also holds back passes of dialLanPeers that other peers or new tables set
    // off during the wait.
    lanRetry_[peerId] = LanRetry{attempt, now() + std::chrono::duration<double>(delay).count()};
    spawnTask(dialLanAfter(delay), "LAN dial retry of " + peerId);
}

asio::awaitable<void> PeerHub::dialLanAfter(Platform::WaitTimer::Duration delay)
{
    co_await lanPause(delay);
    // Goes through all peers rather than the one that failed; the others are held back by their
    // own entries in lanRetry_.
    dialLanPeers();
}

// Waits on a timer from the hub's clock and lists it in lanWaits_ meanwhile, so that
// stopLanOnStrand can end the wait early.
asio::awaitable<void> PeerHub::lanPause(Platform::WaitTimer::Duration delay)
{
    const std::shared_ptr<Platform::WaitTimer> timer = options_.clock->makeTimer(strand_);
    lanWaits_.insert(timer);
    co_await timer->wait(delay);
    lanWaits_.erase(timer);
}

// Runs after a listener failed or could not be made. It discards the old listener, pauses five
// seconds and starts a new one with the remembered advertise setting. Links already registered are
// not touched.
asio::awaitable<void> PeerHub::restartLanListener()
{
    assert(strand_.running_in_this_thread());
    if (lanRole_ != LanRole::Listener)
        co_return;
    if (lanListener_) {
        lanListener_->cancel();
        lanListener_.reset();
    }
    co_await lanPause(lanRestartPause);
    // During the pause the LAN path may have been stopped or started again, so a new listener is
    // made only if the role still holds and none exists.
    if (lanRole_ == LanRole::Listener && !lanListener_) {
        lanRole_.reset();
        startLanListenerOnStrand(lanAdvertise_);
    }
}

// Works like restartLanListener. The last table of endpoints is kept, so retries go on while there
// is no browser.
asio::awaitable<void> PeerHub::restartLanBrowser()
{
    assert(strand_.running_in_this_thread());
    if (lanRole_ != LanRole::Dialer)
        co_return;
    if (lanBrowser_) {
        lanBrowser_->cancel();
        lanBrowser_.reset();
    }
    co_await lanPause(lanRestartPause);
    if (lanRole_ == LanRole::Dialer && !lanBrowser_) {
        lanRole_.reset();
        startLanBrowserOnStrand();
    }
}

void PeerHub::registerLanLink(std::shared_ptr<LanLink> link)
{
    assert(strand_.running_in_this_thread());
    const std::string peerId = link->peerId();
    if (!lanRole_ || !sessions_.contains(peerId)) {
        link->close();
        return;
    }
    const std::shared_ptr<LanLink> previous = lan_.replace(link);
    // No longer registered, the previous link goes without an event or a retry.
    if (previous)
        dropLanLink(previous);
    if (lanRole_ == LanRole::Dialer)
        lanRetry_[peerId] = LanRetry{0, now()};
    if (!previous && directHandler_)
        directEvents_.push({peerId, true});
    ++liveTasks_;
    const Platform::Strand linkStrand = link->strand();
    asio::co_spawn(linkStrand, readLanLink(weak_from_this(), std::move(link)), [weak = weak_from_this()](std::exception_ptr) {
        if (const auto hub = weak.lock())
            asio::post(hub->strand_, [hub] { hub->taskEnded(); });
    });
}

void PeerHub::dropLanLink(const std::shared_ptr<LanLink>& link)
{
    assert(strand_.running_in_this_thread());
    link->close();
    const std::string peerId = link->peerId();
    if (lan_.remove(link)) {
        if (directHandler_)
            directEvents_.push({peerId, false});
        scheduleLanRetry(peerId);
    }
    if (const auto peer = findSession(peerId))
        peer->failCallsOn(link->id(), PeerHubErrors::connectionLost());
}

// Runs on the link's strand and holds the hub only while it hands it a frame or the link's end.
asio::awaitable<void> PeerHub::readLanLink(std::weak_ptr<PeerHub> weak, std::shared_ptr<LanLink> link)
{
    link->startHeartbeat();
    for (;;) {
        std::span<const std::uint8_t> plaintext;
        try {
            plaintext = co_await link->receiveInPlace();
        } catch (const std::exception&) {
            // A failed receive is what ends the loop; a record of another kind or a frame that
            // does not decode is skipped and the link stays up.
            break;
        }
        if (plaintext.empty() || plaintext.front() != LanLinkConfig::dataRecord)
            continue;
        EnvelopeFrame frame;
        try {
            // The first byte tells the kind of record, so the frame starts at the second.
            frame = EnvelopeFrame::decode(plaintext.subspan(1));
        } catch (const std::exception&) {
            continue;
        }
        if (const auto hub = weak.lock()) {
            std::shared_ptr<LanLink> carrier = link;
            // Awaited before the next receive, so the hub takes the frames of one link one at a
            // time and in order.
            co_await Platform::onStrand(hub->strand_, hub->receiveLanFrame(std::move(frame), std::move(carrier)));
        }
    }
    link->close();
    if (const auto hub = weak.lock()) {
        std::shared_ptr<LanLink> ended = link;
        co_await Platform::onStrand(hub->strand_,
            [](PeerHub* hub, std::shared_ptr<LanLink> link) -> asio::awaitable<void> {
                hub->dropLanLink(link);
                co_return;
            }(hub.get(), std::move(ended)));
    }
}

// Drops a frame addressed to another device or naming a sender other than the link's peer. A frame
// without a sender gets the peer's id, so receive sees one in each frame from a link.
asio::awaitable<void> PeerHub::receiveLanFrame(EnvelopeFrame frame, std::shared_ptr<LanLink> link)
{
    assert(strand_.running_in_this_thread());
    if (frame.header.to != localDeviceId_)
        co_return;
    if (frame.header.from && *frame.header.from != link->peerId())
        co_return;
    frame.header.from = link->peerId();
    co_await receive(std::move(frame));
}

} // namespace AmbrelClient
