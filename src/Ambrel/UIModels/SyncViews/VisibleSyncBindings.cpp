#include "Ambrel/UIModels/SyncViews/VisibleSyncBindings.hpp"

#include "Ambrel/UIModels/Shell/ModelState.hpp"

namespace Ambrel::UI {

std::vector<Sync::Bindings::ProjectSyncBinding> visibleSyncBindings(const ModelState& state)
{
    std::vector<Sync::Bindings::ProjectSyncBinding> visible;
    if (!state.upstreamProxyPairing || !state.sync)
        return visible;
    const std::string& proxyID = state.upstreamProxyPairing->macDeviceId;
    for (const auto& binding : state.sync->bindings) {
        if (binding.proxyID == proxyID && state.localDeviceId && binding.clientID == *state.localDeviceId)
            visible.push_back(binding);
    }
    return visible;
}

} // namespace Ambrel::UI
