#pragma once

#include "AmbrelProtocol/MacRole.hpp"

#include <string_view>

namespace Ambrel::Support {

// The role this build was made with, read once: "proxy" gives Proxy, anything else Client.
AmbrelProtocol::MacRole currentMacRole();

// The rule behind currentMacRole, for a given build setting.
AmbrelProtocol::MacRole macRoleFromBuildSetting(std::string_view setting);

} // namespace Ambrel::Support
