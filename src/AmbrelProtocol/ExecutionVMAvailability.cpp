/*
 * Decides from two lists of names whether the chosen machine can be used, and throws an error with
 * advice for the user when it cannot. The checks run in a fixed order, so the first that fails
 * decides the error: name, existence, number running, then whether the chosen one runs.
 */
#include "AmbrelProtocol/ExecutionVMAvailability.hpp"

#include "AmbrelProtocol/ExecutionPath.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <algorithm>

namespace AmbrelProtocol::ExecutionVMAvailability {

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

void requireRunning(
    const std::string& vmName, const std::vector<std::string>& existing, const std::vector<std::string>& running)
{
    using Code = RPCErrorInfo::Code;
    if (!ExecutionPath::isVMName(vmName))
        throw RPCErrorInfo(Code::Invalid, "Invalid VM name.");
    if (!contains(existing, vmName)) {
        throw RPCErrorInfo(Code::NotFound,
            "The selected VM does not exist. Create or import it in Tart yourself, then refresh. No disk was created "
            "or replaced.");
    }
    // Comes before the lookup below, so a second running machine is refused even when the chosen
    // one is running too.
    if (running.size() > 1) {
        throw RPCErrorInfo(
            Code::Unavailable, "Only one VM may run at a time. Shut down the other VMs in Tart, then try again.");
    }
    // At most one name is left in the list here, so a match means that the chosen machine runs
    // alone.
    if (contains(running, vmName))
        return;
    throw RPCErrorInfo(Code::Unavailable,
        "Start the selected VM in Tart yourself, then try again. Ambrel does not start VMs automatically. Use a "
        "dedicated Proxy workspace if you do not need a VM.");
}

} // namespace AmbrelProtocol::ExecutionVMAvailability
