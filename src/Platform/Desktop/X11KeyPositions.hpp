#pragma once

#include <cstdint>
#include <optional>

namespace Platform::Desktop {

// The virtual key code at the physical position of an X keycode (the evdev code plus 8) on a
// US (ANSI) keyboard, the codes X11InputInjector presses; none for a key without a place there.
std::optional<std::uint16_t> virtualKeyAtKeycode(std::uint32_t keycode);

} // namespace Platform::Desktop
