/*
 * Derives and creates a Client's private workspace folder, and searches the device policies for
 * virtual machines held by other devices. Creation computes the path from the device id, makes the
 * folder without following links and then restricts its mode; the path is returned only once all
 * steps have succeeded. The policy searches change nothing.
 */
#include "Ambrel/Host/ClientWorkspace.hpp"

#include "Ambrel/Host/SyncedProjectFolder.hpp"
#include "Foundation/Bytes.hpp"
#include "Platform/SHA256.hpp"
#include "Platform/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Ambrel::Host {

namespace {

constexpr mode_t workspaceMode = 0700;

// Creation leaves the mode of a folder that was already there; an earlier run or the user may
// have opened it to others.
void makePrivate(const std::filesystem::path& folder)
{
    // Opened once, then inspected and changed through the descriptor, so the folder that was
    // checked is the one whose mode changes, even if the path is swapped meanwhile. O_NOFOLLOW
    // makes the open fail when the last component is a link.
    const Platform::UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened)
        throw std::system_error(errno, std::generic_category(), "Cannot open " + folder.string());
    struct stat info;
    if (::fstat(opened.get(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot inspect " + folder.string());
    // The explicit owner test matters when running as root, where the mode change below would
    // succeed on another user's folder too.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        throw std::system_error(EPERM, std::generic_category(), folder.string() + " is not a folder of this user");
    if (::fchmod(opened.get(), workspaceMode) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot restrict " + folder.string());
}

} // namespace

std::filesystem::path clientWorkspaceFolder(const std::filesystem::path& dataRoot, const std::string& deviceID)
{
    // Hashing keeps separators and ".." in a device id out of the path and gives every name the
    // same length.
    const std::string name = Foundation::hexText(Platform::sha256(Foundation::textBytes(deviceID)));
    return (dataRoot / "client-workspaces" / name).lexically_normal();
}

std::filesystem::path createClientWorkspace(const std::filesystem::path& dataRoot, const std::string& deviceID)
{
    const std::filesystem::path folder = clientWorkspaceFolder(dataRoot, deviceID);
    // Made from the root without following links, so an agent in the workspace cannot plant
    // one between the check and the creation.
    createFolderWithoutLinks(folder.string(), "The workspace directory must not contain symbolic links.");
    makePrivate(folder);
    return folder;
}

std::vector<AmbrelProtocol::ExecutionVMBinding> otherVMBindings(const HostConfig& config, const std::string& deviceID)
{
    std::vector<AmbrelProtocol::ExecutionVMBinding> others;
    // Collects execution bindings only; a device that has just a desktop VM adds nothing here,
    // though isVMUsedByOtherDevice counts it.
    for (const auto& [id, policy] : config.policies)
        if (id != deviceID && policy.executionVM)
            others.push_back(*policy.executionVM);
    return others;
}

bool isVMUsedByOtherDevice(const HostConfig& config, const std::string& deviceID, std::string_view vmName)
{
    for (const auto& [id, policy] : config.policies) {
        if (id == deviceID)
            continue;
        if ((policy.executionVM && policy.executionVM->vmName == vmName)
            || (policy.desktopVM && policy.desktopVM->vmName == vmName))
            return true;
    }
    return false;
}

} // namespace Ambrel::Host
