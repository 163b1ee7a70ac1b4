#pragma once

#include "Platform/UniqueFd.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Turning a relative sync path into a file under a project root, and the last step of every
// file operation of project sync beneath that root. Resolving a path and using it are two
// steps: a folder swapped for a symbolic link in between would send a read, write or delete
// outside the project. The operations below therefore act relative to the root's descriptor
// and follow no link on the way, so such a swap is refused where the file is used.
namespace AmbrelClient::ProjectSyncPaths {

// The folder path without "." and ".." components and without a trailing separator;
// symbolic links stay as they are.
std::filesystem::path standardized(const std::filesystem::path& folder);

// The attributes of the item itself, never of a link's target; absent when nothing is there
// (a missing folder or a file on the way included). Throws std::system_error for other
// failures.
std::optional<struct stat> attributesOf(const std::filesystem::path& path);

// The file that the relative sync path names under the root: the root with "." and ".."
// removed, joined with the path. Nothing is created; missing folders on the way resolve.
// Throws the RPCErrorInfo of ProjectSyncRules::validate for a path that may not travel;
// RPCErrorInfo (forbidden, "Project sync refuses symbolic links or paths outside the selected
// project.") when the root is missing, not a folder, "/", a symbolic link or below one, or the
// path leaves it; RPCErrorInfo (forbidden, "Project sync refuses symbolic links: " and the path
// as given) when an item on the way, the last included, is a symbolic link, dangling or not;
// std::system_error when an item's attributes cannot be read.
std::filesystem::path resolve(const std::string& relative, const std::filesystem::path& root, bool manual);

// The root opened once for many files, after the checks of resolve: refuses what resolve
// refuses for the root.
Platform::UniqueFd openProjectRoot(const std::filesystem::path& root);

// Resolves the sync path beneath a root from openProjectRoot and opens it in the same step,
// with the open(2) flags (O_NOFOLLOW and O_CLOEXEC are added). Throws the refusals of resolve
// for the path and of openFile below, and std::system_error for a missing item.
Platform::UniqueFd openResolved(int root, const std::string& relative, bool manual, int flags);

// The operations below take the project root and a path relative to it made of plain names
// (no "..", not absolute), as resolve accepted it. Each refuses a symbolic link anywhere on
// the way, the last component included, with RPCErrorInfo (forbidden, "Project sync refuses
// symbolic links: " and the relative path) and throws std::system_error for every other
// failure of the file system (a missing root or parent folder among them).

// Opens an existing item with the open(2) flags (O_NOFOLLOW and O_CLOEXEC are added).
Platform::UniqueFd openFile(const std::filesystem::path& root, const std::string& relative, int flags);

// Creates a new file with the mode, opened for writing; an item already there, a link
// included, fails with EEXIST.
Platform::UniqueFd createFile(const std::filesystem::path& root, const std::string& relative, mode_t mode);

// Creates the folder and every missing folder above it, new ones with mode 0700; folders
// that exist already are kept as they are. Returns the folders it made, outermost first.
std::vector<std::string> createFolders(const std::filesystem::path& root, const std::string& relative);

// The folder part of a relative sync path, empty for a name at the root.
std::string folderOf(const std::string& relative);

// Flushes the folder's entries to disk ("" is the root), so that what was renamed, made or
// deleted in it survives a power cut.
void syncFolder(const std::filesystem::path& root, const std::string& relative);
// Flushes every folder whose entries putting the item `relative` in place changed, deepest
// first: its own, and the parent of each folder in `made`, as createFolders returned them.
void syncFoldersChangedBy(const std::filesystem::path& root, const std::string& relative,
    const std::vector<std::string>& made);

// What renameFile does with an item already at the destination.
enum class Renaming {
    // Replaces it in one step; it may be anything but a folder, and a link is replaced, never
    // followed.
    Replace,
    // Keeps it and fails with EEXIST, so that an item that appeared since a check survives.
    KeepExisting,
    // Swaps the two in one step; both must exist (ENOENT otherwise). Fails with EINVAL where
    // the file system cannot swap.
    Exchange,
};

// Moves the item at `from` to `to` in one step; a link at `from` is refused.
void renameFile(const std::filesystem::path& root, const std::string& from, const std::string& to,
    Renaming renaming = Renaming::Replace);

// Moves the file at the absolute path `outside` to the sync path beneath the root in one step,
// never over an item there (EEXIST), or back out from there to `outside`; a link at the sync
// path is refused. Fails with EXDEV where the two lie on different file systems.
void moveInFromOutside(const std::filesystem::path& outside, const std::filesystem::path& root,
    const std::string& relative);
void moveOutToOutside(const std::filesystem::path& root, const std::string& relative,
    const std::filesystem::path& outside);

// Deletes a regular file; a link in its place is refused rather than deleted, and anything
// else (a folder above all, with what it holds) is kept and fails with EISDIR or EINVAL.
void removeFile(const std::filesystem::path& root, const std::string& relative);

// Removes a folder that holds nothing and says whether it went; a folder that holds anything,
// a link or anything else in its place, or nothing there at all is kept. Throws the other
// failures of the file system.
bool removeEmptyFolder(const std::filesystem::path& root, const std::string& relative);

// Removes the folders above the deleted `paths` that the deletions left empty, deepest first,
// as the other side's folder went. A folder left is only untidy: its failure is passed over.
void removeEmptiedFolders(const std::filesystem::path& root, const std::vector<std::string>& paths) noexcept;

} // namespace AmbrelClient::ProjectSyncPaths
