/*
 * Turns an X server's monitors and windows into listings, single pictures and continuous captures.
 * Pictures and captures both go through a grabber that settles its target when it is built and
 * then refills one pixel buffer. A picture is one grab on the caller's thread, while a capture
 * owns a thread that grabs at a fixed rate and reports to its handlers from there. The X
 * connection is shared state behind a mutex, opened by the first use that needs it.
 */
#include "Ambrel/Screen/X11ScreenSource.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Ambrel::Screen {

namespace {

using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::ScreenTarget;
using Grab = Platform::Desktop::X11Display::Grabber::Result;

const char* const windowClosed = "The window has closed";

std::optional<Platform::Desktop::X11Display::Monitor> findMonitor(const Platform::Desktop::X11Display& display, std::uint32_t id)
{
    for (const auto& monitor : display.monitors()) {
        if (monitor.id == id)
            return monitor;
    }
    return std::nullopt;
}

// Grabs one target again and again into the same pixels.
class X11TargetGrabber {
public:
    // A display target is looked up here once, so a missing monitor throws to the caller before a
    // capture thread exists. A window is not looked up; one that has closed shows up at the first
    // grab as Gone.
    X11TargetGrabber(const Platform::Desktop::X11Display& display, const ScreenTarget& target)
        : grabber_(display.grabber())
        , target_(target)
    {
        if (target.kind == ScreenTarget::Kind::Display) {
            monitor_ = findMonitor(display, target.id);
            if (!monitor_)
                throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Can't find this display");
        }
    }

    Grab grab(bool withCursor)
    {
        if (monitor_) {
            return grabber_->grabArea(monitor_->x, monitor_->y, monitor_->width, monitor_->height, withCursor);
        }
        return grabber_->grabWindow(target_.id, withCursor);
    }

    // Callers read this only after a grab that was neither Gone nor Skipped.
    Platform::Desktop::X11Display::Pixels pixels() const { return grabber_->pixels(); }

private:
    std::unique_ptr<Platform::Desktop::X11Display::Grabber> grabber_;
    ScreenTarget target_;
    std::optional<Platform::Desktop::X11Display::Monitor> monitor_;
};

// Both handlers run on the capture's own thread. The destructor joins that thread, so no handler
// runs once it has returned, and a handler must not destroy its own capture.
class X11Capture : public ScreenSource::Capture {
public:
    // The rate is raised to at least 1, which avoids dividing by zero: fps 30 gives 33,333,333 ns
    // between ticks, fps 0 or less gives one second.
    X11Capture(std::unique_ptr<X11TargetGrabber> grabber, std::int64_t fps, ScreenSource::SampleHandler onSample,
        ScreenSource::StopHandler onStop)
        : interval_(std::chrono::nanoseconds(1'000'000'000 / std::max<std::int64_t>(fps, 1)))
        , grabber_(std::move(grabber))
        , onSample_(std::move(onSample))
        , onStop_(std::move(onStop))
        , thread_([this] { run(); })
    {
    }

    ~X11Capture() override
    {
        {
            // The flag changes under the mutex so that the thread cannot check it, miss the
            // notification and then sleep on until its next tick.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    X11Capture(const X11Capture&) = delete;
    X11Capture& operator=(const X11Capture&) = delete;

private:
    void run()
    {
        // The first tick is due at once, so a viewer does not wait an interval for the first
        // picture.
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                // True means stopping, and the thread ends; false means the tick came due.
                if (wake_.wait_until(lock, next, [this] { return stopping_; }))
                    return;
            }
            // Counting from the planned tick, not from the wake-up, keeps small delays from adding
            // up: with 33 ms ticks, one due at 100 and woken at 105 is followed by 133, not 138.
            // Woken at 150, the next would be 133, already past, so it becomes 150.
            next += interval_;
            const auto now = std::chrono::steady_clock::now();
            // A slow grab skips the ticks it missed instead of catching up in a burst.
            if (next < now)
                next = now;
            const Grab result = grabber_->grab(true);
            // The stop handler is called once and the thread ends by itself; the destructor still
            // has to join it.
            if (result == Grab::Gone) {
                onStop_(windowClosed);
                return;
            }
            // A skipped grab is reported without a frame and the capture goes on, since the target
            // may be visible again at a later tick.
            if (result == Grab::Skipped) {
                onSample_(ScreenSource::frameSkipped, nullptr, now);
                continue;
            }
            const auto pixels = grabber_->pixels();
            // The frame lives on this stack and points into the buffer the next grab refills, so
            // the handler must finish with it before returning. Rows are four bytes a pixel: 1920
            // pixels take 7680 bytes.
            const Platform::Desktop::H264Encoder::Frame frame{pixels.bgra, pixels.width, pixels.height, pixels.width * 4};
            onSample_(ScreenSource::frameComplete, &frame, now);
        }
    }

    std::chrono::nanoseconds interval_;
    std::unique_ptr<X11TargetGrabber> grabber_;
    ScreenSource::SampleHandler onSample_;
    ScreenSource::StopHandler onStop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // Last, so that it starts once everything it uses exists.
    std::thread thread_;
};

} // namespace

X11ScreenSource::X11ScreenSource(std::shared_ptr<Platform::Desktop::X11Display> display)
    : display_(std::move(display))
{
}

std::shared_ptr<X11ScreenSource> X11ScreenSource::forSession()
{
    // The default constructor is private, out of reach of std::make_shared, hence the plain new.
    return std::shared_ptr<X11ScreenSource>(new X11ScreenSource());
}

std::shared_ptr<Platform::Desktop::X11Display> X11ScreenSource::display()
{
    // Held while connecting, so that simultaneous first uses share one connection. A throw leaves
    // the pointer empty and the next use tries again.
    std::lock_guard lock(mutex_);
    if (!display_) {
        const char* sessionType = std::getenv("XDG_SESSION_TYPE");
        if (sessionType && std::string_view(sessionType) == "wayland")
            throw std::runtime_error("Screen sharing needs an X11 desktop session; Wayland is not supported");
        display_ = Platform::Desktop::X11Display::open();
    }
    return display_;
}

ScreenSource::Content X11ScreenSource::content(bool onScreenOnly)
{
    const auto display = this->display();
    Content content;
    for (const auto& monitor : display->monitors())
        content.displays.push_back(Display{monitor.id, static_cast<double>(monitor.width),
            static_cast<double>(monitor.height)});
    for (const auto& window : display->windows()) {
        if (onScreenOnly && !window.mapped)
            continue;
        content.windows.push_back(Window{window.id, window.appName, std::nullopt, window.title,
            AmbrelProtocol::Rect{static_cast<double>(window.x), static_cast<double>(window.y),
                static_cast<double>(window.width), static_cast<double>(window.height)},
            window.mapped, window.normalLayer, window.pid});
    }
    return content;
}

// Takes one grab without the cursor. Skipped is an error here, unlike in a capture, because no
// later tick could deliver the picture.
Platform::Image X11ScreenSource::picture(const ScreenTarget& target)
{
    X11TargetGrabber grabber(*display(), target);
    const Grab result = grabber.grab(false);
    if (result == Grab::Gone)
        throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, windowClosed);
    if (result == Grab::Skipped)
        throw std::runtime_error("The window is not shown on the screen");
    const auto pixels = grabber.pixels();
    auto image = Platform::Image::fromBGRA(pixels.bgra, pixels.width, pixels.height, pixels.width * 4);
    if (!image)
        throw std::runtime_error("The screen picture could not be read");
    return *image;
}

std::unique_ptr<ScreenSource::Capture> X11ScreenSource::startCapture(const ScreenTarget& target, std::int64_t fps,
    SampleHandler onSample, StopHandler onStop)
{
    // The grabber is built on the caller's thread, so an unknown display throws from here instead
    // of reaching the stop handler.
    return std::make_unique<X11Capture>(std::make_unique<X11TargetGrabber>(*display(), target), fps,
        std::move(onSample), std::move(onStop));
}

} // namespace Ambrel::Screen
