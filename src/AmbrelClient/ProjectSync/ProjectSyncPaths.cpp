/*
 * Checks sync paths against a project root and carries out the file operations beneath it through
 * folder descriptors. resolve and openProjectRoot examine the root's whole path, while the
 * operations that take a root path only open it again with openRoot and so count on an earlier
 * check. To create, rename or delete, openParent first holds the containing folder open, and the
 * system call then gets just the last name. No state is shared between calls. A failure leaves as
 * std::system_error with the errno value, or as a forbidden RPCErrorInfo when a link or a path
 * outside the root is the cause.
 */
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"

#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/OpenBeneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

namespace AmbrelClient::ProjectSyncPaths {

namespace {

using AmbrelProtocol::RPCErrorInfo;
using Platform::UniqueFd;

RPCErrorInfo outsideProject()
{
    return RPCErrorInfo(RPCErrorInfo::Code::Forbidden,
        "Project sync refuses symbolic links or paths outside the selected project.");
}

RPCErrorInfo linkOnTheWay(const std::string& relative)
{
    return RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "Project sync refuses symbolic links: " + relative);
}

[[noreturn]] void throwError(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// The pieces are views into `relative`, which must outlive them. Empty pieces are dropped, so
// "a//b/" gives "a" and "b".
std::vector<std::string_view> nonEmptyComponents(std::string_view relative)
{
    return Foundation::UnicodeText::split(relative, '/', Foundation::UnicodeText::EmptyPieces::Drop);
}

// Examines growing prefixes by path: for "a/b/c" these are a, a/b and a/b/c below the base. A
// missing prefix is passed over, so a path whose folders do not exist yet is accepted.
void refuseLinksOnTheWay(const std::filesystem::path& base, const std::string& relative)
{
    std::filesystem::path prefix = base;
    for (const auto& component : nonEmptyComponents(relative)) {
        prefix /= component;
        const auto attributes = attributesOf(prefix);
        if (attributes && S_ISLNK(attributes->st_mode))
            throw linkOnTheWay(relative);
    }
}

// Whether an item on the way to `relative` beneath the folder is a symbolic link. Each prefix
// is examined before the longer ones, so the first link met is the one that counts.
bool hasLinkOnTheWay(int folder, const std::string& relative)
{
    std::string prefix;
    for (const auto& component : nonEmptyComponents(relative)) {
        if (!prefix.empty())
            prefix += '/';
        prefix += component;
        struct stat attributes {};
        // AT_SYMLINK_NOFOLLOW covers only the last component, which is enough because the shorter
        // prefixes were found not to be links in earlier rounds. If a prefix cannot be examined,
        // the search ends without a link and the caller reports its own error.
        if (::fstatat(folder, prefix.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (S_ISLNK(attributes.st_mode))
            return true;
    }
    return false;
}

// Throws for an operation on `relative` that failed with `error`: the link refusal when a link
// lies on the way (or the kernel met one), else the file system's error.
[[noreturn]] void throwFailure(int folder, const std::string& relative, int error, const std::string& what)
{
    // The search is needed beside ELOOP because opening a link with O_DIRECTORY and O_NOFOLLOW can
    // fail with ENOTDIR instead. `error` comes in as a value since the search itself may overwrite
    // errno.
    if (error == ELOOP || hasLinkOnTheWay(folder, relative))
        throw linkOnTheWay(relative);
    throwError(error, what + " " + relative);
}

// The path is standardised first because a trailing separator would make the kernel follow a link
// in spite of O_NOFOLLOW. That flag guards only the last component: links above the root are
// caught by checkedRoot, not here. O_PATH gives a descriptor that serves as a starting point for
// other calls but cannot itself be read or flushed.
UniqueFd openRoot(const std::filesystem::path& root)
{
    const std::filesystem::path base = standardized(root);
    UniqueFd folder(::open(base.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder)
        return folder;
    // Saved before attributesOf, whose lstat may overwrite errno.
    const int error = errno;
    const auto attributes = attributesOf(base);
    if (attributes && S_ISLNK(attributes->st_mode))
        throw outsideProject();
    throwError(error, "Cannot open the project folder " + base.string());
}

UniqueFd openBeneathRoot(int root, const std::string& relative, int flags)
{
    UniqueFd file = Platform::openBeneath(root, relative, flags | O_NOFOLLOW);
    if (!file)
        throwFailure(root, relative, errno, "Cannot open");
    return file;
}

// The root standardised, refused unless it is an existing folder other than "/" with no
// symbolic link on its path.
std::filesystem::path checkedRoot(const std::filesystem::path& root)
{
    const std::filesystem::path base = standardized(root);
    const auto attributes = attributesOf(base);
    // The attributes are those of the item itself, so a root that is a link fails the folder test
    // even when it points to a folder.
    if (!attributes || !S_ISDIR(attributes->st_mode) || base == base.root_path())
        throw outsideProject();
    // canonical resolves each link and returns an absolute path, so a link higher up makes the two
    // differ, and a relative root is refused as well.
    if (std::filesystem::canonical(base) != base)
        throw outsideProject();
    return base;
}

// The folder that holds the last component, opened beneath the root, and that component.
struct Parent {
    UniqueFd folder;
    std::string name;
};

// "src/a/b.txt" gives the folder "src/a" and the name "b.txt"; "b.txt" gives an empty folder path,
// which stands for the root.
Parent openParent(int root, const std::string& relative)
{
    const std::size_t slash = relative.rfind('/');
    const std::string folderPath = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    // "src/" would leave an empty name, and "." or ".." would mean the held folder or its parent
    // rather than an item in it.
    if (name.empty() || name == "." || name == "..")
        throwError(EINVAL, "Not a file name: " + relative);
    UniqueFd folder = Platform::openBeneath(root, folderPath, O_PATH | O_DIRECTORY);
    if (!folder)
        throwFailure(root, relative, errno, "Cannot open the folder of");
    return {std::move(folder), std::move(name)};
}

// Refuses a link in the place of the parent's item; absent is left to the operation.
void refuseLinkAt(const Parent& parent, const std::string& relative)
{
    struct stat attributes {};
    if (::fstatat(parent.folder.get(), parent.name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(attributes.st_mode))
        throw linkOnTheWay(relative);
}

unsigned int renameFlags(Renaming renaming)
{
    switch (renaming) {
    case Renaming::Replace:
        return 0;
    case Renaming::KeepExisting:
        return RENAME_NOREPLACE;
    case Renaming::Exchange:
        return RENAME_EXCHANGE;
    }
    // Reached only by a value outside the enum, which then renames as Replace does.
    return 0;
}

} // namespace

std::optional<struct stat> attributesOf(const std::filesystem::path& path)
{
    struct stat attributes {};
    if (::lstat(path.c_str(), &attributes) == 0)
        return attributes;
    if (errno == ENOENT || errno == ENOTDIR)
        return std::nullopt;
    throwError(errno, "Cannot read the attributes of " + path.string());
}

std::filesystem::path standardized(const std::filesystem::path& folder)
{
    std::filesystem::path base = folder.lexically_normal();
    // "/p/x/../q/" normalises to "/p/q/", whose file name is empty; its parent path is "/p/q". The
    // second condition leaves "/" as it is.
    if (!base.has_filename() && base.has_relative_path())
        base = base.parent_path();
    return base;
}

std::filesystem::path resolve(const std::string& relative, const std::filesystem::path& root, bool manual)
{
    // Comes first, so a path that the rules refuse causes no access to the file system.
    AmbrelProtocol::ProjectSyncRules::validate(relative, manual);
    const std::filesystem::path base = checkedRoot(root);
    const std::filesystem::path candidate = (base / relative).lexically_normal();
    // The added "/" matters: with the root "/p/app", the path "../app2/x" becomes "/p/app2/x",
    // which starts with the root's text but lies outside it. An absolute path replaces the base
    // when joined and fails here too.
    if (!candidate.native().starts_with(base.native() + "/"))
        throw outsideProject();
    // Every link on the way is named before the whole path is compared, so a linked folder
    // gets the message that names the path whether or not the file behind it exists.
    refuseLinksOnTheWay(base, relative);
    // weakly_canonical resolves the part that exists and appends the rest, so a file still to be
    // created passes, while a link that appeared after the loop above changes the result.
    if (std::filesystem::weakly_canonical(candidate) != candidate)
        throw outsideProject();
    return candidate;
}

// The descriptor is meant for openResolved, which does not check the root again.
UniqueFd openProjectRoot(const std::filesystem::path& root)
{
    const std::filesystem::path base = checkedRoot(root);
    UniqueFd folder = openRoot(base);
    // The same folder as checked, not one swapped in since.
    struct stat checked {};
    struct stat opened {};
    if (::lstat(base.c_str(), &checked) != 0 || ::fstat(folder.get(), &opened) != 0 || checked.st_dev != opened.st_dev
        || checked.st_ino != opened.st_ino)
        throw outsideProject();
    return folder;
}

// validate judges only the text of the path; links are dealt with by the open itself, so no gap
// lies between check and use.
UniqueFd openResolved(int root, const std::string& relative, bool manual, int flags)
{
    AmbrelProtocol::ProjectSyncRules::validate(relative, manual);
    return openBeneathRoot(root, relative, flags);
}

UniqueFd openFile(const std::filesystem::path& root, const std::string& relative, int flags)
{
    const UniqueFd folder = openRoot(root);
    return openBeneathRoot(folder.get(), relative, flags);
}

UniqueFd createFile(const std::filesystem::path& root, const std::string& relative, mode_t mode)
{
    const UniqueFd folder = openRoot(root);
    const Parent parent = openParent(folder.get(), relative);
    // O_EXCL makes the test for an existing item and the creation one step. Together with O_CREAT
    // it does not follow a link at the last name, even a dangling one, so refuseLinkAt is not
    // needed. The process's umask still reduces `mode`.
    UniqueFd file(::openat(parent.folder.get(), parent.name.c_str(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file)
        throwError(errno, "Cannot create " + relative);
    return file;
}

// Goes down one component at a time, each from the folder just opened. For "a/b/c" with "a"
// already there, it returns "a/b" and "a/b/c". After a failure the folders made so far stay.
std::vector<std::string> createFolders(const std::filesystem::path& root, const std::string& relative)
{
    const UniqueFd rootFolder = openRoot(root);
    UniqueFd current;
    std::vector<std::string> made;
    std::string path;
    for (const auto& name : nonEmptyComponents(relative)) {
        const int folder = current ? current.get() : rootFolder.get();
        path += (path.empty() ? "" : "/") + std::string(name);
        // A folder that someone else makes first ends in EEXIST and is not put in `made`.
        if (::mkdirat(folder, std::string(name).c_str(), 0700) == 0)
            made.push_back(path);
        else if (errno != EEXIST)
            throwFailure(rootFolder.get(), relative, errno, "Cannot create the folder");
        // Also tests what EEXIST left open: a file of that name fails here because of O_DIRECTORY.
        UniqueFd next = Platform::openBeneath(folder, std::string(name), O_PATH | O_DIRECTORY);
        if (!next)
            throwFailure(rootFolder.get(), relative, errno, "Cannot open the folder");
        // `folder` held the number of the descriptor replaced here, so it is read anew in each
        // round.
        current = std::move(next);
    }
    return made;
}

std::string folderOf(const std::string& relative)
{
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

void syncFolder(const std::filesystem::path& root, const std::string& relative)
{
    const UniqueFd rootFolder = openRoot(root);
    // Opened for reading because fsync fails with EBADF on an O_PATH descriptor.
    const UniqueFd folder = openBeneathRoot(rootFolder.get(), relative, O_RDONLY | O_DIRECTORY);
    if (::fsync(folder.get()) != 0) {
        const std::filesystem::path base = standardized(root);
        throwError(errno, "Cannot flush the folder " + (relative.empty() ? base : base / relative).string());
    }
}

// A new folder is an entry in its parent, so the parents need flushing too. For "a/b/f.txt" with
// "a" and "a/b" made, this flushes "a/b", then "a", then the root.
void syncFoldersChangedBy(const std::filesystem::path& root, const std::string& relative,
    const std::vector<std::string>& made)
{
    syncFolder(root, folderOf(relative));
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
        syncFolder(root, folderOf(*folder));
}

void renameFile(const std::filesystem::path& root, const std::string& from, const std::string& to, Renaming renaming)
{
    const UniqueFd folder = openRoot(root);
    const Parent source = openParent(folder.get(), from);
    const Parent destination = openParent(folder.get(), to);
    // A rename moves a link itself without following it, so the kernel would not refuse one here.
    refuseLinkAt(source, from);
    if (::renameat2(source.folder.get(), source.name.c_str(), destination.folder.get(), destination.name.c_str(),
            renameFlags(renaming))
        != 0)
        throwError(errno, "Cannot rename " + from + " to " + to);
}

// With an absolute `outside`, AT_FDCWD has no effect, and only the side beneath the root goes
// through a held folder. The error message gives just the last name of `outside`, not its folder.
void moveInFromOutside(const std::filesystem::path& outside, const std::filesystem::path& root,
    const std::string& relative)
{
    const UniqueFd folder = openRoot(root);
    const Parent destination = openParent(folder.get(), relative);
    if (::renameat2(AT_FDCWD, outside.c_str(), destination.folder.get(), destination.name.c_str(), RENAME_NOREPLACE)
        != 0)
        throwError(errno, "Cannot move " + outside.filename().string() + " to " + relative);
}

void moveOutToOutside(const std::filesystem::path& root, const std::string& relative,
    const std::filesystem::path& outside)
{
    const UniqueFd folder = openRoot(root);
    const Parent source = openParent(folder.get(), relative);
    refuseLinkAt(source, relative);
    if (::renameat2(source.folder.get(), source.name.c_str(), AT_FDCWD, outside.c_str(), RENAME_NOREPLACE) != 0)
        throwError(errno, "Cannot move " + relative + " to " + outside.filename().string());
}

void removeFile(const std::filesystem::path& root, const std::string& relative)
{
    const UniqueFd folder = openRoot(root);
    const Parent parent = openParent(folder.get(), relative);
    struct stat attributes {};
    if (::fstatat(parent.folder.get(), parent.name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0)
        throwError(errno, "Cannot delete " + relative);
    // Tested before the regular file check so that a link gets the refusal that names it, not
    // EINVAL.
    if (S_ISLNK(attributes.st_mode))
        throw linkOnTheWay(relative);
    // unlinkat would also delete a FIFO or a socket, so the type is decided here: a folder gives
    // EISDIR, other types EINVAL.
    if (!S_ISREG(attributes.st_mode))
        throwError(S_ISDIR(attributes.st_mode) ? EISDIR : EINVAL, "Not a regular file: " + relative);
    // Without AT_REMOVEDIR a folder swapped in since the check above is refused, not emptied.
    if (::unlinkat(parent.folder.get(), parent.name.c_str(), 0) != 0)
        throwError(errno, "Cannot delete " + relative);
}

bool removeEmptyFolder(const std::filesystem::path& root, const std::string& relative)
{
    const UniqueFd folder = openRoot(root);
    const Parent parent = openParent(folder.get(), relative);
    struct stat attributes {};
    if (::fstatat(parent.folder.get(), parent.name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only a missing last component gives false; when a folder above it is missing, openParent
        // has already thrown.
        if (errno == ENOENT)
            return false;
        throwError(errno, "Cannot delete " + relative);
    }
    if (!S_ISDIR(attributes.st_mode))
        return false;
    // AT_REMOVEDIR removes only an empty folder: one filled since the check stays.
    if (::unlinkat(parent.folder.get(), parent.name.c_str(), AT_REMOVEDIR) == 0)
        return true;
    // File systems may report a folder that is not empty as ENOTEMPTY or EEXIST. ENOENT and
    // ENOTDIR mean that it went or was replaced since the check.
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT || errno == ENOTDIR)
        return false;
    throwError(errno, "Cannot delete " + relative);
}

void removeEmptiedFolders(const std::filesystem::path& root, const std::vector<std::string>& paths) noexcept
{
    std::set<std::string> folders;
    // "a/b/c.txt" adds "a/b" and "a"; the set merges folders shared by several paths. The test
    // slash > 0 keeps out an empty folder name, so the root is not a candidate, and stops slash -
    // 1 from wrapping round.
    for (const std::string& path : paths)
        for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1))
            folders.insert(path.substr(0, slash));
    std::vector<std::string> deepest(folders.begin(), folders.end());
    // The number of slashes is the depth. The set's own order has "a" before "a/b", but "a" can
    // only be empty once "a/b" is gone.
    std::stable_sort(deepest.begin(), deepest.end(), [](const std::string& left, const std::string& right) {
        return std::count(left.begin(), left.end(), '/') > std::count(right.begin(), right.end(), '/');
    });
    for (const std::string& folder : deepest) {
        // Caught for each folder separately, so that one failure does not keep the remaining
        // folders from being tried.
        try {
            removeEmptyFolder(root, folder);
        } catch (const std::exception&) {
        }
    }
}

} // namespace AmbrelClient::ProjectSyncPaths
