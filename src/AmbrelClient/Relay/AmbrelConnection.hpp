#pragma once

#include "AmbrelClient/Relay/Frames/ControlFrame.hpp"
#include "AmbrelClient/Relay/PeerRelay.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "AmbrelProtocol/EnvelopeFrame.hpp"
#include "Platform/Async.hpp"
#include "Platform/HTTPSession.hpp"
#include "Platform/Logger.hpp"
#include "Platform/BoundedQueue.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>

namespace AmbrelClient {

// The timings, clock and random source of an AmbrelConnection; tests set their own.
struct AmbrelConnectionOptions {
    using Duration = std::chrono::nanoseconds;
    // A ping goes out this long after the previous one; without its pong within pongDeadline
    // the connection is dropped.
    Duration pingInterval = std::chrono::seconds(20);
    Duration pongDeadline = std::chrono::seconds(10);
    // A write or ping that takes no bytes for this long drops the connection as a late pong
    // does: the relay has stopped reading. Well above the pauses of a congested or mobile link,
    // TCP's retransmission back-off included (31 s of silence before its sixth try), so that a
    // slow link is not taken for a dead one. Looked at every quarter of it.
    Duration writeStallLimit = std::chrono::seconds(60);
    // The limit of each step of opening a socket (connect, TLS, upgrade) and of closing it.
    Duration handshakeTimeout = std::chrono::seconds(15);
    // The bytes of received messages not yet taken from events(); past them the socket is not
    // read until the consumer makes room.
    std::size_t inboundBytes = 16 * 1024 * 1024;
    // The clock of the keep-alive and of the waits between attempts.
    std::shared_ptr<Platform::WaitClock> clock = Platform::bootWaitClock();
    // Uniform 64-bit draws for the reconnect jitter; when empty, the system's secure generator.
    std::function<std::uint64_t()> random;
};

// The wait in seconds before the next attempt after `attempt` (1 or more) consecutive failures:
// 1.8 to the power min(attempt, 8), at most 30, times a factor drawn uniformly from
// [0.7, 1.3]. The factor's step k in 0 … 2^53 comes from 64-bit draws by rejection, so every
// step is equally likely.
double reconnectDelay(std::int64_t attempt, const std::function<std::uint64_t()>& random);

// The device's one WebSocket to the relay. It signs the socket in with the account's access
// token, turns every incoming message into one ordered event stream bounded in bytes, sends envelope
// frames as binary messages, pings the relay and drops a socket whose pong is late once the
// ping is written (a ping held behind a congested socket proves nothing yet) or whose writes
// take no bytes for writeStallLimit, and
// reconnects after failures with a growing, jittered delay until it is stopped, signed out,
// revoked (close code 4003) or replaced (close code 4001).
//
// Its state lives on its strand; every member may be awaited from any executor. A running
// connect loop keeps the connection alive until stop(). The relay address comes from the
// service client, so the token never travels over ws:// to a host other than this machine.
class AmbrelConnection : public PeerRelay, public std::enable_shared_from_this<AmbrelConnection> {
public:
    using Options = AmbrelConnectionOptions;
    using Duration = Options::Duration;

    // The largest message the socket accepts.
    static constexpr std::size_t maxMessageBytes = 8388608;

    static std::shared_ptr<AmbrelConnection> make(asio::any_io_executor executor, std::shared_ptr<APIClient> api,
        std::shared_ptr<Platform::HTTPSession> http, Options options = {});
    AmbrelConnection(const AmbrelConnection&) = delete;
    AmbrelConnection& operator=(const AmbrelConnection&) = delete;

    // The events, for the whole life of the connection; it never closes them. One consumer.
    EventQueue& events() override { return events_; }

    asio::awaitable<ConnectionState> state();
    // The envelope limit of the last hello (ControlFrame::defaultMaxEnvelopeBytes before one).
    // Only recorded: frames of any size are sent and received.
    asio::awaitable<std::int64_t> maxEnvelopeBytes();

    // Starts the connect loop unless it runs. Keeps the count of failed attempts.
    asio::awaitable<void> start();
    // Ends the loop and closes the socket with 1001; the state becomes disconnected.
    asio::awaitable<void> stop();
    // Unless connected: starts a waiting loop's next attempt at once and restarts the delays.
    asio::awaitable<void> reconnectNow();
    // Closes the socket with 1001; the loop treats it as a failed attempt.
    asio::awaitable<void> reset();
    // Sends the frame as one binary message. Throws APIError::network() unless connected, the
    // frame's encoding error, or the socket's system_error. Nothing is queued or retried.
    asio::awaitable<void> send(AmbrelProtocol::EnvelopeFrame frame) override;

private:
    class Socket;
    struct PongDeadline;

    AmbrelConnection(asio::any_io_executor executor, std::shared_ptr<APIClient> api,
        std::shared_ptr<Platform::HTTPSession> http, Options options);

    // The members below run on the strand. A loop acts only while its generation is current.
    void startOnStrand();
    void stopOnStrand();
    bool isCurrent(std::uint64_t generation) const;
    asio::awaitable<void> connectLoop(std::uint64_t generation);
    asio::awaitable<void> attemptConnection(std::uint64_t generation);
    std::shared_ptr<Socket> makeSocket(const boost::urls::url& url);
    asio::awaitable<void> receiveLoop(std::shared_ptr<Socket> socket, std::uint64_t generation);
    void receive(std::span<const std::uint8_t> message, bool text);
    void handleClose(int code);
    asio::awaitable<void> sendOnStrand(AmbrelProtocol::EnvelopeFrame frame);
    void setState(ConnectionState state);
    asio::awaitable<void> sleep(double seconds);
    void wake();

    const std::shared_ptr<APIClient> api_;
    const std::shared_ptr<Platform::HTTPSession> http_;
    const Options options_;
    Platform::Strand strand_;
    EventQueue events_;
    std::shared_ptr<Socket> socket_;
    std::uint64_t generation_ = 0;
    // The timer of the wait between attempts, while the loop waits.
    std::shared_ptr<Platform::WaitTimer> wakeUp_;
    std::int64_t attempt_ = 0;
    bool running_ = false;
    ConnectionState state_;
    std::int64_t maxEnvelopeBytes_ = ControlFrame::defaultMaxEnvelopeBytes;
    Platform::Logger log_{"relay"};
};

} // namespace AmbrelClient
