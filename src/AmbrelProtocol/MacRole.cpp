/*
 * Converts a Mac's role to and from its wire text through one table, and guards local execution by
 * throwing for the client role.
 */
#include "AmbrelProtocol/MacRole.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"

namespace AmbrelProtocol {

using Foundation::fromWireIfKnown;
using Foundation::toWire;
using Foundation::WireTable;

namespace {
constexpr WireTable<MacRole, 2> roleWire{{
    {MacRole::Client, "client"},
    {MacRole::Proxy, "proxy"},
}};
} // namespace

std::string toWire(MacRole role)
{
    // Calls the two-argument overload from Foundation, not itself.
    return toWire(roleWire, role);
}

std::optional<MacRole> macRoleFromWire(std::string_view text)
{
    return fromWireIfKnown(roleWire, text);
}

void requireExecution(MacRole role)
{
    // Give a new role its own case: without one it would leave the switch and be let through.
    switch (role) {
    case MacRole::Proxy:
        return;
    case MacRole::Client:
        throw RPCErrorInfo(
            RPCErrorInfo::Code::Forbidden, "Local execution is disabled on Client. Connect to a Proxy Mac.");
    }
}

Foundation::WireTableView<MacRole> wireTable(MacRole)
{
    return roleWire;
}

} // namespace AmbrelProtocol
