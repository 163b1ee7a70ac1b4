#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "Foundation/Date.hpp"

#include <optional>
#include <string>

namespace Ambrel::UI {

// "Idle", "Working", "Waiting for you", "Done", "Error" or "Paused".
std::string sessionStatusText(AmbrelProtocol::SessionStatus status);

// How the status dot of a session is drawn.
struct StatusMarkLook {
    enum class Shape { Breathing, Dot, Ring };
    Shape shape = Shape::Ring;
    AdaptiveColor color;
    // The ring's opacity; the breathing dot goes between 0.25 and 1.
    double opacity = 1;
    std::string tooltip;
    bool operator==(const StatusMarkLook&) const = default;

    static StatusMarkLook make(AmbrelProtocol::SessionStatus status);
};

// One session line of the sidebar.
struct SessionRowViewModel {
    std::string id;
    StatusMarkLook mark;
    std::string agentId;
    std::string title;
    // The folder badge's tooltip; none when the session has no project folder.
    std::optional<std::string> folderBadge;
    std::string tooltip;
    bool operator==(const SessionRowViewModel&) const = default;

    static SessionRowViewModel make(const AmbrelProtocol::SessionSummary& summary, const ModelState& state,
        Foundation::Date now);
};

} // namespace Ambrel::UI
