/*
 * Establishes a sealed record link between two devices and keeps watch over it. The handshake
 * swaps hellos, looks up the pair channel, swaps confirmations, and only then creates the link.
 * Outgoing records pass through sendSealed on the socket's strand, while incoming ones are opened
 * with a second copy of the session. Each opened record refreshes lastHeard_, which isUsable and
 * the heartbeat loop compare with the silence limit.
 */
#include "AmbrelClient/Lan/LanLink.hpp"

#include "AmbrelClient/Lan/LanLinkError.hpp"
#include "AmbrelProtocol/LanHello.hpp"
#include "Foundation/CodingError.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/UUIDText.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>

#include <algorithm>
#include <cassert>

namespace AmbrelClient {

using AmbrelProtocol::LanHello;
using AmbrelProtocol::LanRole;
using AmbrelProtocol::LanSession;
using Foundation::Bytes;

namespace {

constexpr std::size_t lanNonceBytes = 32;

// The peer's hello and its nonce, or "bad hello".
std::pair<LanHello, Bytes> readPeerHello(const Bytes& record, const Bytes& localNonce, const std::string& localDeviceId)
{
    // Each refusal gives the same text, so the error does not tell which check failed.
    const auto refuse = [] { return LanLinkError::handshake("bad hello"); };
    LanHello hello;
    try {
        hello = Foundation::decodeJSON<LanHello>(record.toString(), Foundation::DateForm::MillisecondsSince1970);
    } catch (const std::exception&) {
        throw refuse();
    }
    if (hello.v != 1)
        throw refuse();
    auto nonce = hello.nonceData();
    // Finding our own nonce or identifier means that the hello was echoed back or that the device
    // reached itself.
    if (!nonce || nonce->size() != lanNonceBytes || *nonce == localNonce || hello.id.empty() || hello.id == localDeviceId)
        throw refuse();
    return {std::move(hello), std::move(*nonce)};
}

} // namespace

// sealer_ copies the session before opener_ moves from it, which relies on their order of
// declaration. lastHeard_ starts at the present time, so a new link has the full silence limit
// before it counts as silent.
LanLink::LanLink(std::string peerId, std::shared_ptr<LanSocket> socket, LanSession session, LanLinkOptions options)
    : peerId_(std::move(peerId))
    , id_(Foundation::newUUIDText())
    , socket_(std::move(socket))
    , options_(std::move(options))
    , sealer_(session)
    , opener_(std::move(session))
    , lastHeard_(options_.uptime->now())
{
}

asio::awaitable<std::shared_ptr<LanLink>> LanLink::handshake(std::shared_ptr<LanSocket> socket, LanRole role,
    std::string localDeviceId, std::optional<std::string> expectedPeer, ChannelLookup channelFor, LanLinkOptions options)
{
    // Taken before the socket is moved into the call below. Completing the options ensures an
    // uptime clock, which the constructor reads without a check.
    const Platform::Strand strand = socket->strand();
    LanLinkOptions completed = LanLinkConfig::completed(std::move(options));
    co_return co_await Platform::onStrand(strand,
        handshakeOnStrand(std::move(socket), role, std::move(localDeviceId), std::move(expectedPeer), std::move(channelFor),
            std::move(completed)));
}

asio::awaitable<std::shared_ptr<LanLink>> LanLink::handshakeOnStrand(std::shared_ptr<LanSocket> socket, LanRole role,
    std::string localDeviceId, std::optional<std::string> expectedPeer, ChannelLookup channelFor, LanLinkOptions options)
{
    const std::shared_ptr<Platform::WaitTimer> timeout = options.clock->makeTimer(socket->strand());
    // One timer spans connecting, both exchanges and the lookup: with the default 5 s, a connect
    // that takes 4 s leaves 1 s for the rest.
    socket->cancelAfter(timeout, options.handshakeTimeout);
    try {
        co_await socket->start(*options.clock, options.connectTimeout);
        const Bytes localNonce = LanHello::freshNonce();
        Bytes hello = Bytes::fromString(
            Foundation::encodeJSONText(LanHello::make(localDeviceId, localNonce), Foundation::DateForm::MillisecondsSince1970));
        co_await socket->send(std::move(hello));
        const Bytes peerRecord = co_await socket->receiveRecord(LanLinkConfig::handshakeRecordLimit);
        auto [peerHello, peerNonce] = readPeerHello(peerRecord, localNonce, localDeviceId);
        // Without an expected peer any other identifier passes here, and the channel lookup alone
        // decides whether it may link.
        if (expectedPeer && peerHello.id != *expectedPeer)
            throw LanLinkError::handshake("unexpected peer");
        // A copy, because the lookup consumes its argument and peerHello.id is needed again for
        // the link.
        std::string peerId = peerHello.id;
        const auto channel = co_await channelFor(std::move(peerId));
        if (!channel)
            throw LanLinkError::handshake("not paired");
        LanSession session(*channel, role, localNonce, peerNonce);
        Bytes confirmation = session.makeConfirmation();
        // Both sides send before they read, here as with the hellos, so neither waits for the
        // other to begin.
        co_await socket->send(std::move(confirmation));
        const Bytes peerConfirmation = co_await socket->receiveRecord(LanLinkConfig::handshakeRecordLimit);
        try {
            session.verifyConfirmation(peerConfirmation);
        } catch (const std::exception&) {
            throw LanLinkError::handshake("confirmation failed");
        }
        // Must happen before the link is handed out; otherwise the time-out would cancel the
        // socket of a working link.
        timeout->cancel();
        co_return std::shared_ptr<LanLink>(new LanLink(peerHello.id, socket, std::move(session), std::move(options)));
    } catch (...) {
        timeout->cancel();
        socket->cancel();
        throw;
    }
}

asio::awaitable<void> LanLink::send(const AmbrelProtocol::EnvelopeFrame& frame)
{
    // A caller already on the strand continues directly; others are moved there, because the spare
    // buffer and sealer_ belong to it.
    if (socket_->strand().running_in_this_thread())
        co_await sendFrameOnStrand(frame);
    else
        co_await Platform::onStrand(socket_->strand(), sendFrameOnStrand(frame));
}

asio::awaitable<void> LanLink::sendFrameOnStrand(const AmbrelProtocol::EnvelopeFrame& frame)
{
    // The record is laid out in one buffer: counter, record type, frame, and room for the tag.
    Bytes record = socket_->spareBuffer();
    // Reserving the full size up front lets the frame and the tag be added without moving the
    // buffer.
    record.reserve(LanSession::overhead + 1 + 2 + AmbrelProtocol::EnvelopeFrame::maxHeaderBytes + frame.body.size());
    record.resize(LanSession::counterBytes);
    record.push_back(LanLinkConfig::dataRecord);
    try {
        frame.encodeInto(record);
    } catch (const std::exception&) {
        throw LanLinkError::badFrame();
    }
    // The tag is not there yet, so everything after the counter is plaintext. Checking before
    // sealing means that a refused frame leaves sealer_ untouched.
    if (record.size() - LanSession::counterBytes > LanLinkConfig::largestPlaintext)
        throw LanLinkError::badFrame();
    co_await sendSealed(std::move(record));
}

// Adds no record type and checks no size: the plaintext must already begin with its type byte, as
// the heartbeat's does.
asio::awaitable<void> LanLink::sendRecord(Bytes plaintext)
{
    co_await Platform::onStrand(socket_->strand(), sendRecordOnStrand(std::move(plaintext)));
}

asio::awaitable<void> LanLink::sendRecordOnStrand(Bytes plaintext)
{
    Bytes record = socket_->spareBuffer();
    record.reserve(LanSession::overhead + plaintext.size());
    record.resize(LanSession::counterBytes);
    record.insert(record.end(), plaintext.begin(), plaintext.end());
    co_await sendSealed(std::move(record));
}

asio::awaitable<void> LanLink::sendSealed(Bytes record)
{
    assert(socket_->strand().running_in_this_thread());
    if (closed_)
        throw LanLinkError::closed();
    // Nothing suspends between sealing and handing the record to the socket, so concurrent senders
    // cannot swap the order of their counters.
    sealer_.sealInPlace(record);
    co_await socket_->send(std::move(record));
}

asio::awaitable<Bytes> LanLink::receive()
{
    // Copied out because the span is valid only until the next read.
    const auto plaintext = co_await receiveInPlace();
    co_return Bytes(plaintext.begin(), plaintext.end());
}

asio::awaitable<std::span<const std::uint8_t>> LanLink::receiveInPlace()
{
    assert(socket_->strand().running_in_this_thread());
    const auto record = co_await socket_->receiveRecordInPlace(LanLinkConfig::recordLimit);
    const auto plaintext = opener_.openInPlace(record);
    // Reached only if the record opened, so a forged or replayed one does not keep the link alive.
    lastHeard_ = options_.uptime->now();
    co_return plaintext;
}

void LanLink::startHeartbeat()
{
    asio::dispatch(socket_->strand(), [self = shared_from_this()] {
        // The timer doubles as the mark that a heartbeat has started, so a second call does
        // nothing.
        if (self->closed_ || self->heartbeatTimer_)
            return;
        self->heartbeatTimer_ = self->options_.clock->makeTimer(self->socket_->strand());
        asio::co_spawn(self->socket_->strand(),
            heartbeatLoop(self, self->heartbeatTimer_, self->options_.heartbeatPeriod,
                std::chrono::duration<double>(self->options_.silence).count()),
            asio::detached);
    });
}

asio::awaitable<void> LanLink::heartbeatLoop(std::weak_ptr<LanLink> weakLink, std::shared_ptr<Platform::WaitTimer> timer,
    Platform::WaitTimer::Duration period, double silence)
{
    for (;;) {
        const bool elapsed = co_await timer->wait(period);
        if (!elapsed)
            co_return;
        // The link is held only for the rest of this round, not during the wait, so the loop does
        // not keep an abandoned link alive.
        const auto link = weakLink.lock();
        if (!link || link->closed_)
            co_return;
        // Silence is checked once per period: with the defaults of 2 s and 7 s, a link last heard
        // at 0 passes at about 2, 4 and 6 s and is closed at about 8 s.
        if (link->silentFor() >= silence) {
            link->close();
            co_return;
        }
        try {
            Bytes heartbeat(1, LanLinkConfig::heartbeatRecord);
            co_await link->sendRecordOnStrand(std::move(heartbeat));
        } catch (const std::exception&) {
            // A lost heartbeat is not the link's end; silence is.
        }
    }
}

void LanLink::close()
{
    // Set first, so that a send still waiting for the strand is refused. heartbeatTimer_ is used
    // only on the strand, hence the dispatch; cancelling it makes the loop's wait return false.
    closed_ = true;
    socket_->cancel();
    asio::dispatch(socket_->strand(), [self = shared_from_this()] {
        if (self->heartbeatTimer_)
            self->heartbeatTimer_->cancel();
    });
}

double LanLink::silentFor() const
{
    return options_.uptime->now() - lastHeard_.load();
}

bool LanLink::isUsable() const
{
    // Turns false at the limit itself, which may be up to a period before the heartbeat loop
    // closes the link.
    return !closed_ && silentFor() < std::chrono::duration<double>(options_.silence).count();
}

} // namespace AmbrelClient
