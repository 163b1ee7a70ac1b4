#pragma once

#include "AmbrelProtocol/SyncFileState.hpp"

#include <string>
#include <vector>

namespace Ambrel::Sync {

// The conflict rule of the file-by-file way: what one direction of a synchronisation carries,
// and what it may not because both sides changed it.
struct SyncPlan {
    // Paths to copy to the destination, or to delete there when the source lacks them.
    std::vector<std::string> changes;
    // Paths changed differently on both sides since the baseline.
    std::vector<std::string> conflicts;
    bool operator==(const SyncPlan&) const = default;
};

// Plans one direction of a synchronisation against the baseline both sides agreed on last.
// Both lists are in ascending path order.
SyncPlan planDirection(const AmbrelProtocol::SyncManifest& source, const AmbrelProtocol::SyncManifest& destination,
    const AmbrelProtocol::SyncManifest& baseline);

} // namespace Ambrel::Sync
