#pragma once

#include "Ambrel/Screen/DesktopVideo.hpp"
#include "Ambrel/Screen/NewestPicture.hpp"
#include "Ambrel/Screen/RemoteScreenChoice.hpp"
#include "Ambrel/Screen/RemoteScreenLink.hpp"
#include "Ambrel/Support/Observed.hpp"
#include "AmbrelClient/Peer/Calls/ProxyGateway.hpp"
#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/InputEvent.hpp"
#include "AmbrelProtocol/InputLease.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Platform/Async.hpp"
#include "Platform/Logger.hpp"
#include "Platform/Uptime.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::Screen {

// The clocks and decoding of a remote screen session; tests hand in clocks of their own.
struct RemoteScreenOptions {
    const Platform::UptimeClock* uptime = &Platform::systemUptimeClock();
    // The pump's timers.
    std::shared_ptr<Platform::WaitClock> waitClock = Platform::bootWaitClock();
    // Slice threads of the decoder (0: one per core).
    int decoderThreads = 0;
};

// The engine of one remote desktop viewer on a Client that works through a Proxy: it opens a
// stream of a Proxy display or window, feeds the stream's frames to its decoder, keeps the
// client clock of the control lease while the Proxy grants one, and sends queued input in
// numbered batches every 100 ms, each with a lease proof, watching every acknowledgement.
// Anything wrong in that chain ends control with a message and keeps the video; closing
// stops the stream. A session never reopens.
//
// Lives on the main strand: every member is called there. Its own tasks and handlers hold it
// weakly, so a viewer that drops it releases it.
class RemoteScreenSession : public std::enable_shared_from_this<RemoteScreenSession> {
public:
    using Options = RemoteScreenOptions;

    static constexpr std::int64_t maxFps = 20;
    static constexpr std::int64_t maxSize = 1920;
    static constexpr double quality = 0.6;
    static constexpr std::int64_t bitrateKbps = 2000;
    static constexpr std::chrono::milliseconds pumpPeriod{100};
    static constexpr std::size_t maxPendingEvents = 128;
    // A batch goes out only while at most this many acknowledgements are outstanding.
    static constexpr std::size_t maxOutstandingAcknowledgements = 23;
    // A format is kept before the answer only while at most this many are.
    static constexpr std::size_t maxEarlyFormats = 3;

    // `link` outlives the session; decoding runs on a strand of `main`'s inner executor.
    static std::shared_ptr<RemoteScreenSession> make(
        Platform::Strand main, RemoteScreenLink& link, RemoteScreenChoice choice, Options options = {});
    RemoteScreenSession(const RemoteScreenSession&) = delete;
    RemoteScreenSession& operator=(const RemoteScreenSession&) = delete;

    // Opens the stream, takes the lease when the answer grants one and asks for a keyframe.
    // A failure closes the session with its message. Never throws.
    asio::awaitable<void> start();
    // Ends control and the stream; once only. Never throws.
    asio::awaitable<void> close();

    // Queues one input event while control lasts (dropped otherwise); consecutive moves keep
    // only the last. The 129th queued event ends control.
    void send(AmbrelProtocol::InputEvent event);
    // Sends the queued events, possibly none, as the next numbered batch with a fresh proof.
    // A failure ends control. Does nothing without control.
    asio::awaitable<void> flush();
    // Ends control for `reason` and keeps the video.
    void stopControl(const std::string& reason);

    // The Proxy's frames and events for "mac-ui", as the registries hand them on.
    void handleFrame(AmbrelProtocol::StreamFrame frame);
    void handleEvent(AmbrelProtocol::HostEvent event);

    // What the viewer reads.
    const std::string& title() const { return choice_.title; }
    const RemoteScreenChoice& choice() const { return choice_; }
    const std::string& sinkID() const { return sinkID_; }
    DesktopVideo& video() { return video_; }
    const std::shared_ptr<NewestPicture>& picture() const { return picture_; }
    // The stream's pixel size; 16 × 9 stands for its aspect until the answer.
    Support::Observed<AmbrelProtocol::PixelSize> size{AmbrelProtocol::PixelSize{16, 9}};
    Support::Observed<bool> controlling{false};
    Support::Observed<bool> connecting{true};
    // The last message for the user; the session never clears it.
    Support::Observed<std::optional<std::string>> error;

    // The state behind them, for checks.
    std::optional<std::uint32_t> streamID() const { return streamID_; }
    std::uint64_t sequence() const { return sequence_; }
    const std::vector<AmbrelProtocol::InputEvent>& pending() const { return pending_; }
    std::size_t outstandingAcknowledgements() const { return acknowledgements_.size(); }
    std::size_t earlyFormats() const { return formats_.size(); }
    bool isPumping() const { return pump_ != nullptr && !pump_->cancelled; }
    bool isClosed() const { return closed_; }

private:
    // The 100 ms pump; cancelling it ends its loop at the next look.
    struct Pump {
        std::unique_ptr<Platform::WaitTimer> timer;
        bool cancelled = false;
    };
    // The watcher of one batch's acknowledgement.
    struct Watch {
        AmbrelClient::ProxyInputTask task;
        bool cancelled = false;
    };

    RemoteScreenSession(Platform::Strand main, RemoteScreenLink& link, RemoteScreenChoice choice, Options options);

    void registerHandlers();
    // Takes the answer of "screen.start"; false when the session closed on a bad lease.
    bool adopt(const AmbrelProtocol::ScreenStartResult& answer, double requestedAt, double receivedAt);
    asio::awaitable<void> failStart(std::exception_ptr failure);
    asio::awaitable<void> requestKeyframe();
    asio::awaitable<void> stopStream(AmbrelProtocol::ScreenStreamRef stream);
    asio::awaitable<void> sendBatch(std::vector<AmbrelProtocol::InputEvent> batch, double now);
    void startPump();
    void cancelPump();
    void watchAcknowledgement(AmbrelClient::ProxyInputTask task, std::uint64_t batch, std::string generation);
    void cancelAcknowledgements();
    static asio::awaitable<void> runPump(std::weak_ptr<RemoteScreenSession> weak, std::shared_ptr<Pump> pump);
    static asio::awaitable<void> awaitAcknowledgement(std::weak_ptr<RemoteScreenSession> weak,
        std::shared_ptr<Watch> watch, std::uint64_t batch, std::string generation);
    static asio::awaitable<void> closeLater(std::weak_ptr<RemoteScreenSession> weak);

    Platform::Strand main_;
    RemoteScreenLink& link_;
    const RemoteScreenChoice choice_;
    const Options options_;
    const std::string sinkID_;
    std::shared_ptr<NewestPicture> picture_;
    DesktopVideo video_;
    std::optional<std::uint32_t> streamID_;
    std::optional<std::string> streamEpoch_;
    std::optional<AmbrelProtocol::InputLease> grant_;
    std::optional<AmbrelProtocol::InputLeaseClientClock> inputClock_;
    std::uint64_t sequence_ = 0;
    std::vector<AmbrelProtocol::InputEvent> pending_;
    // Formats that came before the stream id was known, by stream id.
    std::map<std::uint32_t, AmbrelProtocol::StreamFrame> formats_;
    std::shared_ptr<Pump> pump_;
    std::map<std::uint64_t, std::shared_ptr<Watch>> acknowledgements_;
    // Marks one period of control; late answers of an earlier period are ignored.
    std::string controlGeneration_;
    bool closed_ = false;
    Platform::Logger log_{"screen"};
};

} // namespace Ambrel::Screen
