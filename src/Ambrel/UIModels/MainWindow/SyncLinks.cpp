#include "Ambrel/UIModels/MainWindow/SyncLinks.hpp"

namespace Ambrel::UI {

bool linksThisClient(const Sync::Bindings::ProjectSyncBinding& binding, const ModelState& state)
{
    return state.upstreamProxyPairing && state.localDeviceId
        && binding.proxyID == state.upstreamProxyPairing->macDeviceId && binding.clientID == *state.localDeviceId;
}

std::optional<Sync::Bindings::ProjectSyncBinding> syncBindingFor(const ModelState& state, std::string_view projectID)
{
    if (!state.sync)
        return std::nullopt;
    for (const auto& binding : state.sync->bindings)
        if (binding.projectID == projectID && linksThisClient(binding, state))
            return binding;
    return std::nullopt;
}

} // namespace Ambrel::UI
