/*
 * Carries out a planned merge on the working files, then moves the index and "main" to the
 * incoming head. The work has two phases that share one GitReconcileState: the first compares the
 * folder with the plan, fills `expectedStates` and `changedPaths` and takes the backup, and the
 * second deletes and writes files. Each path is compared with its expected state again just before
 * its turn, and recorded in `applied` once done. A failure in the first phase drops the stage
 * folder and is rethrown; one in the second goes to the recovery with the state as it then stands.
 */
#include "AmbrelClient/HistorySync/GitReconcileApply.hpp"

#include "AmbrelClient/HistorySync/Git/GitLargeFiles.hpp"
#include "AmbrelClient/HistorySync/GitReconcileRecovery.hpp"
#include "AmbrelClient/HistorySync/GitRecoveryBackup.hpp"
#include "AmbrelClient/HistorySync/GitWorkingFiles.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <exception>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

namespace AmbrelClient::GitReconcileApply {

namespace {

using AmbrelProtocol::ProjectSyncProgress;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::SyncFileState;
namespace fs = std::filesystem;

void checkNoWriter(const GitReconcileContext& context, const GitReconcileState& state)
{
    // The scan must use the rule root the plan used. Under the working rules, a file that only the
    // merged rules ignore would appear here but not in `mergedRulesManifest`, and would pass for
    // an edit.
    if (ProjectFileStates::manifest(context.root, state.mergedRuleRoot(), {}, state.policyScan()) != state.mergedRulesManifest)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
            "Another editor is still writing source. Save or pause it and retry sync. Existing edits were kept; no "
            "task was sent.");
}

// A large file's reference stands for content that travels beside the history, before the
// merge; written here, it would put the reference in the place of that content.
void checkNoReferenceWritten(const GitReconcileState& state)
{
    constexpr std::uintmax_t referenceBytesAtMost = 128;
    for (const auto& [path, write] : state.writes) {
        std::error_code unreadable;
        // A file of 129 bytes is passed over unopened, one of 128 is read and parsed. On an error
        // file_size returns the largest value, so such a file is passed over too.
        if (fs::file_size(write.file, unreadable) > referenceBytesAtMost || unreadable)
            continue;
        std::ifstream file(write.file, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (GitLargeFiles::parseReference(bytes))
            throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
                "The large file " + path + " did not arrive before the merge. Working files were kept; retry sync.");
    }
}

// The ignore-rule files as they were hashed stand over the scan's entries.
void buildExpectations(GitReconcileState& state)
{
    state.expectedStates = state.mergedRulesManifest;
    for (const auto& [path, fileState] : state.ignoreFileStates)
        state.expectedStates.insert_or_assign(path, fileState);
    // The set sorts the paths and drops repeats: deletions b, a with writes a, c give a, b, c.
    std::set<std::string> changed(state.deletions.begin(), state.deletions.end());
    for (const auto& [path, write] : state.writes)
        changed.insert(path);
    state.changedPaths.assign(changed.begin(), changed.end());
}

// None means that no file is expected, so a path the merge creates passes the check only while
// nothing is there.
std::optional<SyncFileState> expectedStateOf(const GitReconcileState& state, const std::string& path)
{
    const auto found = state.expectedStates.find(path);
    return found == state.expectedStates.end() ? std::nullopt : std::optional<SyncFileState>(found->second);
}

void checkBeforeChange(const GitReconcileContext& context, GitReconcileState& state, const std::string& path)
{
    // Set before the check can throw, so that after a failure the state still names the path in
    // hand, which `applied` may not hold yet.
    state.changing = path;
    context.observe(GitReconcileStep::Changing, state);
    // A file the scans hashed and nothing changed since is not read again.
    if (ProjectFileStates::cachedFileStateBeneath(context.root, path) != expectedStateOf(state, path))
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Source changed before applying synchronization.");
    context.observe(GitReconcileStep::ChangeChecked, state);
}

// Deletions first, so that a write may put a folder where a deleted file was.
void changeWorkingFiles(const GitReconcileContext& context, GitReconcileState& state)
{
    for (const std::string& path : GitHistoryRecords::deepestFirst(state.deletions)) {
        checkBeforeChange(context, state, path);
        try {
            // Only a regular file goes: a folder swapped in since the check keeps what it holds.
            ProjectSyncPaths::removeFile(context.root, path);
            ProjectSyncPaths::syncFolder(context.root, ProjectSyncPaths::folderOf(path));
        } catch (const std::system_error& error) {
            // A file that vanished after the check counts as deleted and is recorded like the
            // others; any other error stops the apply.
            if (error.code() != std::errc::no_such_file_or_directory)
                throw;
        }
        state.applied.push_back(GitAppliedChange{.path = path, .after = std::nullopt});
    }
    for (const auto& [path, write] : state.writes) {
        checkBeforeChange(context, state, path);
        const SyncFileState after = GitWorkingFiles::replaceWorkingFile(write.file, context.root, path,
            write.mode == "100755", expectedStateOf(state, path));
        state.applied.push_back(GitAppliedChange{.path = path, .after = after});
    }
    state.changing.clear();
    // Runs after the writes: with a/x deleted and a/y written, folder a is no longer empty by now
    // and stays.
    ProjectSyncPaths::removeEmptiedFolders(context.root, state.deletions);
}

// The branch moves only from the head this reconcile started with: a branch moved meanwhile
// by another process makes git refuse.
asio::awaitable<void> moveIndexAndBranch(const GitReconcileContext& context, const GitReconcileState& state)
{
    // Without -u, read-tree replaces the index alone and leaves the working files as they were
    // just written.
    const GitCommand index = context.command({"read-tree", "--reset", state.incomingHead});
    co_await context.runGit(index);
    // On a first download there is no old head; the zero id makes update-ref demand that "main"
    // does not exist yet.
    const std::string oldValue = state.localHead.value_or(GitHistoryRecords::zeroObjectId(state.incomingHead));
    const GitCommand branch = context.command({"update-ref", "refs/heads/main", state.incomingHead, oldValue});
    co_await context.runGit(branch);
}

asio::awaitable<void> prepare(const GitReconcileContext& context, GitReconcileState& state)
{
    checkNoWriter(context, state);
    checkNoReferenceWritten(state);
    // Must come before any change: with `expectedStates` empty, every existing file would fail its
    // check.
    buildExpectations(state);
    context.observe(GitReconcileStep::WriterChecked, state);
    co_await GitRecoveryBackup::take(context, state);
}

// The branch goes last, so a failure among the files leaves "main" on the local head.
asio::awaitable<void> change(const GitReconcileContext& context, GitReconcileState& state)
{
    changeWorkingFiles(context, state);
    context.observe(GitReconcileStep::Applied, state);
    co_await moveIndexAndBranch(context, state);
}

} // namespace

asio::awaitable<void> apply(const GitReconcileContext& context, GitReconcileState& state)
{
    try {
        co_await prepare(context, state);
    } catch (...) {
        // No working file has been changed yet, so there is nothing to roll back.
        GitHistoryRecords::removeQuietly(state.stage);
        throw;
    }
    std::exception_ptr stopping;
    try {
        co_await change(context, state);
    } catch (...) {
        stopping = std::current_exception();
    }
    // Outside the handler: a catch block cannot await.
    if (stopping)
        co_await GitReconcileRecovery::recover(context, state, stopping);
    if (context.progress) {
        const auto count = static_cast<std::int64_t>(state.changedPaths.size());
        context.progress(ProjectSyncProgress{
            .message = "Merged changes from both agents", .completed = count, .total = count, .bytes = std::nullopt});
    }
    GitHistoryRecords::removeQuietly(state.stage);
}

} // namespace AmbrelClient::GitReconcileApply
