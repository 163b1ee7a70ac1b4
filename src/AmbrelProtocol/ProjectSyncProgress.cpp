/*
 * Computes how far a synchronisation has come.
 */
#include "AmbrelProtocol/ProjectSyncProgress.hpp"

#include <algorithm>

namespace AmbrelProtocol {

std::optional<double> ProjectSyncProgress::fraction() const
{
    if (!completed || !total || *total <= 0)
        return std::nullopt;
    // Divides as doubles, since integer division would turn 3 of 4 into 0; 5 of 4 gives 1.0.
    return std::clamp(static_cast<double>(*completed) / static_cast<double>(*total), 0.0, 1.0);
}

} // namespace AmbrelProtocol
