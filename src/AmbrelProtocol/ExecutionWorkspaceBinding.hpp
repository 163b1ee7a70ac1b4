#pragma once

#include "Foundation/FieldMapping.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace AmbrelProtocol {

// The folder on a Proxy in which one Client's tools run.
struct ExecutionWorkspaceBinding {
    // A UUID text; new whenever the binding is made.
    std::string revision;
    // The absolute path of the folder on the Proxy.
    std::string workspacePath;

    // The project's folder on the Proxy. Throws RPCErrorInfo (invalid, "Invalid Proxy workspace
    // binding.") for a bad revision, a path that is "/" or not safe, or a bad project name.
    std::string projectRoot(const std::string& project) const;

    // Throws RPCErrorInfo: unavailable when `current` is absent or has another revision or
    // path; forbidden when another Client's folder equals, contains or lies inside this one.
    // Folders are compared as the real paths they resolve to now, so a symbolic link cannot
    // hand two Clients the same folder.
    void authorize(const std::optional<ExecutionWorkspaceBinding>& current,
        const std::vector<ExecutionWorkspaceBinding>& otherBindings) const;

    bool operator==(const ExecutionWorkspaceBinding&) const = default;
    std::size_t hash() const;
};

void mapping(Foundation::FieldIO& io, ExecutionWorkspaceBinding& binding);

} // namespace AmbrelProtocol

template <>
struct std::hash<AmbrelProtocol::ExecutionWorkspaceBinding> {
    std::size_t operator()(const AmbrelProtocol::ExecutionWorkspaceBinding& binding) const noexcept
    {
        return binding.hash();
    }
};
