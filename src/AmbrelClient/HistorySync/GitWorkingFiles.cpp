/*
 * Replaces one file in a project folder through a staged sibling, and builds the report of
 * unmerged paths. replaceWorkingFile writes the sibling, reads its state back, compares the
 * working file with the caller's expectation and only then renames. That order puts the slow
 * copying before the comparison and keeps the comparison close to the rename. An error in these
 * steps passes through one handler that removes the sibling and rethrows.
 */
#include "AmbrelClient/HistorySync/GitWorkingFiles.hpp"

#include "AmbrelClient/HistorySync/Git/GitHistoryRecords.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncBackups.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace AmbrelClient::GitWorkingFiles {

namespace {

using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::SyncFileState;
namespace fs = std::filesystem;

constexpr std::string_view workingSiblingPrefix = ".ambrel-transfer-";

// Copies the content into a new sibling created beneath the root, with its final mode, and
// flushes it, so that the rename over `relative` never puts an unwritten file in place.
void writeWorkingSibling(const fs::path& content, const fs::path& root, const std::string& sibling,
    const std::string& relative, mode_t mode)
{
    const Platform::UniqueFd source(::open(content.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source)
        throw std::system_error(errno, std::generic_category(), "Cannot open " + content.string());
    const Platform::UniqueFd copy = ProjectSyncPaths::createFile(root, sibling, mode);
    ProjectSyncBackups::copyContentsWithMode(source.get(), copy.get(), mode, sibling);
    if (::fsync(copy.get()) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot flush " + (root / relative).string());
}

SyncFileState stagedSiblingState(const fs::path& root, const std::string& sibling)
{
    const auto opened = ProjectFileStates::openForReading(root, sibling);
    struct stat examined {};
    if (!opened || ::fstat(opened->get(), &examined) != 0)
        throw RPCErrorInfo(RPCErrorInfo::Code::InternalError, "Could not verify sync staging file.");
    return ProjectFileStates::openedFileState(opened->get(), examined, root / sibling, false);
}

// Runs while another error is being handled, so its own failure is swallowed and the first error
// reaches the caller.
void removeWorkingSibling(const fs::path& root, const std::string& sibling) noexcept
{
    try {
        ProjectSyncPaths::removeFile(root, sibling);
    } catch (...) {
        // Gone already, or beyond reach: nothing else may be done about it here.
    }
}

} // namespace

SyncFileState replaceWorkingFile(const fs::path& content, const fs::path& root, const std::string& relative,
    bool executable, const std::optional<SyncFileState>& expected)
{
    const std::string folder = GitHistoryRecords::parentFolder(relative);
    // The list of folders made is kept for the flush after the rename. These folders stay when a
    // later step fails.
    const std::vector<std::string> made
        = folder.empty() ? std::vector<std::string>() : ProjectSyncPaths::createFolders(root, folder);
    // The sibling shares the target's folder, since a rename cannot cross file systems: src/a.txt
    // is staged as src/.ambrel-transfer- and a UUID, while a.txt at the root gets no folder
    // prefix.
    const std::string sibling
        = (folder.empty() ? "" : folder + "/") + std::string(workingSiblingPrefix) + Foundation::newUpperCaseUUIDText();
    try {
        writeWorkingSibling(content, root, sibling, relative, executable ? 0700 : 0600);
        // Taken before the rename, so the returned state describes the bytes staged here and not
        // what an editor saves over them afterwards.
        SyncFileState staged = stagedSiblingState(root, sibling);
        // Two absent states are equal, so a new file passes when nothing is there.
        if (ProjectFileStates::fileStateBeneath(root, relative) != expected)
            throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
                "Source changed during file staging. It was not overwritten.");
        // Where nothing was expected, an item that appeared since the check is kept.
        const auto renaming = expected ? ProjectSyncPaths::Renaming::Replace : ProjectSyncPaths::Renaming::KeepExisting;
        try {
            ProjectSyncPaths::renameFile(root, sibling, relative, renaming);
        } catch (const std::system_error&) {
            throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
                "Could not atomically replace " + GitHistoryRecords::lastComponent(relative));
        }
        // A failure here comes after the rename: the new file stays in place although the caller
        // gets an error.
        ProjectSyncPaths::syncFoldersChangedBy(root, relative, made);
        return staged;
    } catch (...) {
        removeWorkingSibling(root, sibling);
        throw;
    }
}

RPCErrorInfo conflictError(std::vector<std::string> paths)
{
    // Sorting first brings equal paths together, which std::unique needs; the second sort sets the
    // order shown.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    Foundation::UnicodeText::sortInStandardOrder(paths);
    // Counted before the list is cut: 35 paths with 2 repeats give a count of 33 and 30 listed
    // lines.
    const std::size_t count = paths.size();
    paths.resize(std::min(count, listedConflicts));
    return RPCErrorInfo(RPCErrorInfo::Code::Invalid,
        "Both sides changed " + std::to_string(count)
            + " file(s) and they could not be merged automatically. No working files were overwritten. Open "
              "Folder Sync and choose Upload to keep Local, or Download to keep Proxy, then retry.\n"
            + Foundation::UnicodeText::joined(paths, "\n"));
}

} // namespace AmbrelClient::GitWorkingFiles
