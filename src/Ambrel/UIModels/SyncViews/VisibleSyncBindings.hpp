#pragma once

#include "Ambrel/Sync/Bindings/ProjectSyncBinding.hpp"

#include <vector>

namespace Ambrel::UI {

struct ModelState;

// The synchronizer's bindings that belong to the upstream Proxy pairing and to this computer,
// in the synchronizer's order: the same pairing its own checks use. None without that pairing.
std::vector<Sync::Bindings::ProjectSyncBinding> visibleSyncBindings(const ModelState& state);

} // namespace Ambrel::UI
