/*
 * Converts pointer positions, wheel movement and X key events on the video surface into values and
 * events for the Proxy. Pointer and scroll conversion are pure calculations, whereas keys pass
 * through a keyboard object that remembers which modifier keys are down. That object must see each
 * modifier's press and release in order, because it corrects the reported flags from what it
 * remembers.
 */
#include "Ambrel/UIModels/Remote/RemoteVideoInput.hpp"

#include "Platform/Desktop/X11KeyPositions.hpp"

#include <algorithm>
#include <cmath>

namespace Ambrel::UI {

namespace {

double unitClamped(double value)
{
    // NaN is tested first because clamp would hand it back unchanged.
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

// The left and right virtual key codes of each modifier class.
struct ModifierClass {
    std::uint16_t left;
    std::uint16_t right;
    bool RemoteVideoInput::Modifiers::*flag;
};

constexpr ModifierClass modifierClasses[] = {
    {55, 54, &RemoteVideoInput::Modifiers::super},
    {56, 60, &RemoteVideoInput::Modifiers::shift},
    {58, 61, &RemoteVideoInput::Modifiers::alt},
    {59, 62, &RemoteVideoInput::Modifiers::control},
};

const ModifierClass* modifierClassOf(std::uint16_t code)
{
    for (const auto& modifier : modifierClasses)
        if (modifier.left == code || modifier.right == code)
            return &modifier;
    return nullptr;
}

double scrollClamped(double value)
{
    return std::clamp(value, -RemoteVideoInput::maxScroll, RemoteVideoInput::maxScroll);
}

} // namespace

RemoteVideoInput::Point RemoteVideoInput::normalizedPoint(
    double width, double height, AmbrelProtocol::PixelSize video, Point point)
{
    const auto videoWidth = static_cast<double>(video.width);
    const auto videoHeight = static_cast<double>(video.height);
    // The smaller ratio fits the whole picture in. A 2000 × 1000 video in a 1000 × 1000 surface
    // has scale 0.5 and is drawn 1000 × 500 with bars of 250 above and below. A point at y 500
    // gives (500 - 250) / 500 = 0.5, and one at y 100 gives -0.3, which becomes 0.
    const double scale = std::min(width / videoWidth, height / videoHeight);
    const double drawnWidth = videoWidth * scale;
    const double drawnHeight = videoHeight * scale;
    // The divisor is at least 1, so a surface of no size does not divide by zero.
    const double x = (point.x - (width - drawnWidth) / 2) / std::max(drawnWidth, 1.0);
    const double y = (point.y - (height - drawnHeight) / 2) / std::max(drawnHeight, 1.0);
    return {unitClamped(x), unitClamped(y)};
}

RemoteVideoInput::Scroll RemoteVideoInput::scrollDeltas(Point pixelDelta, Point angleDelta)
{
    if (pixelDelta.x != 0 || pixelDelta.y != 0)
        return {scrollClamped(pixelDelta.x), scrollClamped(pixelDelta.y)};
    // One notch of 120 becomes 40 pixels, and a finer step of 60 becomes 20.
    const double perAngle = notchPixels / notchAngle;
    return {scrollClamped(angleDelta.x * perAngle), scrollClamped(angleDelta.y * perAngle)};
}

std::uint64_t RemoteVideoInput::flags(Modifiers modifiers)
{
    return (modifiers.shift ? shiftFlag : 0) | (modifiers.control ? controlFlag : 0) | (modifiers.alt ? altFlag : 0)
        | (modifiers.super ? superFlag : 0);
}

std::optional<AmbrelProtocol::InputEvent> RemoteVideoInput::keyEvent(
    std::uint32_t keycode, bool down, Modifiers modifiers)
{
    const auto code = Platform::Desktop::virtualKeyAtKeycode(keycode);
    if (!code || *code == capsLockKey || *code == functionKey)
        return std::nullopt;
    return AmbrelProtocol::InputEvent{AmbrelProtocol::InputEvent::Key{*code, down, flags(modifiers)}};
}

std::optional<AmbrelProtocol::InputEvent> RemoteKeyboard::key(
    std::uint32_t keycode, bool down, RemoteVideoInput::Modifiers reported)
{
    auto event = RemoteVideoInput::keyEvent(keycode, down, reported);
    if (!event)
        return event;
    auto& key = std::get<AmbrelProtocol::InputEvent::Key>(event->action);
    const ModifierClass* modifier = modifierClassOf(key.code);
    if (!modifier)
        return event;
    // A set keeps each code once, so repeated presses of a held key are undone by a single
    // release.
    if (down)
        heldModifierKeys_.insert(key.code);
    else
        heldModifierKeys_.erase(key.code);
    const std::uint16_t other = key.code == modifier->left ? modifier->right : modifier->left;
    // Overwrites only this key's class and leaves the other reported modifiers alone. With both
    // shift keys 56 and 60 down, releasing 56 keeps shift set because 60 is held; releasing 60
    // afterwards clears it.
    reported.*(modifier->flag) = down || heldModifierKeys_.contains(other);
    key.modifiers = RemoteVideoInput::flags(reported);
    return event;
}

} // namespace Ambrel::UI
