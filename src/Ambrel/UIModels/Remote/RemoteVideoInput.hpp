#pragma once

#include "AmbrelProtocol/InputEvent.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"

#include <cstdint>
#include <optional>
#include <set>

namespace Ambrel::UI {

// How the remote video surface turns pointer, wheel and key input into the Proxy's input
// events. Points are in the surface's own coordinates, y pointing down.
struct RemoteVideoInput {
    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };
    struct Scroll {
        double dx = 0;
        double dy = 0;
        bool operator==(const Scroll&) const = default;
    };
    struct Modifiers {
        bool shift = false;
        bool control = false;
        bool alt = false;
        bool super = false;
    };

    static constexpr double maxScroll = 10000;
    // One wheel notch, 120 eighths of a degree, is one scroll step of the Proxy's injector.
    static constexpr double notchAngle = 120;
    static constexpr double notchPixels = 40;

    static constexpr std::uint64_t shiftFlag = 0x20000;
    static constexpr std::uint64_t controlFlag = 0x40000;
    static constexpr std::uint64_t altFlag = 0x80000;
    static constexpr std::uint64_t superFlag = 0x100000;

    // Virtual key codes that are sent as nothing: Caps Lock and Function.
    static constexpr std::uint16_t capsLockKey = 57;
    static constexpr std::uint16_t functionKey = 63;

    // The point's place in the video drawn aspect-fit and centred in a surface of `width` ×
    // `height`: 0 the left or top edge of the picture, 1 its right or bottom edge. Points in the
    // black bars go to the nearest edge; what is not a number goes to 0.
    static Point normalizedPoint(double width, double height, AmbrelProtocol::PixelSize video, Point point);
    // Pixel deltas as the device reports them, else wheel angles in steps; signs kept, each
    // clamped to ±maxScroll. A zero pixel delta means the device reports none.
    static Scroll scrollDeltas(Point pixelDelta, Point angleDelta);
    static std::uint64_t flags(Modifiers modifiers);
    // The key event for an X keycode's press or release, each sent with its own `down`; none
    // for a key without a place on the Proxy's keyboard, Caps Lock or Function.
    static std::optional<AmbrelProtocol::InputEvent> keyEvent(std::uint32_t keycode, bool down, Modifiers modifiers);
};

// The keys of the surface's keyboard as the Proxy should see them. A modifier key's own press
// or release carries the flags as they are after it: its class stays held while the other key
// of that class is down, whatever the desktop reported before the event.
class RemoteKeyboard {
public:
    // The key event of an X keycode's press or release, `reported` being the modifiers the
    // desktop gives with it; none for a key that sends nothing.
    std::optional<AmbrelProtocol::InputEvent> key(std::uint32_t keycode, bool down, RemoteVideoInput::Modifiers reported);

private:
    std::set<std::uint16_t> heldModifierKeys_;
};

} // namespace Ambrel::UI
