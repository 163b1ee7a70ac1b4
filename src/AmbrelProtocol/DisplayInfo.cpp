/*
 * Maps displays, windows and the chosen screen target to and from named wire fields. Most types
 * here list their fields once for both directions, but a screen target needs separate paths,
 * because the name of its single key carries its kind.
 */
#include "AmbrelProtocol/DisplayInfo.hpp"

#include "Foundation/FieldIO.hpp"

#include <optional>

namespace AmbrelProtocol {

namespace {

constexpr const char* displayKey = "display";
constexpr const char* windowKey = "window";

} // namespace

void mapping(Foundation::FieldIO& io, Rect& rect)
{
    io.required("x", rect.x);
    io.required("y", rect.y);
    io.required("width", rect.width);
    io.required("height", rect.height);
}

void mapping(Foundation::FieldIO& io, DisplayInfo& display)
{
    io.required("id", display.id);
    io.required("name", display.name);
    io.required("width", display.width);
    io.required("height", display.height);
    io.optional("thumbnail", display.thumbnail);
}

void mapping(Foundation::FieldIO& io, WindowInfo& window)
{
    io.required("id", window.id);
    io.required("appName", window.appName);
    io.optional("bundleId", window.bundleId);
    io.required("title", window.title);
    io.required("frame", window.frame);
    io.required("isOnScreen", window.isOnScreen);
    io.optional("thumbnail", window.thumbnail);
}

void mapping(Foundation::FieldIO& io, ScreenTarget& target)
{
    // One key, named after the kind; a reader looks for "window" first.
    if (io.isWriting()) {
        io.required(target.kind == ScreenTarget::Kind::Window ? windowKey : displayKey, target.id);
        return;
    }
    // Presence is tested on the optional and not on the number, so a window id of 0 still counts.
    // Given {"display": 3, "window": 7}, the target becomes window 7.
    std::optional<std::uint32_t> window;
    io.optional(windowKey, window);
    if (window) {
        target = ScreenTarget::window(*window);
        return;
    }
    // Set explicitly, because the target passed in may still hold the window kind.
    target.kind = ScreenTarget::Kind::Display;
    io.required(displayKey, target.id);
}

} // namespace AmbrelProtocol
