#pragma once

#include "Ambrel/Host/HostConfig.hpp"
#include "AmbrelProtocol/ExecutionVMBinding.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Where a Proxy runs a Client's tools: its private folder under the data root, or the
// workspace inside the virtual machine bound to it.
namespace Ambrel::Host {

// Where every Client's VM keeps its projects, unless the binding names another folder.
inline constexpr std::string_view vmWorkspacePath = "/Users/admin/AmbrelWorkspace";

// "client-workspaces/" and the 64 lower-case hexadecimal digits of the SHA-256 of the device
// id under the data root: the same device always finds the same folder and no two share one.
std::filesystem::path clientWorkspaceFolder(const std::filesystem::path& dataRoot, const std::string& deviceID);

// Makes the Client's folder, or takes the existing one with its content, and leaves it a
// directory of this user with mode 0700. Returns its path. Throws RPCErrorInfo (invalid, "The
// workspace directory must not contain symbolic links.") when the path runs through a link,
// making nothing then; std::system_error when a component cannot be made or the folder is not
// this user's.
std::filesystem::path createClientWorkspace(const std::filesystem::path& dataRoot, const std::string& deviceID);

// The VM bindings of every device but `deviceID`.
std::vector<AmbrelProtocol::ExecutionVMBinding> otherVMBindings(const HostConfig& config, const std::string& deviceID);

// Whether a device other than `deviceID` has the VM as its execution VM or as its desktop.
// Names are compared exactly.
bool isVMUsedByOtherDevice(const HostConfig& config, const std::string& deviceID, std::string_view vmName);

} // namespace Ambrel::Host
