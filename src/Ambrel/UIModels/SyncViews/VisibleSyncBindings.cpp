/*
 * Filters the synchronizer's bindings through linksThisClient() and returns copies, so callers may
 * keep them after the state changes; without a synchronizer the result is empty.
 */
#include "Ambrel/UIModels/SyncViews/VisibleSyncBindings.hpp"

#include "Ambrel/UIModels/MainWindow/SyncLinks.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"

namespace Ambrel::UI {

std::vector<Sync::Bindings::ProjectSyncBinding> visibleSyncBindings(const ModelState& state)
{
    std::vector<Sync::Bindings::ProjectSyncBinding> visible;
    if (!state.upstreamProxyPairing || !state.sync)
        return visible;
    for (const auto& binding : state.sync->bindings) {
        if (linksThisClient(binding, state))
            visible.push_back(binding);
    }
    return visible;
}

} // namespace Ambrel::UI
