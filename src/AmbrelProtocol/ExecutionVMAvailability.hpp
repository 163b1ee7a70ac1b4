#pragma once

#include <string>
#include <vector>

namespace AmbrelProtocol::ExecutionVMAvailability {

// Checks that the chosen machine exists and is the only one running; names compare exactly.
// Throws RPCErrorInfo: invalid for a bad name, not_found for an unknown machine, unavailable
// when several machines run or the chosen one does not.
void requireRunning(
    const std::string& vmName, const std::vector<std::string>& existing, const std::vector<std::string>& running);

} // namespace AmbrelProtocol::ExecutionVMAvailability
