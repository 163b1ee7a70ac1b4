/*
 * Guards the start of an execution by refusing a setup that names no environment or several.
 */
#include "Ambrel/Execution/VMExecution.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"

namespace Ambrel::Execution {

void requireOneEnvironment(const VMExecution::Setup& setup)
{
    // Each present optional counts as 1: a VM together with a workspace gives 2, an empty setup 0,
    // and both are refused.
    const int selected = int(setup.vm.has_value()) + int(setup.workspace.has_value())
        + int(setup.localProject.has_value());
    if (selected != 1)
        throw AmbrelProtocol::RPCErrorInfo(
            AmbrelProtocol::RPCErrorInfo::Code::Invalid, "Exactly one execution environment must be selected.");
}

} // namespace Ambrel::Execution
