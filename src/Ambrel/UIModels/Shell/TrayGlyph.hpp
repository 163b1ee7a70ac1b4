#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"
#include "AmbrelProtocol/MacRole.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"

#include <vector>

namespace Ambrel::UI {

// What the tray icon shows about the sessions.
enum class TrayGlyph { Waiting, Running, ProxyIdle, ClientIdle };

// A session waiting on the user wins over one that runs; with neither, the computer's role
// shows. Idle, done, failed and paused sessions change nothing.
TrayGlyph trayGlyph(const std::vector<AmbrelProtocol::SessionSummary>& summaries, AmbrelProtocol::MacRole role);

// How a glyph is drawn: one of our drawings, used as a mask and filled with the tint.
struct TrayGlyphLook {
    const char* resource;
    AdaptiveColor tint;
};

TrayGlyphLook trayGlyphLook(TrayGlyph glyph);

} // namespace Ambrel::UI
