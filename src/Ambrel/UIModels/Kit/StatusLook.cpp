/*
 * Maps a session's status to its badge, with the text taken from the shared theme texts and the
 * colours chosen here.
 */
#include "Ambrel/UIModels/Kit/StatusLook.hpp"

#include "Ambrel/UIModels/Kit/ThemeTexts.hpp"

namespace Ambrel::UI {

namespace {
constexpr double tintOpacity = 0.12;
} // namespace

StatusLook statusLook(AmbrelProtocol::SessionStatus status)
{
    using AmbrelProtocol::SessionStatus;
    auto text = sessionBadgeText(status);
    switch (status) {
    case SessionStatus::Idle:
        return {text, Palette::accent, {Palette::accent, tintOpacity}, false};
    case SessionStatus::Running:
        return {text, Palette::accent, {Palette::accent, tintOpacity}, true};
    // This fill has a background colour of its own, so it is drawn at full opacity, not as a tint
    // of the ink.
    case SessionStatus::Waiting:
        return {text, Palette::warning, {Palette::warningBackground, 1}, false};
    case SessionStatus::Done:
        return {text, Palette::success, {Palette::success, tintOpacity}, false};
    case SessionStatus::Error:
        return {text, Palette::danger, {Palette::danger, tintOpacity}, false};
    case SessionStatus::Paused:
        return {text, Palette::secondary, {Palette::surface, 1}, false};
    }
    // Reached only by a value outside the named statuses, which looks like Paused.
    return {text, Palette::secondary, {Palette::surface, 1}, false};
}

} // namespace Ambrel::UI
