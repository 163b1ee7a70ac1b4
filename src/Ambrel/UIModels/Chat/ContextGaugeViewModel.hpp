#pragma once

#include "Ambrel/UIModels/Kit/ContextUsageRowModel.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"

#include <string>

namespace Ambrel::UI {

// What the context ring shows: how much of the turn its arc covers and in which colour, the
// counts as a tooltip, and the usage row of its details popover.
struct ContextGaugeViewModel {
    enum class Tone { Muted, Danger };

    // The filled share of the window, at least 0.02 so that an empty context still shows a stub.
    double arc = 0;
    // Danger once more than 85 % is in use.
    Tone tone = Tone::Muted;
    // The filled share in whole percent, halves away from zero; 0 without a window size.
    long percent = 0;
    // "Context 1.5k / 200.0k (1%)".
    std::string tooltip;
    ContextUsageRowModel details;

    static ContextGaugeViewModel make(const AmbrelProtocol::ContextUsage& context);

    bool operator==(const ContextGaugeViewModel&) const = default;
};

} // namespace Ambrel::UI
