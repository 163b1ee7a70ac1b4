#pragma once

#include "Ambrel/Screen/FrameSender.hpp"
#include "Ambrel/Screen/RemoteDisplayEnvironment.hpp"
#include "Ambrel/Screen/ScreenService.hpp"
#include "Ambrel/Screen/ScreenSource.hpp"
#include "Ambrel/Screen/StreamOutput.hpp"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Ambrel::Screen {

// The screen service of an X11 desktop: lists and pictures its displays and windows, and
// streams one of them as H.264 to each viewer that asks. Every stream ends when its viewer
// starts another, stops it, when its capture ends, or when the console is locked.
class X11ScreenService : public ScreenService, public std::enable_shared_from_this<X11ScreenService> {
public:
    // Tells a viewer that its stream ended and why.
    using Stopped = std::function<asio::awaitable<void>(std::string peer, std::uint32_t streamId, std::string reason)>;

    struct Options {
        std::shared_ptr<ScreenSource> source;
        FrameSender::Send send;
        Stopped stopped;
        // Absent where no virtual display is managed.
        std::shared_ptr<RemoteDisplayEnvironment> environment;
        // Throws RPCErrorInfo when this computer does not run work itself; absent: always runs.
        std::function<void()> requireLocalExecution;
        // Whether a Client works through its Proxy, which then captures instead.
        std::function<bool()> clientUsesProxy;
        // Whether the console is locked; absent when unknown.
        std::function<std::optional<bool>()> consoleLocked;
        std::chrono::nanoseconds firstFrameTimeout = std::chrono::seconds(6);
        std::chrono::nanoseconds lockCheckInterval = std::chrono::milliseconds(500);
    };

    // Without `consoleLocked`, logind is asked.
    static std::shared_ptr<X11ScreenService> create(asio::any_io_executor executor, Options options);
    ~X11ScreenService() override;

    const Platform::Strand& strand() const override { return strand_; }
    bool hasScreenCapturePermission() const override;
    asio::awaitable<AmbrelProtocol::ScreenListResult> list(std::int64_t thumbnailWidth) override;
    asio::awaitable<AmbrelProtocol::ScreenStartResult> start(
        std::string peer, AmbrelProtocol::ScreenStartParams params) override;
    // The same; with `allowRetry`, a start whose first frame never came tries once more after
    // the virtual display was rebuilt.
    asio::awaitable<AmbrelProtocol::ScreenStartResult> start(
        std::string peer, AmbrelProtocol::ScreenStartParams params, bool allowRetry);
    asio::awaitable<std::optional<AmbrelProtocol::ScreenTarget>> streamTarget(
        std::uint32_t streamId, std::string peer) override;
    asio::awaitable<void> requestKeyframe(std::uint32_t streamId, std::string peer) override;
    asio::awaitable<void> stop(std::uint32_t streamId, std::string reason, bool notify) override;
    asio::awaitable<void> stopStreams(std::string peer) override;
    asio::awaitable<AmbrelProtocol::ScreenSnapshotResult> snapshot(
        AmbrelProtocol::ScreenTarget target, std::int64_t maxSize) override;

    // Throws RPCErrorInfo when capture is refused now; brings up the virtual display.
    asio::awaitable<void> checkCaptureAllowed();
    // One look at the console; stops every stream when it is locked.
    asio::awaitable<void> checkLock();

    // For tests: the identifier the next start takes.
    void setNextStreamId(std::uint32_t id) { nextStreamId_ = id; }
    bool lockMonitorRunning() const { return lockMonitor_ != nullptr; }

private:
    struct ActiveStream {
        std::string peer;
        AmbrelProtocol::ScreenTarget target;
        std::unique_ptr<ScreenSource::Capture> capture;
        std::shared_ptr<StreamOutput> output;
        std::shared_ptr<Platform::Desktop::H264Encoder> encoder;
    };
    struct SourceSize {
        double width = 0;
        double height = 0;
    };
    struct LockMonitor {
        explicit LockMonitor(asio::any_io_executor executor)
            : timer(std::move(executor))
        {
        }
        asio::steady_timer timer;
        bool cancelled = false;
    };

    X11ScreenService(asio::any_io_executor executor, Options options);
    asio::awaitable<SourceSize> resolve(AmbrelProtocol::ScreenTarget target);
    Platform::Image captureImage(const AmbrelProtocol::ScreenTarget& target, double width, double height,
        std::int64_t maxWidth);
    std::optional<std::string> thumbnail(const AmbrelProtocol::ScreenTarget& target, double width, double height,
        std::int64_t bound, double quality);
    asio::awaitable<bool> retryAfterRefresh();
    void startLockMonitorIfNeeded();
    static asio::awaitable<void> runLockMonitor(std::weak_ptr<X11ScreenService> service,
        std::shared_ptr<LockMonitor> monitor, std::chrono::nanoseconds interval);

    Platform::Strand strand_;
    Options options_;
    std::map<std::uint32_t, ActiveStream> streams_;
    std::uint32_t nextStreamId_ = 1;
    std::shared_ptr<LockMonitor> lockMonitor_;
};

} // namespace Ambrel::Screen
