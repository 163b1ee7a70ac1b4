/*
 * Saves what a reconcile is about to change: file copies, a JSON record and a git ref. take()
 * creates the backup folder and stores its path in the state, because copyChangedFiles builds the
 * path of each copy from it. Each copy is checked against the state the reconcile expected, and a
 * mismatch ends the backup before the record is written. A recovery.json therefore follows copies
 * that matched, and the ref comes last.
 */
#include "AmbrelClient/HistorySync/GitRecoveryBackup.hpp"

#include "AmbrelClient/ProjectSync/FileStateCache.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncBackups.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONText.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <system_error>

namespace AmbrelClient::GitRecoveryBackup {

namespace {

using AmbrelProtocol::RPCErrorInfo;
namespace fs = std::filesystem;

// The working file beneath the root, copied to `copy` with mode 0700 when any execute bit is
// set and 0600 otherwise, so that the copy's state can be compared with the working file's.
// Returns the state the file state cache knows for the working file as it stood throughout
// the copy, which the copy then holds; none when it changed or is not known.
std::optional<AmbrelProtocol::SyncFileState> copyWorkingFile(const fs::path& root, const std::string& relative,
    const fs::path& copy)
{
    // The attributes, the bytes and the cache lookup below use this one descriptor, so a rename
    // over the path midway cannot mix two files.
    std::optional<Platform::UniqueFd> source = ProjectFileStates::openForReading(root, relative);
    if (!source)
        throw std::system_error(ENOENT, std::generic_category(), "Cannot back up " + relative);
    struct stat attributes {};
    if (::fstat(source->get(), &attributes) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot back up " + relative);
    if (!S_ISREG(attributes.st_mode))
        throw std::system_error(EINVAL, std::generic_category(), "Not a regular file: " + relative);
    // A file with mode 0644 has no execute bit and is copied as 0600; 0755 gives 0700.
    const mode_t mode = (attributes.st_mode & 0111) != 0 ? 0700 : 0600;
    fs::create_directories(copy.parent_path());
    // O_EXCL makes an existing copy an error, so a path with an expected state may appear only
    // once among the changed paths.
    const Platform::UniqueFd target(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!target)
        throw std::system_error(errno, std::generic_category(), "Cannot create the backup " + copy.string());
    ProjectSyncBackups::copyContents(source->get(), target.get(), relative);
    // The creation mode passed through the umask.
    if (::fchmod(target.get(), mode) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot set the mode of " + copy.string());
    return FileStateCache::shared().findThroughout(source->get(), attributes);
}

void copyChangedFiles(const GitReconcileContext& context, const GitReconcileState& state)
{
    for (const std::string& path : state.changedPaths) {
        // A path without an expected state gets no copy, though the record still lists it.
        const auto expected = state.expectedStates.find(path);
        if (expected == state.expectedStates.end())
            continue;
        ProjectSyncPaths::resolve(path, context.root, false);
        const fs::path copy = state.backup / "files" / path;
        const auto known = copyWorkingFile(context.root, path, copy);
        // A cached state that matches spares reading the copy. Otherwise the copy itself is
        // examined and decides, so a cache miss alone does not fail the backup.
        if (known != expected->second && ProjectFileStates::fileState(copy, false) != expected->second)
            throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
                "Source changed during backup. Nothing was applied; retry synchronization.");
    }
}

} // namespace

std::string recordText(const fs::path& root, const std::optional<std::string>& previousHead,
    const std::string& incomingHead, const std::vector<std::string>& paths, const std::vector<std::string>& existing)
{
    // nlohmann's objects keep their keys sorted.
    const nlohmann::json record{{"root", root.string()}, {"previousHead", previousHead.value_or("")},
        {"incomingHead", incomingHead}, {"paths", paths}, {"existing", existing}};
    // Escaping the finished text is enough, since JSON has a solidus only inside strings.
    return Foundation::withEscapedSolidus(Foundation::compactJSONText(record));
}

asio::awaitable<void> take(const GitReconcileContext& context, GitReconcileState& state)
{
    // The folder and the ref share this name, which ties the copies to their commit.
    const std::string name = Foundation::newUpperCaseUUIDText();
    ProjectSyncPaths::createFolders(context.metadata, "sync-backups/" + name);
    state.backup = context.metadata / "sync-backups" / name;
    copyChangedFiles(context, state);
    const std::vector<std::string> existing
        = GitHistoryRecords::presentPaths(state.changedPaths, state.mergedRulesManifest);
    Platform::writeFileAtomically(state.backup / "recovery.json",
        recordText(context.root, state.localHead, state.incomingHead, state.changedPaths, existing), 0600);
    // The ref keeps the old commit reachable, so git's garbage collection does not prune it.
    if (state.localHead) {
        const GitCommand reference = context.command({"update-ref", "refs/ambrel/backups/" + name, *state.localHead});
        co_await context.runGit(reference);
    }
}

} // namespace AmbrelClient::GitRecoveryBackup
