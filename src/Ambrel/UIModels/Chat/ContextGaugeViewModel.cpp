#include "Ambrel/UIModels/Chat/ContextGaugeViewModel.hpp"

#include <algorithm>
#include <cmath>

namespace Ambrel::UI {

namespace {
constexpr double stub = 0.02;
constexpr double dangerRatio = 0.85;
} // namespace

ContextGaugeViewModel ContextGaugeViewModel::make(const AmbrelProtocol::ContextUsage& context)
{
    ContextGaugeViewModel gauge;
    const double fraction = context.fraction();
    gauge.arc = std::max(fraction, stub);
    // The raw ratio, not the filled share: one past the window is as full as the window.
    const bool crowded
        = context.size > 0 && static_cast<double>(context.used) / static_cast<double>(context.size) > dangerRatio;
    gauge.tone = crowded ? Tone::Danger : Tone::Muted;
    gauge.percent = std::lround(fraction * 100);
    gauge.details = ContextUsageRowModel::make(context);
    gauge.tooltip = "Context " + gauge.details.countsText;
    return gauge;
}

} // namespace Ambrel::UI
