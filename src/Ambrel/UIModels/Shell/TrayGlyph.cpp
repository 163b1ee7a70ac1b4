/*
 * Reduces the session list and the computer's role to one tray glyph, then maps that glyph to its
 * drawing and tint. The list is scanned once for waiting sessions and, if there are none, again
 * for running ones, so the order of sessions has no influence. An empty list goes straight to the
 * role's idle glyph.
 */
#include "Ambrel/UIModels/Shell/TrayGlyph.hpp"

#include <algorithm>

namespace Ambrel::UI {

namespace {

using AmbrelProtocol::SessionStatus;

bool anyHasStatus(const std::vector<AmbrelProtocol::SessionSummary>& summaries, SessionStatus status)
{
    return std::any_of(summaries.begin(), summaries.end(),
        [status](const AmbrelProtocol::SessionSummary& summary) { return summary.status == status; });
}

} // namespace

TrayGlyph trayGlyph(const std::vector<AmbrelProtocol::SessionSummary>& summaries, AmbrelProtocol::MacRole role)
{
    if (anyHasStatus(summaries, SessionStatus::Waiting))
        return TrayGlyph::Waiting;
    if (anyHasStatus(summaries, SessionStatus::Running))
        return TrayGlyph::Running;
    return role == AmbrelProtocol::MacRole::Proxy ? TrayGlyph::ProxyIdle : TrayGlyph::ClientIdle;
}

TrayGlyphLook trayGlyphLook(TrayGlyph glyph)
{
    switch (glyph) {
    case TrayGlyph::Waiting: return {":/ambrel/tray/waiting.svg", Palette::warning};
    case TrayGlyph::Running: return {":/ambrel/tray/running.svg", Palette::ink};
    case TrayGlyph::ProxyIdle: return {":/ambrel/tray/proxy-idle.svg", Palette::ink};
    case TrayGlyph::ClientIdle: return {":/ambrel/tray/client-idle.svg", Palette::ink};
    }
    // Reached only for a value outside the enumerators; keeping the switch without a default lets
    // compilers warn about an unhandled glyph.
    return {":/ambrel/tray/client-idle.svg", Palette::ink};
}

} // namespace Ambrel::UI
