/*
 * Derives identifiers for synced projects and creates folders without passing through symbolic
 * links. Creation walks the path one component at a time, holding a descriptor of the folder
 * reached and making the next step relative to it. Exchanging an upper component for a link during
 * the walk therefore does not redirect the steps below it.
 */
#include "Ambrel/Host/SyncedProjectFolder.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/Bytes.hpp"
#include "Platform/SHA256.hpp"
#include "Platform/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace Ambrel::Host {

namespace {

constexpr mode_t syncedFolderMode = 0700;

AmbrelProtocol::RPCErrorInfo linkInFolderPath(const std::string& sentence)
{
    return {AmbrelProtocol::RPCErrorInfo::Code::Invalid, sentence};
}

// Whether the path names itself once every link in it is resolved.
bool resolvesToItself(const std::string& path)
{
    // The texts must match exactly: /a/./b fails as a link would, because it resolves to /a/b. A
    // failed resolution counts as a mismatch too.
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return !error && resolved.string() == path;
}

Platform::UniqueFd openFolderNoFollow(int parent, const std::string& name)
{
    // O_PATH yields a descriptor that serves as a base for the next step without needing read
    // permission on the folder. With O_NOFOLLOW alone it would open a link itself; O_DIRECTORY
    // makes that fail.
    return Platform::UniqueFd(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The child folder of `parent`, made when missing; never through a link.
Platform::UniqueFd openOrMakeFolder(
    int parent, const std::string& name, const std::string& path, const std::string& linkSentence)
{
    Platform::UniqueFd folder = openFolderNoFollow(parent, name);
    if (!folder && errno == ENOENT) {
        // EEXIST means that the name appeared after the first attempt; opening it again decides
        // whether it is a usable folder.
        if (::mkdirat(parent, name.c_str(), syncedFolderMode) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "Cannot create " + path);
        folder = openFolderNoFollow(parent, name);
    }
    if (folder)
        return folder;
    // Saved first, because fstatat may overwrite errno. The lookup is needed since a link and a
    // plain file can fail the open with the same error.
    const int openError = errno;
    struct stat info;
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        throw linkInFolderPath(linkSentence);
    throw std::system_error(openError, std::generic_category(), "Cannot open " + path);
}

} // namespace

std::string syncedProjectID(std::string_view clientID, std::string_view projectID)
{
    const std::string material = std::string(clientID) + ":" + std::string(projectID);
    return "sync-" + Foundation::hexText(Platform::sha256(Foundation::textBytes(material)));
}

void createSyncedProjectFolder(const std::string& path, const std::function<void()>& afterCheck)
{
    createFolderWithoutLinks(path, "Synced project directory cannot contain symbolic links.", afterCheck);
}

void createFolderWithoutLinks(
    const std::string& path, const std::string& linkSentence, const std::function<void()>& afterCheck)
{
    if (!resolvesToItself(path))
        throw linkInFolderPath(linkSentence);
    if (afterCheck)
        afterCheck();
    Platform::UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        throw std::system_error(errno, std::generic_category(), "Cannot open /");
    std::filesystem::path reached = "/";
    // For /a/b this visits a, then b. The child is opened before the assignment replaces its
    // parent's descriptor.
    for (const auto& component : std::filesystem::path(path).relative_path()) {
        reached /= component;
        folder = openOrMakeFolder(folder.get(), component.string(), reached.string(), linkSentence);
    }
    if (!resolvesToItself(path))
        throw linkInFolderPath(linkSentence);
}

} // namespace Ambrel::Host
