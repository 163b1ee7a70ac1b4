#pragma once

#include "Foundation/FieldMapping.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace AmbrelProtocol {

// A rectangle in points.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

// One display of the host that a device can stream.
struct DisplayInfo {
    std::uint32_t id = 0;
    std::string name;
    std::int64_t width = 0;
    std::int64_t height = 0;
    // A JPEG picture as standard base64 text; absent when it could not be captured.
    std::optional<std::string> thumbnail;
    bool operator==(const DisplayInfo&) const = default;
};

// One window of the host that a device can stream.
struct WindowInfo {
    std::uint32_t id = 0;
    std::string appName;
    std::optional<std::string> bundleId;
    // "" when the window has no title.
    std::string title;
    // In the global desktop coordinates of the screen-capture service.
    Rect frame;
    bool isOnScreen = false;
    // A JPEG picture as standard base64 text; absent when it could not be captured.
    std::optional<std::string> thumbnail;
    bool operator==(const WindowInfo&) const = default;
};

// The one display or window that a stream or a snapshot shows. JSON: {"display": id} or
// {"window": id}; a reader prefers "window" when both are present.
struct ScreenTarget {
    enum class Kind { Display, Window };
    Kind kind = Kind::Display;
    std::uint32_t id = 0;

    static ScreenTarget display(std::uint32_t id) { return {Kind::Display, id}; }
    static ScreenTarget window(std::uint32_t id) { return {Kind::Window, id}; }
    bool operator==(const ScreenTarget&) const = default;
};

void mapping(Foundation::FieldIO& io, Rect& rect);
void mapping(Foundation::FieldIO& io, DisplayInfo& display);
void mapping(Foundation::FieldIO& io, WindowInfo& window);
void mapping(Foundation::FieldIO& io, ScreenTarget& target);

} // namespace AmbrelProtocol
