#include "Ambrel/Support/MacRoleSetting.hpp"

// Compiled once per role, with AMBREL_MAC_ROLE_SETTING naming it.
namespace Ambrel::Support {

std::string_view macRoleSetting()
{
    return AMBREL_MAC_ROLE_SETTING;
}

} // namespace Ambrel::Support
