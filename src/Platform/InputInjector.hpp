#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Platform {

// Synthetic mouse and keyboard events on a desktop, one call per kind of event, plus the
// frames of its displays and windows and bringing a window forward. Coordinates are pixels of
// the whole desktop. Used from one strand at a time.
class InputInjector {
public:
    enum class Button { Left, Right };

    struct Frame {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Frame&) const = default;
    };

    virtual ~InputInjector() = default;

    // Whether the desktop accepts synthetic events at all.
    virtual bool available() const = 0;
    // The display's or the window's frame now; absent when it does not exist.
    virtual std::optional<Frame> displayFrame(std::uint32_t display) const = 0;
    virtual std::optional<Frame> windowFrame(std::uint32_t window) const = 0;

    // Moves the pointer; `dragging` names the button held meanwhile, if any.
    virtual void move(int x, int y, std::optional<Button> dragging) = 0;
    // Presses or releases a button at the point. `clickState` counts the clicks of a double or
    // triple click (1 to 3) for desktops that carry it in the event.
    virtual void button(int x, int y, Button button, bool down, int clickState) = 0;
    // One scroll in pixels: positive `vertical` scrolls up, positive `horizontal` left.
    virtual void scroll(std::int32_t vertical, std::int32_t horizontal) = 0;
    // Presses or releases the key at the position of a viewer's virtual key code.
    virtual void key(std::uint16_t virtualCode, bool down) = 0;
    // Types UTF-8 text without modifiers.
    virtual void type(std::string_view text) = 0;
    // Brings the window forward and gives it the keyboard; false when it cannot be found.
    virtual bool activate(std::uint32_t window) = 0;
    // The longest pause between two presses of a double click, in seconds.
    virtual double doubleClickInterval() const = 0;
};

} // namespace Platform
