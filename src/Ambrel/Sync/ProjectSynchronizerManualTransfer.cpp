/*
 * Copies a chosen file or folder between this Mac and the Proxy, upwards, downwards or both ways,
 * and leaves alone what the source side lacks. The entry point checks the request, takes the
 * operation guard and turns a failure into status and error text. The work below it compares one
 * manifest from each side, settles the list of paths and passes the differing files to
 * transferFile one by one. Each finished file goes into the binding's baseline at once, so a
 * transfer that stops halfway still remembers what it moved. The work uses a copy of the binding,
 * because the live list may change at each suspension.
 */
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Sync/ProjectSyncModel.hpp"
#include "Ambrel/Sync/ProjectSyncTexts.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncBackups.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/ErrorDescription.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <exception>
#include <set>
#include <utility>

namespace Ambrel::Sync {

namespace fs = std::filesystem;
using AmbrelProtocol::ProjectSyncProgress;
using AmbrelProtocol::ProjectSyncRequest;
using AmbrelProtocol::ProjectSyncResult;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::SyncFileState;
using AmbrelProtocol::SyncManifest;
using Foundation::UnicodeText::canonicallyEqual;
using Direction = ProjectSynchronizer::ManualTransferDirection;
using Code = RPCErrorInfo::Code;

namespace {

// Conflicts named in the refusal; the others are left out.
constexpr std::size_t namedManualConflicts = 12;

// Absence comes back as nullopt, so two results can be compared directly: a missing file differs
// from a present one.
std::optional<SyncFileState> manualEntry(const SyncManifest& manifest, const std::string& path)
{
    const auto found = manifest.find(path);
    if (found == manifest.end())
        return std::nullopt;
    return found->second;
}

// The paths a transfer walks through, in byte order; in Sync direction it refuses, before
// anything is copied, when both sides hold different versions of a file.
std::vector<std::string> manualPaths(const SyncManifest& local, const SyncManifest& remote, Direction direction)
{
    std::set<std::string> paths;
    // A side that only receives adds no paths: an upload never visits a file that the Proxy alone
    // holds.
    if (direction != Direction::Download)
        for (const auto& entry : local)
            paths.insert(entry.first);
    if (direction != Direction::Upload)
        for (const auto& entry : remote)
            paths.insert(entry.first);
    // One-way transfers skip this check, because the direction already says whose version wins.
    if (direction == Direction::Sync) {
        std::string refusal = ProjectSyncTexts::manualConflicts;
        std::size_t conflicts = 0;
        for (const std::string& path : paths) {
            const auto ours = manualEntry(local, path);
            const auto theirs = manualEntry(remote, path);
            if (!ours || !theirs || *ours == *theirs)
                continue;
            // Counting goes on past the limit, but naming stops: with 15 conflicts the message
            // lists the first 12 in byte order.
            if (conflicts < namedManualConflicts)
                refusal += (conflicts == 0 ? "" : "\n") + path;
            ++conflicts;
        }
        if (conflicts > 0)
            throw RPCErrorInfo(Code::Invalid, refusal);
    }
    // Reached, for example, by an upload of a selection that this Mac does not hold, even if the
    // Proxy does.
    if (paths.empty())
        throw RPCErrorInfo(Code::NotFound, ProjectSyncTexts::nothingTransferable);
    return {paths.begin(), paths.end()};
}

} // namespace

asio::awaitable<void> ProjectSynchronizer::transferManually(std::string bindingID, std::string path, bool isFolder,
    ManualTransferDirection direction, ProjectSyncModel model)
{
    assert(main_.running_in_this_thread());
    loadIfNeeded();
    const auto host = model.context.remoteHost();
    // A busy synchronizer gives no index, so it is refused with the same message as a binding that
    // is not current.
    const auto index
        = busy_.get() || model.tasks.isRemoteSyncBusy() ? std::nullopt : currentBindingIndex(bindingID, model);
    if (!index || !host->manualProjectSyncSupported.value_or(false))
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::manualTransferUnavailable);
    // An empty path stands for the whole project folder, so it is valid only for a folder and
    // skips the path rules below.
    if (path.empty() && !isFolder)
        throw RPCErrorInfo(Code::Invalid, ProjectSyncTexts::selectFileOrFolder);
    if (!path.empty())
        AmbrelProtocol::ProjectSyncRules::validate(path, true);

    // Copied out at once, since the index fits the list only until the list changes.
    Binding start = bindings_.get()[*index];
    // Taken before the error and status are written, and held until this coroutine ends, so the
    // failure texts below are still set under it.
    const OperationGuard operation = takeOperation(ProjectSyncTexts::manualTransferUnavailable, model);
    error_.set(std::nullopt);
    activeBindingID_.set(bindingID);
    status_.set(ProjectSyncTexts::comparingSelection);
    std::exception_ptr failure;
    try {
        auto transferring = transferSelection(std::move(start), std::move(path), isFolder, direction, model);
        co_await std::move(transferring);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A cancellation gets its own wording; the caller still receives the original exception in
        // both cases.
        error_.set(Platform::isCancellation(failure) ? ProjectSyncTexts::manualTransferCancelled
                                                     : Platform::errorDescription(failure));
        status_.set(ProjectSyncTexts::transferStopped);
        std::rethrow_exception(failure);
    }
}

asio::awaitable<void> ProjectSynchronizer::transferSelection(Binding start, std::string path, bool isFolder,
    ManualTransferDirection direction, ProjectSyncModel model)
{
    const fs::path localRoot(start.localPath);
    ProjectSyncRequest comparison;
    comparison.operation = isFolder ? ProjectSyncRequest::Operation::ScopedManifest : ProjectSyncRequest::Operation::Inspect;
    comparison.projectId = start.projectID;
    comparison.path = path;
    comparison.manual = true;
    // This Mac is asked first and awaited, so a local failure ends the transfer before the Proxy
    // gets a request.
    auto askingHere = askLocalStore(comparison, localRoot);
    const ProjectSyncResult here = co_await std::move(askingHere);
    auto askingProxy = send(comparison, start.environmentRevision, model);
    const ProjectSyncResult there = co_await std::move(askingProxy);
    // A missing manifest counts as an empty one, meaning that this side holds nothing of the
    // selection.
    const SyncManifest local = here.manifest.value_or(SyncManifest{});
    const SyncManifest remote = there.manifest.value_or(SyncManifest{});
    const std::vector<std::string> paths = manualPaths(local, remote, direction);

    const auto total = static_cast<std::int64_t>(paths.size());
    // The number counts every path visited, the other counter only real copies: of 5 paths with 2
    // already equal, the last is file 5 of 5 and the final text reports 3.
    std::int64_t number = 0;
    std::int64_t transferred = 0;
    for (const std::string& file : paths) {
        ++number;
        co_await stopIfCancelled();
        // The model is read again for every path: the Proxy may have gone or changed meanwhile.
        const auto pairing = upstreamProxyPairing(model);
        const auto host = model.context.remoteHost();
        // The comparison holds only for the device and workspace revision it was made with;
        // copying on after a change would apply it to other files.
        if (!pairing || !canonicallyEqual(pairing->macDeviceId, start.proxyID) || !host
            || !host->executionWorkspaceRevision || *host->executionWorkspaceRevision != start.environmentRevision)
            throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::manualProxyChanged);
        // In Sync direction a path held here goes up and the rest come down. Differing pairs were
        // refused earlier, so with a on both sides, b only here and c only there, a is skipped
        // below, b uploaded and c downloaded.
        const bool upload = direction == Direction::Upload || (direction == Direction::Sync && local.contains(file));
        const auto source = manualEntry(upload ? local : remote, file);
        const auto destination = manualEntry(upload ? remote : local, file);
        if (!source || destination == source)
            continue;
        status_.set(ProjectSyncTexts::manualMoving(upload, number, total, file));
        // Counts the paths already dealt with, so the first one shows 0 of the total.
        progress_.set(ProjectSyncProgress{status_.get(), number - 1, total, std::nullopt});
        // The destination's compared state travels along as the expected one. Both roots are the
        // project folder, as nothing is staged here.
        FileTransfer transfer{file, *source, destination, start.id, localRoot, localRoot,
            upload ? TransferDirection::Upload : TransferDirection::Download, true};
        auto copying = transferFile(std::move(transfer), model);
        co_await std::move(copying);
        ++transferred;
        recordManualFile(start, file, *source);
    }
    // Notices a cancellation that came during the last file, before success is reported.
    co_await stopIfCancelled();
    // Each side keeps its copies below its own user's data folder; this Mac's stands for both.
    status_.set(ProjectSyncTexts::manualSyncComplete(transferred,
        Platform::AppDirectories::homeRelativePath(AmbrelClient::ProjectSyncBackups::defaultFolder().string())));
    progress_.set(ProjectSyncProgress{ProjectSyncTexts::manualProgressComplete, total, total, std::nullopt});
}

void ProjectSynchronizer::recordManualFile(const Binding& start, const std::string& path, const SyncFileState& state)
{
    // A Git binding's baseline belongs to its history sync.
    if (start.transport == "git")
        return;
    // Read afresh after the transfer, so other changes made to the list meanwhile are kept. A
    // binding removed in the meantime is simply not recorded.
    std::vector<Binding> list = bindings_.get();
    const auto position = std::find_if(list.begin(), list.end(),
        [&start](const Binding& candidate) { return canonicallyEqual(candidate.id, start.id); });
    if (position == list.end())
        return;
    // Both sides now hold this state, so the next manifest comparison sees no change for the path.
    position->baseline[path] = state;
    bindings_.set(std::move(list));
    // A failed write keeps the entry in memory: the file has been copied.
    save();
}

} // namespace Ambrel::Sync
