#pragma once

#include "Foundation/FieldMapping.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace AmbrelProtocol {

// The virtual machine on a Proxy in which one Client's tools run. A session keeps the binding
// it started with and checks it with `authorize` before it works.
struct ExecutionVMBinding {
    // A UUID text; new whenever the binding is made.
    std::string revision;
    // The Tart name of the machine.
    std::string vmName;
    std::string guestID;
    std::string hardwareUUID;
    // The absolute path inside the machine of the folder that holds the Client's projects.
    std::string workspacePath;

    // A new binding; the two machine identifiers are stored in upper case. JSON keeps
    // every member as written.
    static ExecutionVMBinding make(std::string vmName, const std::string& hardwareUUID, const std::string& guestID,
        std::string workspacePath, std::string revision);

    // The project's folder inside the machine. Throws RPCErrorInfo (invalid, "Invalid execution
    // VM binding or project directory.") when a member or the project name is not valid.
    std::string projectRoot(const std::string& project) const;

    // Throws RPCErrorInfo: unavailable when `current` is absent or differs from this binding;
    // forbidden when another Client's binding names the same machine (same name, or the same
    // guest identifier in any case). `otherBindings` never holds the Client's own binding.
    void authorize(
        const std::optional<ExecutionVMBinding>& current, const std::vector<ExecutionVMBinding>& otherBindings) const;

    bool operator==(const ExecutionVMBinding&) const = default;
    std::size_t hash() const;
};

void mapping(Foundation::FieldIO& io, ExecutionVMBinding& binding);

} // namespace AmbrelProtocol

template <>
struct std::hash<AmbrelProtocol::ExecutionVMBinding> {
    std::size_t operator()(const AmbrelProtocol::ExecutionVMBinding& binding) const noexcept { return binding.hash(); }
};
