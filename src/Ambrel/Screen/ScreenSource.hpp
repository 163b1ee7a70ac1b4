#pragma once

#include "AmbrelProtocol/DisplayInfo.hpp"
#include "Platform/Desktop/H264Encoder.hpp"
#include "Platform/Image.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::Screen {

// Where the screen service gets the displays and windows of a desktop, still pictures of
// them and running captures. Its members block briefly and may be called from any thread.
class ScreenSource {
public:
    struct Display {
        std::uint32_t id = 0;
        // Points.
        double width = 0;
        double height = 0;
    };

    struct Window {
        std::uint32_t id = 0;
        std::string appName;
        std::optional<std::string> bundleId;
        std::string title;
        AmbrelProtocol::Rect frame;
        bool isOnScreen = false;
        // An ordinary application window (not a panel, dock or hidden one).
        bool normalLayer = false;
        std::optional<std::int64_t> pid;
    };

    // Displays in their order, windows front to back.
    struct Content {
        std::vector<Display> displays;
        std::vector<Window> windows;
    };

    // The status of a complete frame; others are ticks without a new picture.
    static constexpr int frameComplete = 0;
    static constexpr int frameSkipped = 1;

    // One sample of a capture: its status and, with frameComplete, the picture. Called on the
    // capture's own thread, one sample at a time.
    using SampleHandler = std::function<void(int status, const Platform::Desktop::H264Encoder::Frame* frame,
        std::chrono::steady_clock::time_point time)>;
    // The capture ended by itself, with a sentence saying why.
    using StopHandler = std::function<void(std::string reason)>;

    // A running capture; destroying it stops it and waits until no handler runs any more.
    class Capture {
    public:
        virtual ~Capture() = default;
    };

    virtual ~ScreenSource() = default;

    // Throws std::exception when the desktop cannot be read.
    virtual Content content(bool onScreenOnly) = 0;
    // The target at its own size, without the pointer. Throws std::exception when it cannot
    // be grabbed.
    virtual Platform::Image picture(const AmbrelProtocol::ScreenTarget& target) = 0;
    // Samples the target `fps` times a second, with the pointer drawn in. Throws when the
    // capture cannot start.
    virtual std::unique_ptr<Capture> startCapture(const AmbrelProtocol::ScreenTarget& target, std::int64_t fps,
        SampleHandler onSample, StopHandler onStop)
        = 0;
};

} // namespace Ambrel::Screen
