#pragma once

#include "AmbrelProtocol/SessionSummary.hpp"

#include <string>

namespace Ambrel::UI {

// What a session's context row shows: "45.2k / 200.0k (23%)" and the bar's share.
struct ContextUsageRowModel {
    std::string countsText;
    double fraction = 0;

    static ContextUsageRowModel make(const AmbrelProtocol::ContextUsage& context);
    bool operator==(const ContextUsageRowModel&) const = default;
};

} // namespace Ambrel::UI
