/*
 * Answers which level a device has on a project, supplies two ready-made policies and maps a
 * policy to its named fields. A project's own entry replaces the default level rather than adding
 * to it.
 */
#include "Ambrel/Host/DevicePolicy.hpp"

#include "Foundation/FieldIO.hpp"

#include <algorithm>

namespace Ambrel::Host {

DevicePolicy::AccessLevel DevicePolicy::access(std::string_view projectID) const
{
    const auto entry = projectAccess.find(std::string(projectID));
    // The entry wins even when it is lower: with a default of Interact, a project entered as
    // Hidden yields Hidden.
    return entry == projectAccess.end() ? defaultAccess : entry->second;
}

bool DevicePolicy::hasInteractAccess() const
{
    const auto interacts = [](AccessLevel level) { return level >= AccessLevel::Interact; };
    // The default alone suffices, even if every listed project is lower, because projects without
    // an entry receive it.
    return interacts(defaultAccess)
        || std::ranges::any_of(projectAccess, [&](const auto& entry) { return interacts(entry.second); });
}

DevicePolicy openDevicePolicy()
{
    return {};
}

DevicePolicy forwardedDefaultPolicy()
{
    DevicePolicy policy;
    policy.defaultAccess = DevicePolicy::AccessLevel::Hidden;
    policy.allowScreen = false;
    policy.allowControl = false;
    policy.allowTunnels = false;
    return policy;
}

void mapping(Foundation::FieldIO& io, DevicePolicy& policy)
{
    io.required("defaultAccess", policy.defaultAccess);
    io.required("projectAccess", policy.projectAccess);
    // The three bindings may be absent, unlike the levels and switches around them.
    io.optional("desktopVM", policy.desktopVM);
    io.optional("executionVM", policy.executionVM);
    io.optional("executionWorkspace", policy.executionWorkspace);
    io.required("allowScreen", policy.allowScreen);
    io.required("allowControl", policy.allowControl);
    io.required("allowTunnels", policy.allowTunnels);
    io.required("allowFiles", policy.allowFiles);
}

} // namespace Ambrel::Host
