/*
 * Formats the used and total token counts with their percentage, taking text and bar from one
 * fraction so that they agree.
 */
#include "Ambrel/UIModels/Kit/ContextUsageRowModel.hpp"

#include "Ambrel/UIModels/Kit/UsageTexts.hpp"

namespace Ambrel::UI {

ContextUsageRowModel ContextUsageRowModel::make(const AmbrelProtocol::ContextUsage& context)
{
    double fraction = context.fraction();
    return {formatTokenCount(context.used) + " / " + formatTokenCount(context.size) + " (" +
                percentText(fraction * 100) + ")",
            fraction};
}

} // namespace Ambrel::UI
