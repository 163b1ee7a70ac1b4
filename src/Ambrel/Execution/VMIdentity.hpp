#pragma once

#include "Ambrel/Execution/TartDesktopRuntime.hpp"
#include "AmbrelProtocol/ExecutionVMBinding.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace Ambrel::Execution {

// Which machine a virtual machine is: what a VM binding records and every launch inside it
// checks again, so that a machine replaced under the same name is refused.
struct VMIdentity {
    std::string hardwareUUID;
    // Kept in "Library/Application Support/AmbrelExecution/instance-id" of the guest user.
    std::string guestID;
    bool operator==(const VMIdentity&) const = default;
};

// The program run inside the machine; it makes the guest identifier on its first run.
std::string_view vmIdentityProgram();

// Runs the identity program in the running machine through `tart exec` and returns the two
// values exactly as it printed them. Throws RPCErrorInfo (unavailable, "Could not establish the
// VM's persistent execution identity.") when the run fails or exceeds the limit, or its output
// is not one JSON object of strings holding both.
asio::awaitable<VMIdentity> establishVMIdentity(TartDesktopRuntime::Setup tart, std::string vm,
    std::chrono::duration<double> limit = std::chrono::seconds(15));

// A new binding of the running machine with a new revision: checks that it runs alone and
// accepts guest commands, reads its identity and validates the binding with `workspacePath`.
// Throws what those steps throw; whether another Client has the machine is the caller's check.
asio::awaitable<AmbrelProtocol::ExecutionVMBinding> establishVMBinding(
    TartDesktopRuntime::Setup tart, std::string vm, std::string workspacePath);

} // namespace Ambrel::Execution
