#pragma once

#include "Ambrel/Sync/Bindings/ProjectSyncBinding.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"

#include <optional>
#include <string_view>

namespace Ambrel::UI {

// Whether the binding links this Client to its configured upstream Proxy: its Proxy is the
// pairing's Mac and its Client this device. False without the pairing or the device id.
bool linksThisClient(const Sync::Bindings::ProjectSyncBinding& binding, const ModelState& state);

// The first binding of this Client to the Proxy project `projectID`.
std::optional<Sync::Bindings::ProjectSyncBinding> syncBindingFor(const ModelState& state, std::string_view projectID);

} // namespace Ambrel::UI
