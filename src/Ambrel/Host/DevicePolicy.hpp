#pragma once

#include "Ambrel/Host/GuestDesktopBinding.hpp"
#include "AmbrelProtocol/AccessLevel.hpp"
#include "AmbrelProtocol/ExecutionVMBinding.hpp"
#include "AmbrelProtocol/ExecutionWorkspaceBinding.hpp"
#include "Foundation/FieldMapping.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::Host {

// What one paired device, or a Client gateway and the devices behind it, may do on this host.
struct DevicePolicy {
    using AccessLevel = AmbrelProtocol::AccessLevel;

    // The level of every project `projectAccess` does not name.
    AccessLevel defaultAccess = AccessLevel::Interact;
    // Replaces `defaultAccess` for the named projects, in either direction.
    std::map<std::string, AccessLevel> projectAccess;
    std::optional<GuestDesktopBinding> desktopVM;
    std::optional<AmbrelProtocol::ExecutionVMBinding> executionVM;
    std::optional<AmbrelProtocol::ExecutionWorkspaceBinding> executionWorkspace;
    bool allowScreen = true;
    bool allowControl = true;
    bool allowTunnels = true;
    bool allowFiles = true;

    // The level of one project.
    AccessLevel access(std::string_view projectID) const;
    // Whether any project may be changed under this policy; false means view-only.
    bool hasInteractAccess() const;

    bool operator==(const DevicePolicy&) const = default;
};

// The policy of a direct requester that has none stored.
DevicePolicy openDevicePolicy();
// The policy of a forwarded requester whose gateway has none stored: nothing is visible until
// the user grants it, files stay allowed for the projects that are.
DevicePolicy forwardedDefaultPolicy();

void mapping(Foundation::FieldIO& io, DevicePolicy& policy);

} // namespace Ambrel::Host
