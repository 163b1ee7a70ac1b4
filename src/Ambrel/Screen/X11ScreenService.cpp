/*
 * Lists displays and windows, takes snapshots and runs live streams of them for remote peers. A
 * start resolves its target, then chains capture to StreamOutput, the encoder and the FrameSender,
 * and succeeds only after a first frame arrives. Running streams live in streams_ and leave it
 * through stop, which also ends the shared lock monitor with the last of them. Many methods
 * suspend, so an entry must be looked up again after a co_await, and ids are copied before a loop
 * that stops streams.
 */
#include "Ambrel/Screen/X11ScreenService.hpp"

#include "Ambrel/Screen/ConsoleScreenLock.hpp"
#include "Ambrel/Support/ImageEncoding.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/Bytes.hpp"
#include "Platform/Logger.hpp"

#include <boost/asio/detached.hpp>

#include <unistd.h>

#include <algorithm>

namespace Ambrel::Screen {

namespace {

using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::ScreenTarget;

const Platform::Logger& screenServiceLog()
{
    static const Platform::Logger logger("screen");
    return logger;
}

constexpr const char* lockedStopReason = "The remote Mac is locked. Unlock macOS and reopen Desktop.";
constexpr const char* endedWhileConnecting = "The screen stream ended while connecting. Refresh and try again.";
constexpr const char* noVideoFrame = "The desktop did not produce a video frame. Unlock the Proxy Mac and check "
                                     "Settings → Screen & Control. Refresh the display list before trying again.";
// Smaller windows are left out of the listing, and at most maxListedWindows are returned.
constexpr double minListedWindowWidth = 80;
constexpr double minListedWindowHeight = 60;
constexpr std::size_t maxListedWindows = 40;
constexpr std::int64_t maxThumbnailWidth = 1 << 16;
// Limits for a requested bit rate. A request for 100 becomes 300 kbps and one for 50000 becomes
// 20000.
constexpr std::int64_t minStreamKbps = 300;
constexpr std::int64_t maxStreamKbps = 20000;

} // namespace

std::shared_ptr<X11ScreenService> X11ScreenService::create(asio::any_io_executor executor, Options options)
{
    // Filled in here so that later code can call consoleLocked without testing whether it is set.
    if (!options.consoleLocked)
        options.consoleLocked = [] { return isConsoleScreenLocked(); };
    return std::shared_ptr<X11ScreenService>(new X11ScreenService(std::move(executor), std::move(options)));
}

X11ScreenService::X11ScreenService(asio::any_io_executor executor, Options options)
    : strand_(asio::make_strand(std::move(executor)))
    , options_(std::move(options))
{
}

X11ScreenService::~X11ScreenService()
{
    // The monitor coroutine shares this object, so it can read the flag after the service is gone
    // and ends at its next wake-up.
    if (lockMonitor_)
        lockMonitor_->cancelled = true;
}

// Without a clientUsesProxy callback, capture counts as permitted.
bool X11ScreenService::hasScreenCapturePermission() const
{
    return !(options_.clientUsesProxy && options_.clientUsesProxy());
}

// Runs before listing, snapshots and streams, and throws on the first condition that fails. The
// display refresh comes last, so a refused request never triggers one.
asio::awaitable<void> X11ScreenService::checkCaptureAllowed()
{
    if (options_.requireLocalExecution)
        options_.requireLocalExecution();
    if (!hasScreenCapturePermission())
        throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "Screen Recording permission hasn't been granted on the Mac");
    // Only a definite true counts as locked; any other answer lets the capture go on.
    if (options_.consoleLocked() == true) {
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
            "The remote Mac is locked. Unlock its macOS desktop, then reopen Desktop here.");
    }
    if (auto environment = options_.environment) {
        try {
            co_await Platform::onStrand(environment->strand(), environment->refresh(false));
        } catch (const std::exception& error) {
            // A failed refresh does not refuse the request: the source may still have content, and
            // a missing target is reported later.
            screenServiceLog().debug(std::string("Display refresh failed: ") + error.what());
        }
    }
}

// Gives the target's current size, or throws NotFound when its id is no longer in the source's
// content. This also makes it the permission check for start and snapshot.
asio::awaitable<X11ScreenService::SourceSize> X11ScreenService::resolve(ScreenTarget target)
{
    co_await checkCaptureAllowed();
    const auto content = options_.source->content(false);
    if (target.kind == ScreenTarget::Kind::Display) {
        for (const auto& display : content.displays) {
            if (display.id == target.id)
                co_return SourceSize{display.width, display.height};
        }
        throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Can't find this display");
    }
    for (const auto& window : content.windows) {
        if (window.id == target.id)
            co_return SourceSize{window.frame.width, window.frame.height};
    }
    throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, "The window has closed");
}

asio::awaitable<AmbrelProtocol::ScreenStartResult> X11ScreenService::start(
    std::string peer, AmbrelProtocol::ScreenStartParams params)
{
    // The first attempt may retry once; the retry passes false, so a start makes at most two
    // attempts.
    return start(std::move(peer), std::move(params), true);
}

asio::awaitable<AmbrelProtocol::ScreenStartResult> X11ScreenService::start(
    std::string peer, AmbrelProtocol::ScreenStartParams params, bool allowRetry)
{
    // Collected first because stop erases from streams_, which would break the loop. A peer has
    // one stream at a time, and the old one ends even if the new start then fails. It is not
    // notified, as it asked for the change itself.
    std::vector<std::uint32_t> replaced;
    for (const auto& [id, stream] : streams_) {
        if (stream.peer == peer)
            replaced.push_back(id);
    }
    for (const std::uint32_t id : replaced)
        co_await stop(id, "replaced", false);

    const SourceSize source = co_await resolve(params.target);
    const auto size = AmbrelProtocol::screenVideoSize(source.width, source.height, params.maxSize);
    const std::int64_t fps = AmbrelProtocol::screenFrameRate(params.maxFps);
    // Taken and advanced with no suspension in between, so two overlapping starts cannot receive
    // the same id.
    const std::uint32_t id = nextStreamId_;
    nextStreamId_ = AmbrelProtocol::nextStreamId(id);

    auto sender = FrameSender::create(strand_.get_inner_executor(), peer, id, static_cast<int>(size.width),
        static_cast<int>(size.height), options_.send);
    std::optional<std::int64_t> bitRate;
    // Without a requested rate the value stays empty and the choice is left to the encoder.
    // Otherwise kbps becomes bits per second after clamping: 100 gives 300000 and 50000 gives
    // 20000000.
    if (params.bitrateKbps)
        bitRate = std::clamp(*params.bitrateKbps, minStreamKbps, maxStreamKbps) * 1000;
    auto encoder = std::make_shared<Platform::Desktop::H264Encoder>(size.width, size.height, fps, bitRate, params.quality,
        [sender](Platform::Desktop::H264Encoder::Output output) { sender->push(std::move(output)); });
    sender->setEncoder(encoder);

    auto output = std::make_shared<StreamOutput>(encoder, strand_);
    // The stop is spawned on the strand rather than run in the callback, because it changes
    // streams_. The service is held weakly, and a stream already removed by then makes stop return
    // at once.
    output->setOnStop([weak = weak_from_this(), strand = strand_, id](std::string reason) {
        asio::co_spawn(strand,
            [weak, id, reason = std::move(reason)]() -> asio::awaitable<void> {
                if (auto service = weak.lock())
                    co_await service->stop(id, reason, true);
            },
            Platform::logFailure(screenServiceLog(), "Stopping a stream"));
    });
    // Stored before capture starts, with no capture yet, so a stop reported during startCapture
    // finds an entry to remove.
    streams_.emplace(id, ActiveStream{peer, params.target, nullptr, output, encoder});
    startLockMonitorIfNeeded();
    std::exception_ptr captureFailure;
    try {
        streams_.at(id).capture = options_.source->startCapture(params.target, fps,
            [output](int status, const Platform::Desktop::H264Encoder::Frame* frame, std::chrono::steady_clock::time_point time) {
                output->handle(status, frame, time);
            },
            [output](std::string reason) { output->handleStop(reason); });
    } catch (...) {
        // Kept for later because C++ forbids co_await inside a catch handler, and the cleanup has
        // to await stop.
        captureFailure = std::current_exception();
    }
    if (captureFailure) {
        co_await stop(id, "stopped", false);
        std::rethrow_exception(captureFailure);
    }

    // False means either that the time ran out or that stop resolved the wait early. The lookup
    // that follows tells them apart: only a timed-out stream is still in streams_.
    const bool gotFrame = co_await output->firstFrame().wait(options_.firstFrameTimeout);
    // A stream stopped while it waited is reported as such, whatever its first frame did.
    if (!streams_.contains(id))
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, endedWhileConnecting);
    if (gotFrame) {
        screenServiceLog().info("stream " + std::to_string(id) + " started " + std::to_string(size.width) + "x"
            + std::to_string(size.height) + "@" + std::to_string(fps));
        co_return AmbrelProtocol::ScreenStartResult{id, size.width, size.height, "h264", std::nullopt, std::nullopt};
    }
    screenServiceLog().info(
        "Capture timed out before first complete frame; statuses: " + output->observedStatusText());
    // The failed stream is removed before a retry, so its capture and encoder are gone when the
    // second attempt creates its own.
    co_await stop(id, "stopped", false);
    if (allowRetry && co_await retryAfterRefresh())
        co_return co_await start(std::move(peer), std::move(params), false);
    throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, noVideoFrame);
}

// True only if the environment is enabled, was not ready and became ready through the refresh. If
// it was ready all along, the missing frame had another cause and a second attempt is not made.
asio::awaitable<bool> X11ScreenService::retryAfterRefresh()
{
    auto environment = options_.environment;
    if (!environment)
        co_return false;
    // The pointer is a parameter, not a capture, so the coroutine frame holds its own copy. The
    // readiness tests and the refresh run together on the environment's strand.
    auto refreshing = [](std::shared_ptr<RemoteDisplayEnvironment> environment) -> asio::awaitable<bool> {
        if (!environment->enabled() || environment->isReady())
            co_return false;
        co_await environment->refresh(true);
        co_return environment->isReady();
    };
    co_return co_await Platform::onStrand(environment->strand(), refreshing(environment));
}

// Gives the same empty answer for an unknown stream and for one of another peer, so a caller
// cannot tell them apart.
asio::awaitable<std::optional<ScreenTarget>> X11ScreenService::streamTarget(std::uint32_t streamId, std::string peer)
{
    const auto it = streams_.find(streamId);
    if (it == streams_.end() || it->second.peer != peer)
        co_return std::nullopt;
    co_return it->second.target;
}

asio::awaitable<void> X11ScreenService::requestKeyframe(std::uint32_t streamId, std::string peer)
{
    const auto it = streams_.find(streamId);
    // A request for a stream that ended or belongs to someone else is ignored without an error.
    if (it != streams_.end() && it->second.peer == peer)
        it->second.encoder->forceKeyframe();
    co_return;
}

// The one place that takes a stream down. An unknown id returns quietly, so overlapping stops of
// one stream are harmless.
asio::awaitable<void> X11ScreenService::stop(std::uint32_t streamId, std::string reason, bool notify)
{
    const auto it = streams_.find(streamId);
    if (it == streams_.end())
        co_return;
    // Moved out and erased before anything can suspend, so a second stop finds no entry and the
    // peer is notified at most once.
    ActiveStream stream = std::move(it->second);
    streams_.erase(it);
    // A start still waiting for this stream's first frame learns at once that it ended.
    stream.output->firstFrame().resolve(false);
    // Capture is dropped before the encoder it feeds is invalidated.
    stream.capture.reset();
    stream.encoder->invalidate();
    // Nothing is left to guard. The flag ends the monitor even if its timer has already fired, and
    // the reset lets the next start create a fresh one.
    if (streams_.empty() && lockMonitor_) {
        lockMonitor_->cancelled = true;
        lockMonitor_->timer.cancel();
        lockMonitor_.reset();
    }
    // Comes last because it suspends: by now streams_ and the monitor are already in their final
    // state.
    if (notify && options_.stopped)
        co_await options_.stopped(stream.peer, streamId, std::move(reason));
}

// Ends a peer's streams without notifying it. Ids are gathered first, since stop changes the map.
asio::awaitable<void> X11ScreenService::stopStreams(std::string peer)
{
    std::vector<std::uint32_t> owned;
    for (const auto& [id, stream] : streams_) {
        if (stream.peer == peer)
            owned.push_back(id);
    }
    for (const std::uint32_t id : owned)
        co_await stop(id, "stopped", false);
}

// One monitor serves all streams, so further starts leave the running one alone.
void X11ScreenService::startLockMonitorIfNeeded()
{
    if (lockMonitor_)
        return;
    lockMonitor_ = std::make_shared<LockMonitor>(strand_);
    asio::co_spawn(strand_, runLockMonitor(weak_from_this(), lockMonitor_, options_.lockCheckInterval),
        Platform::logFailure(screenServiceLog(), "The lock monitor"));
}

asio::awaitable<void> X11ScreenService::runLockMonitor(std::weak_ptr<X11ScreenService> service,
    std::shared_ptr<LockMonitor> monitor, std::chrono::nanoseconds interval)
{
    while (!monitor->cancelled) {
        monitor->timer.expires_after(interval);
        // A cancelled timer resumes here without throwing, so the flag below decides whether to go
        // on.
        co_await monitor->timer.async_wait(Platform::noThrow);
        if (monitor->cancelled)
            co_return;
        // Locked only for the length of a check, so the sleeping monitor does not keep the service
        // alive.
        auto strong = service.lock();
        if (!strong)
            co_return;
        // May stop the last stream and thereby cancel this monitor; the loop condition then ends
        // it.
        co_await strong->checkLock();
    }
}

// Stops every stream once the console is locked. Peers are notified here, as they did not ask for
// the end and need the reason.
asio::awaitable<void> X11ScreenService::checkLock()
{
    if (options_.consoleLocked() != true)
        co_return;
    std::vector<std::uint32_t> ids;
    for (const auto& entry : streams_)
        ids.push_back(entry.first);
    for (const std::uint32_t id : ids)
        co_await stop(id, lockedStopReason, true);
}

// Takes a picture of the target and scales it to the snapshot size for maxWidth. Throws when
// scaling fails: thumbnail turns that into a missing picture, while snapshot lets it reach its
// caller.
Platform::Image X11ScreenService::captureImage(const ScreenTarget& target, double width, double height,
    std::int64_t maxWidth)
{
    const auto size = AmbrelProtocol::screenSnapshotSize(width, height, maxWidth);
    auto image = options_.source->picture(target).drawn(static_cast<int>(size.width), static_cast<int>(size.height));
    if (!image)
        throw std::runtime_error("The screen picture could not be scaled");
    return *image;
}

// Returns nothing on any standard exception, so one window that closes during a listing costs its
// own picture and not the whole list.
std::optional<std::string> X11ScreenService::thumbnail(const ScreenTarget& target, double width, double height,
    std::int64_t bound, double quality)
{
    try {
        const auto jpeg = Support::jpegData(captureImage(target, width, height, bound), static_cast<int>(bound), quality);
        if (!jpeg)
            return std::nullopt;
        return Foundation::base64Encode(jpeg->data(), jpeg->size());
    } catch (const std::exception& error) {
        screenServiceLog().debug(std::string("No thumbnail: ") + error.what());
        return std::nullopt;
    }
}

asio::awaitable<AmbrelProtocol::ScreenListResult> X11ScreenService::list(std::int64_t thumbnailWidth)
{
    // Doubling a larger width could overflow the picture sizes.
    if (thumbnailWidth < 1 || thumbnailWidth > maxThumbnailWidth)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "The thumbnail width is out of range");
    co_await checkCaptureAllowed();
    std::optional<std::uint32_t> managedDisplay;
    if (auto environment = options_.environment) {
        // Read on the environment's own strand rather than directly from this coroutine.
        auto reading = [](std::shared_ptr<RemoteDisplayEnvironment> environment)
            -> asio::awaitable<std::optional<std::uint32_t>> { co_return environment->displayID(); };
        managedDisplay = co_await Platform::onStrand(environment->strand(), reading(environment));
    }
    const auto content = options_.source->content(true);
    // Thumbnails are drawn at up to twice the requested width: 320 gives 640, and the largest
    // allowed 65536 gives 131072, which still fits an int.
    const std::int64_t bound = 2 * thumbnailWidth;
    const auto ownPid = static_cast<std::int64_t>(getpid());

    AmbrelProtocol::ScreenListResult result;
    for (std::size_t i = 0; i < content.displays.size(); ++i) {
        const auto& display = content.displays[i];
        // An empty managedDisplay equals no id. Numbering follows the position in the list, so the
        // second display is "Display 2" even when the first carries the managed name.
        std::string name = display.id == managedDisplay ? "Ambrel Remote Display"
            : i == 0                                    ? "Main display"
                                                        : "Display " + std::to_string(i + 1);
        result.displays.push_back(AmbrelProtocol::DisplayInfo{display.id, std::move(name),
            static_cast<std::int64_t>(display.width), static_cast<std::int64_t>(display.height),
            thumbnail(ScreenTarget::display(display.id), display.width, display.height, bound, 0.7)});
    }
    for (const auto& window : content.windows) {
        // Counts windows accepted so far, not those examined, so skipped windows use up no places.
        // Leaving here also saves the cost of further thumbnails.
        if (result.windows.size() == maxListedWindows)
            break;
        // Windows without a known process and this process's own windows are left out along with
        // hidden, special-layer and very small ones.
        if (!window.normalLayer || !window.isOnScreen || window.frame.width < minListedWindowWidth
            || window.frame.height < minListedWindowHeight || !window.pid || *window.pid == ownPid)
            continue;
        result.windows.push_back(AmbrelProtocol::WindowInfo{window.id, window.appName, window.bundleId, window.title,
            window.frame, window.isOnScreen,
            thumbnail(ScreenTarget::window(window.id), window.frame.width, window.frame.height, bound, 0.6)});
    }
    co_return result;
}

asio::awaitable<AmbrelProtocol::ScreenSnapshotResult> X11ScreenService::snapshot(ScreenTarget target,
    std::int64_t maxSize)
{
    const SourceSize source = co_await resolve(target);
    const Platform::Image image = captureImage(target, source.width, source.height, maxSize);
    // Clamped before narrowing so that a huge maxSize cannot overflow int: anything above 1048576
    // becomes 1048576, and a negative value becomes 0.
    const auto jpeg = Support::jpegData(image, static_cast<int>(std::clamp<std::int64_t>(maxSize, 0, 1 << 20)), 0.85);
    if (!jpeg)
        throw RPCErrorInfo(RPCErrorInfo::Code::InternalError, "Couldn't encode the screenshot");
    co_return AmbrelProtocol::ScreenSnapshotResult{
        Foundation::base64Encode(jpeg->data(), jpeg->size()), image.width(), image.height()};
}

} // namespace Ambrel::Screen
