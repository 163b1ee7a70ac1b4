#pragma once

#include "Ambrel/Screen/ScreenSource.hpp"
#include "Platform/Desktop/X11Display.hpp"

#include <memory>
#include <mutex>

namespace Ambrel::Screen {

// The monitors and top-level windows of an X server. Each capture grabs on a thread of its
// own at its frame rate.
class X11ScreenSource : public ScreenSource {
public:
    explicit X11ScreenSource(std::shared_ptr<Platform::Desktop::X11Display> display);
    // The desktop of this login session ($DISPLAY), connected on first use. Wayland sessions
    // are not supported: every use then throws.
    static std::shared_ptr<X11ScreenSource> forSession();

    Content content(bool onScreenOnly) override;
    Platform::Image picture(const AmbrelProtocol::ScreenTarget& target) override;
    std::unique_ptr<Capture> startCapture(const AmbrelProtocol::ScreenTarget& target, std::int64_t fps,
        SampleHandler onSample, StopHandler onStop) override;

private:
    X11ScreenSource() = default;
    std::shared_ptr<Platform::Desktop::X11Display> display();

    std::mutex mutex_;
    std::shared_ptr<Platform::Desktop::X11Display> display_;
};

} // namespace Ambrel::Screen
