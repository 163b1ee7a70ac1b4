#include "Ambrel/UIModels/MainWindow/SyncLinks.hpp"

namespace Ambrel::UI {

namespace {

std::optional<std::string> upstreamProxyID(const ModelState& state)
{
    if (!state.upstreamProxyPairing)
        return std::nullopt;
    return state.upstreamProxyPairing->macDeviceId;
}

} // namespace

bool linksThisClient(const Sync::Bindings::ProjectSyncBinding& binding, const ModelState& state)
{
    return state.upstreamProxyPairing && state.localDeviceId
        && binding.links(state.upstreamProxyPairing->macDeviceId, *state.localDeviceId);
}

std::optional<Sync::Bindings::ProjectSyncBinding> syncBindingFor(const ModelState& state, std::string_view projectID)
{
    if (!state.sync)
        return std::nullopt;
    // The synchronizer's own match, so that a row and the sync it starts name one binding.
    return Sync::Bindings::bindingForProject(state.sync->bindings, projectID, upstreamProxyID(state),
        state.localDeviceId);
}

} // namespace Ambrel::UI
