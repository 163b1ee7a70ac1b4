#pragma once

#include "AmbrelClient/Lan/LanLinkConfig.hpp"
#include "AmbrelClient/Lan/LanSocket.hpp"
#include "AmbrelProtocol/EnvelopeFrame.hpp"
#include "AmbrelProtocol/LanSession.hpp"
#include "AmbrelProtocol/PairChannel.hpp"
#include "Foundation/Bytes.hpp"
#include "Platform/Async.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace AmbrelClient {

// One established direct link to a paired device: sealed records over a LanSocket, made by the
// hello-and-confirmation handshake. Data records carry envelope frames; heartbeats keep the
// link heard. Sealing and writing run on the socket's strand, so records leave in counter
// order; members may be called from any executor unless they say otherwise.
class LanLink : public std::enable_shared_from_this<LanLink> {
public:
    // The pair channel to use with a peer, or none when the peer may not link.
    using ChannelLookup = std::function<asio::awaitable<std::shared_ptr<const AmbrelProtocol::PairChannel>>(std::string)>;

    // Runs the handshake on an unstarted socket: each side sends its hello and then its
    // confirmation, and reads the other's. Cancels the socket on every failure and after the
    // handshake time-out. Throws LanLinkError (handshake, closed, badFrame), the session's error
    // or the platform's.
    static asio::awaitable<std::shared_ptr<LanLink>> handshake(std::shared_ptr<LanSocket> socket,
        AmbrelProtocol::LanRole role, std::string localDeviceId, std::optional<std::string> expectedPeer,
        ChannelLookup channelFor, LanLinkOptions options);
    LanLink(const LanLink&) = delete;
    LanLink& operator=(const LanLink&) = delete;

    // The other device, as its confirmation proved.
    const std::string& peerId() const { return peerId_; }
    // Tells successive links to the same peer apart.
    const std::string& id() const { return id_; }
    // The strand of the link's socket, where receive() runs.
    const Platform::Strand& strand() const { return socket_->strand(); }

    // Sends the frame as a data record. Throws LanLinkError::badFrame, sending nothing, for a frame
    // that cannot be encoded or whose record would exceed the limit; LanLinkError::closed on a
    // closed link; the platform's error when the write fails.
    // The frame must live until the returned awaitable has ended.
    asio::awaitable<void> send(const AmbrelProtocol::EnvelopeFrame& frame);
    // Seals the plaintext and sends it as one record.
    asio::awaitable<void> sendRecord(Foundation::Bytes plaintext);
    // Reads and opens the next record, on the socket's strand; the link counts as heard. Throws
    // when the record cannot be read or does not open (replayed, reordered, forged).
    asio::awaitable<Foundation::Bytes> receive();
    // As receive(), opened in the link's own buffer: the plaintext stays valid until the next read.
    asio::awaitable<std::span<const std::uint8_t>> receiveInPlace();
    // Starts the heartbeat: a record every period while the link is heard, and the link's close
    // once it has been silent too long. It ends when the link closes.
    void startHeartbeat();
    // Marks the link closed and closes its connection; its heartbeat ends. Harmless when repeated.
    void close();

    bool isClosed() const { return closed_.load(); }
    // Open and heard within the silence limit.
    bool isUsable() const;

private:
    LanLink(std::string peerId, std::shared_ptr<LanSocket> socket, AmbrelProtocol::LanSession session, LanLinkOptions options);

    static asio::awaitable<std::shared_ptr<LanLink>> handshakeOnStrand(std::shared_ptr<LanSocket> socket,
        AmbrelProtocol::LanRole role, std::string localDeviceId, std::optional<std::string> expectedPeer,
        ChannelLookup channelFor, LanLinkOptions options);
    static asio::awaitable<void> heartbeatLoop(std::weak_ptr<LanLink> link, std::shared_ptr<Platform::WaitTimer> timer,
        Platform::WaitTimer::Duration period, double silence);
    asio::awaitable<void> sendRecordOnStrand(Foundation::Bytes plaintext);
    asio::awaitable<void> sendFrameOnStrand(const AmbrelProtocol::EnvelopeFrame& frame);
    // Seals a record laid out for sealing in place and queues it on the socket.
    asio::awaitable<void> sendSealed(Foundation::Bytes record);
    double silentFor() const;

    const std::string peerId_;
    const std::string id_;
    const std::shared_ptr<LanSocket> socket_;
    const LanLinkOptions options_;
    // Used on the socket's strand only: one copy seals, the other opens.
    AmbrelProtocol::LanSession sealer_;
    AmbrelProtocol::LanSession opener_;
    std::shared_ptr<Platform::WaitTimer> heartbeatTimer_;
    std::atomic<bool> closed_ = false;
    std::atomic<double> lastHeard_;
};

} // namespace AmbrelClient
