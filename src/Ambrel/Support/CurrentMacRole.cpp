/*
 * Derives the Mac's role from the build setting; currentMacRole keeps the first result in a
 * static, so later calls skip the lookup.
 */
#include "Ambrel/Support/CurrentMacRole.hpp"

#include "Ambrel/Support/MacRoleSetting.hpp"

namespace Ambrel::Support {

AmbrelProtocol::MacRole macRoleFromBuildSetting(std::string_view setting)
{
    // The match is exact, so "Proxy" with a capital gives Client.
    return setting == "proxy" ? AmbrelProtocol::MacRole::Proxy : AmbrelProtocol::MacRole::Client;
}

AmbrelProtocol::MacRole currentMacRole()
{
    static const AmbrelProtocol::MacRole role = macRoleFromBuildSetting(macRoleSetting());
    return role;
}

} // namespace Ambrel::Support
