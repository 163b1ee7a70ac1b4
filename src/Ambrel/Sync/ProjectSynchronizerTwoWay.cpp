// Two-way sync: the checks before either way, the Git way and the ends both ways share.
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Sync/ProjectSyncModel.hpp"
#include "Ambrel/Sync/ProjectSyncTexts.hpp"
#include "Ambrel/Sync/SyncOutcomeReport.hpp"
#include "Ambrel/Sync/TwoWayRun.hpp"
#include "AmbrelClient/HistorySync/Git/GitSyncRemote.hpp"
#include "AmbrelClient/HistorySync/GitProjectStore.hpp"
#include "AmbrelClient/ProjectSync/ProjectExclusionRules.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/ErrorDescription.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <cassert>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace Ambrel::Sync {

namespace fs = std::filesystem;
using AmbrelProtocol::ProjectSyncProgress;
using AmbrelProtocol::ProjectSyncRequest;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::SyncManifest;
using Foundation::UnicodeText::canonicallyEqual;
using namespace asio::experimental::awaitable_operators;

using Operation = ProjectSyncRequest::Operation;
using Code = RPCErrorInfo::Code;

namespace {

// Limits the paths named when the check after a merge fails; the comparison itself covers them
// all.
constexpr std::size_t twoWayListedDifferences = 20;

ProjectSyncRequest twoWayRequest(Operation operation, const std::string& projectID)
{
    ProjectSyncRequest request;
    request.operation = operation;
    request.projectId = projectID;
    return request;
}

// A publish or pull whose large files stand in the history by reference when `byReference`.
ProjectSyncRequest gitRequest(Operation operation, const std::string& projectID, bool byReference)
{
    ProjectSyncRequest request = twoWayRequest(operation, projectID);
    // Otherwise the field stays unset instead of being sent as false.
    if (byReference)
        request.largeFilesByReference = true;
    return request;
}

// Asks for a short digest in place of the full manifest where that is enough; answerShows accepts
// either kind of answer.
ProjectSyncRequest digestRequest(Operation operation, const std::string& projectID)
{
    ProjectSyncRequest request = twoWayRequest(operation, projectID);
    request.wantsManifestDigest = true;
    return request;
}

// Whether the Proxy's answer, a digest or (from a Proxy without digests) the manifest, shows
// exactly these files.
bool answerShows(const AmbrelProtocol::ProjectSyncResult& answer, const SyncManifest& manifest)
{
    // A digest, when present, decides alone. An answer with neither digest nor manifest counts as
    // no match, so the caller goes on to the full sync.
    if (answer.manifestDigest)
        return *answer.manifestDigest == AmbrelProtocol::digestOf(manifest);
    return answer.manifest && *answer.manifest == manifest;
}

// The paths whose state is missing on one side or differs, in ascending order.
std::vector<std::string> twoWayDifferingPaths(const SyncManifest& first, const SyncManifest& second)
{
    std::vector<std::string> paths;
    for (const auto& [path, state] : first) {
        const auto other = second.find(path);
        if (other == second.end() || other->second != state)
            paths.push_back(path);
    }
    // The first pass has already listed the shared paths that differ, so this one adds only what
    // the second side alone holds and no path appears twice. With a and c first, and a changed a
    // and b second, the passes give a, c, then b, which is why a sort follows.
    for (const auto& [path, state] : second)
        if (!first.contains(path))
            paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

// Owns the run for its whole length: the coroutines below take it by reference and are awaited
// here, so it outlives them. What they leave in it, such as the staging folder, is cleared up by
// failTwoWay or finishTwoWay.
asio::awaitable<void> ProjectSynchronizer::syncBothSides(std::string bindingID, ProjectSyncModel model)
{
    assert(main_.running_in_this_thread());
    TwoWayRun run;
    const OperationGuard operation = startLongOperation(ProjectSyncTexts::checkingChanges, model);
    run.progress = makeProgressReporter();
    run.bindingID = bindingID;
    // Cleared only once the guard is held, so a start that is refused keeps the previous sync's
    // deletions.
    lastDeletions_.clear();
    activeBindingID_.set(std::move(bindingID));
    std::exception_ptr failure;
    try {
        auto running = runTwoWay(run, model);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // failTwoWay always throws, so the line after it is reached only by a successful run.
    if (failure)
        failTwoWay(run, failure);
    finishTwoWay(run);
}

asio::awaitable<void> ProjectSynchronizer::runTwoWay(TwoWayRun& run, ProjectSyncModel model)
{
    const Binding* found = bindingWithID(run.bindingID);
    const auto pairing = upstreamProxyPairing(model);
    const auto localDevice = model.context.localDeviceId();
    const auto host = model.context.remoteHost();
    // The order matters: each pointer or optional is tested before a later term reads it. Proxy
    // and device must both be the ones the binding was made for.
    if (!found || !pairing || !canonicallyEqual(found->proxyID, pairing->macDeviceId) || !localDevice
        || !canonicallyEqual(*localDevice, found->clientID) || !host || !host->executionWorkspaceBound.value_or(false))
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::otherEnvironment);
    // A copy, because the pointer leads into the live list, which may change while the run is
    // suspended. Later writes look the binding up again through liveBinding.
    run.binding = *found;
    // A missing revision on either side is refused like a different one, as nothing then shows
    // that the binding belongs to this workspace.
    if (!run.binding.environmentRevision || !host->executionWorkspaceRevision
        || *host->executionWorkspaceRevision != *run.binding.environmentRevision)
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::workspaceChanged);
    run.root = fs::path(run.binding.localPath);
    std::error_code unseen;
    // The link itself is examined, so even a dangling one counts as rules. With the error code
    // nothing is thrown, and a path that cannot be examined counts as having none.
    const bool hasRules = fs::exists(fs::symlink_status(run.root / AmbrelClient::ProjectExclusionRules::ignoreFile, unseen));
    if (hasRules && !host->projectExclusionsSupported.value_or(false))
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::exclusionsNeedNewerProxy);
    if (run.binding.transport == "git") {
        auto merging = syncByGit(run, model);
        co_await std::move(merging);
    } else {
        auto comparing = syncByManifests(run, model);
        co_await std::move(comparing);
    }
}

// Runs in a fixed order: a quick check that may end the sync, large files, the Proxy's publish,
// the merge on this Mac, the Proxy's pull, and a proof that both sides hold the same files. The
// verified source is dropped before the first transfer and stored again only after that proof, so
// a sync that fails between them makes the next one run in full.
asio::awaitable<void> ProjectSynchronizer::syncByGit(TwoWayRun& run, ProjectSyncModel model)
{
    assert(gitStore_);
    const auto host = model.context.remoteHost();
    if (!host || !host->bidirectionalProjectSyncSupported.value_or(false))
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::twoWayNeedsNewerProxy);
    const auto pairing = upstreamProxyPairing(model);
    if (!pairing)
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::proxyDisconnected);
    // These name the remote's path and the metadata folder.
    if (!AmbrelClient::GitSyncRemote::isSafeIdentifier(pairing->id)
        || !AmbrelClient::GitSyncRemote::isSafeIdentifier(run.binding.projectID)
        || !AmbrelClient::GitSyncRemote::isSafeIdentifier(run.binding.id))
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::otherEnvironment);
    // Without a service client there is no account to reach the shared history with.
    const auto api = model.context.api();
    if (!api)
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::proxyDisconnected);
    // Even when it does not end the sync, this check leaves its findings in run.git: the local
    // scan, the skipped items and whether the Proxy still holds the verified source. The steps
    // below use them to save work.
    auto checking = endIfGitSourceUnchanged(run, model);
    if (co_await std::move(checking))
        co_return;
    // From here the histories move; only a sync verified to its end may vouch for them again.
    verifiedGitSources_.erase(run.bindingID);
    const std::string remote = AmbrelClient::GitSyncRemote::url(api->baseURL(), pairing->id, run.binding.projectID);
    // One metadata folder for each pairing and binding, so two bindings never share a history
    // folder.
    const fs::path metadata = Support::appDataDirectory("git-sync") / pairing->id / (run.binding.id + ".git");
    const auto& revision = run.binding.environmentRevision;
    // Large files cross beside the history, as transfers, when the Proxy can take them so. A
    // Proxy that held the last verified merge before its uploads still has nothing to publish:
    // the merge's own publish brings their references.
    const bool byReference = host->gitLargeFilesByReferenceSupported.value_or(false);
    if (byReference) {
        auto moving = moveLargeFilesAhead(run, metadata, model);
        co_await std::move(moving);
    }

    // A Proxy that holds the last verified merge has nothing to publish: its commit would be that merge.
    if (!run.git.proxyHoldsVerifiedSource) {
        status_.set(ProjectSyncTexts::publishingProxyChanges);
        auto publishing
            = send(gitRequest(Operation::GitPublish, run.binding.projectID, byReference), revision, model);
        co_await std::move(publishing);
    }

    status_.set(ProjectSyncTexts::merging);
    // The backups the merge makes from here on hold what it removes.
    std::function<std::set<std::string>()> listBackups = [metadata] { return SyncOutcomeReport::backupNames(metadata); };
    // Has to be listed before the merge: the report later treats only backups missing from this
    // set as made by it.
    const std::set<std::string> backupsBefore = co_await onWorker(std::move(listBackups));
    std::string token = co_await api->accessToken();
    // Receives the quick check's local scan, if there was one. The operation is built here but
    // runs on the store's strand.
    auto merging = gitStore_->synchronize(
        run.root, metadata, remote, std::move(token), true, run.progress, run.git.localScan, byReference);
    co_await Platform::onStrand(gitStore_->strand(), std::move(merging));

    progressGeneration_.set(std::nullopt);
    progress_.set(std::nullopt);
    status_.set(ProjectSyncTexts::applyingToProxy);
    // The merge leaves the items it does not sync as they are: the first comparison's walk tells them.
    auto deletions = std::make_shared<std::string>();
    std::function<std::string()> report
        = [root = run.root, metadata, backupsBefore, skipped = run.git.skipped, deletions] {
              // Compares with the list from before the merge and assigns instead of appending, so
              // a second run of the report, in the fallback below, does not double the names.
              const auto deleted = SyncOutcomeReport::deletedSince(root, metadata, backupsBefore);
              *deletions = SyncOutcomeReport::deletedNames(root, deleted);
              // The items are walked for only if the quick check has not already done so, as when
              // no verified source was known.
              return SyncOutcomeReport::text(root, deleted, skipped ? *skipped : SyncOutcomeReport::skippedItems(root));
          };
    // The merge here is done, so this folder is scanned while the Proxy applies it; the pull's
    // failure comes first.
    ProjectSyncRequest pull = gitRequest(Operation::GitPull, run.binding.projectID, byReference);
    pull.wantsManifestDigest = true;
    // A settled operation hands its failure over as a result. Without that, the && would cancel
    // the other half as soon as one threw, and the failure reported would depend on timing.
    auto pulling = Platform::settled(send(std::move(pull), revision, model));
    auto scanningLocal = Platform::settled(scanLocalGitSide(run, report));
    auto [pullAnswer, localScan] = co_await (std::move(pulling) && std::move(scanningLocal));
    // Rethrows a failed pull before the local scan's result is looked at.
    const AmbrelProtocol::ProjectSyncResult pulled = pullAnswer.take();

    status_.set(ProjectSyncTexts::verifyingBothSides);
    // The pull's digest of the Proxy's files spares asking for them while both match.
    if (pulled.manifestDigest) {
        // Taken only when there is a digest to compare with; otherwise this scan is dropped, even
        // a failed one, and made again below.
        const auto [local, told] = localScan.take();
        if (AmbrelProtocol::digestOf(local) == *pulled.manifestDigest) {
            verifiedGitSources_[run.bindingID] = local;
            lastDeletions_ = *deletions;
            endGitSync(run, told, model);
            co_return;
        }
    }
    // A mismatch is not yet a failure: both sides are read once more, this time with the Proxy's
    // full manifest, so that a remaining difference can be named by path.
    auto scanning = scanGitSides(run, std::move(report), model, false);
    const auto [local, told, answer] = co_await std::move(scanning);
    if (!answer.manifest)
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::proxyDidNotConfirm);
    const auto differing = twoWayDifferingPaths(local, *answer.manifest);
    if (!differing.empty()) {
        std::string message = ProjectSyncTexts::changedAgainDuringMerge;
        // With 25 differing paths the first 20 are named; one is enough to fail the sync.
        for (std::size_t index = 0; index < std::min(differing.size(), twoWayListedDifferences); ++index)
            message += (index == 0 ? "" : "\n") + differing[index];
        throw RPCErrorInfo(Code::Unavailable, message);
    }
    // Both sides are proven equal, so the local manifest stands for the Proxy's as well and
    // becomes what the next quick check expects.
    verifiedGitSources_[run.bindingID] = local;
    lastDeletions_ = *deletions;
    endGitSync(run, told, model);
}

// Returns true when neither side has changed since the last verified sync, having then already
// recorded and reported the end. The check does not touch the histories; it costs one scan here
// and one digest from the Proxy.
asio::awaitable<bool> ProjectSynchronizer::endIfGitSourceUnchanged(TwoWayRun& run, ProjectSyncModel model)
{
    const auto verified = verifiedGitSources_.find(run.bindingID);
    // Without a verified source nothing is scanned and run.git stays as it was, so the full sync
    // gathers everything itself.
    if (verified == verifiedGitSources_.end())
        co_return false;
    // Copied because the map may change during the scan, which could leave the iterator pointing
    // at a removed entry.
    const SyncManifest expected = verified->second;
    auto skipped = std::make_shared<std::vector<SyncOutcomeReport::Skipped>>();
    std::function<std::string()> report = [root = run.root, skipped] {
        *skipped = SyncOutcomeReport::skippedItems(root);
        // No merge has run, so there are no deletions to tell, only the skipped items.
        return SyncOutcomeReport::text(root, {}, *skipped);
    };
    auto scanning = scanGitSides(run, std::move(report), model, true);
    const auto [local, told, answer] = co_await std::move(scanning);
    run.git.skipped = std::move(*skipped);
    run.git.proxyHoldsVerifiedSource = answerShows(answer, expected);
    // The matching answer may be just a digest, but it proves the content, so the known manifest
    // can serve as the Proxy's scan.
    if (run.git.proxyHoldsVerifiedSource)
        run.git.proxyScan = expected;
    // One changed side is enough to go on. If only a local file was edited, the result is false,
    // yet the flag still spares the Proxy its publish; if only the Proxy changed, it publishes as
    // usual.
    if (local != expected || !run.git.proxyHoldsVerifiedSource) {
        run.git.localScan = local;
        co_return false;
    }
    endGitSync(run, told, model);
    co_return true;
}

// Returns the manifest of the folder together with the report's text. Both jobs get their own copy
// of what they need, as they run on workers.
asio::awaitable<std::pair<SyncManifest, std::string>> ProjectSynchronizer::scanLocalGitSide(const TwoWayRun& run,
    std::function<std::string()> report)
{
    // The walks of the scan and of the report overlap; the scan's failure comes first.
    std::function<SyncManifest()> scan = [root = run.root] { return AmbrelClient::ProjectFileStates::manifest(root); };
    auto scanning = Platform::settled(onWorker(std::move(scan)));
    auto reporting = Platform::settled(onWorker(std::move(report)));
    auto [scanned, reported] = co_await (std::move(scanning) && std::move(reporting));
    // Taken in its own statement, which fixes the order: if both jobs failed, the scan's exception
    // is the one thrown.
    SyncManifest manifest = scanned.take();
    co_return std::pair{std::move(manifest), reported.take()};
}

// The scan and the Proxy's answer overlap; the local failure comes first.
asio::awaitable<ProjectSynchronizer::GitSides> ProjectSynchronizer::scanGitSides(const TwoWayRun& run,
    std::function<std::string()> report, ProjectSyncModel model, bool digestOnly)
{
    auto scanning = Platform::settled(scanLocalGitSide(run, std::move(report)));
    const std::string& project = run.binding.projectID;
    // The digest is enough for a yes or no; the full manifest is asked for when differing paths
    // may have to be named.
    ProjectSyncRequest request
        = digestOnly ? digestRequest(Operation::Manifest, project) : twoWayRequest(Operation::Manifest, project);
    auto asking = Platform::settled(send(std::move(request), run.binding.environmentRevision, model));
    auto [scanned, answered] = co_await (std::move(scanning) && std::move(asking));
    auto [local, told] = scanned.take();
    co_return GitSides{std::move(local), std::move(told), answered.take()};
}

// The shared end of a Git sync, with or without a merge. Recording comes first, so if saving
// throws, no completion is shown.
void ProjectSynchronizer::endGitSync(const TwoWayRun& run, const std::string& told, ProjectSyncModel model)
{
    // No manifest is passed, which leaves the binding's stored baseline untouched: the Git way
    // compares through its history.
    recordSyncedSource(run, std::nullopt, model);
    selectedProjectID_.set(run.binding.projectID);
    progressGeneration_.set(std::nullopt);
    progress_.set(ProjectSyncProgress{ProjectSyncTexts::twoWayProgressComplete, 1, 1, std::nullopt});
    status_.set(ProjectSyncTexts::merged + told);
}

// Settles the sessions whose work this run brought back and, for the manifest way, stores the new
// baseline. If s1 and s2 were pending at the start, s2 is active again and s3 was marked
// meanwhile, then s1 is settled and s2 and s3 stay pending.
void ProjectSynchronizer::recordSyncedSource(const TwoWayRun& run, std::optional<SyncManifest> baseline,
    ProjectSyncModel model)
{
    // A session running again since the run began has later work to bring back: it keeps its mark.
    std::vector<std::string> synced = run.binding.pendingSessions.value_or(std::vector<std::string>{});
    std::erase_if(synced, [&model](const std::string& session) { return model.tasks.isRemoteSessionActive(session); });
    for (const std::string& session : synced)
        model.tasks.settleRemoteSession(session, ProjectSyncTexts::sessionSynced);
    // The current list is changed, not the run's copy, so edits made during the sync survive. If
    // the binding has been removed since, liveBinding throws.
    std::vector<Binding> list = bindings_.get();
    Binding& live = liveBinding(run.bindingID, list);
    if (baseline)
        live.baseline = std::move(*baseline);
    // Sessions marked while the sync ran still have Proxy work to bring back.
    std::vector<std::string> remaining = live.pendingSessions.value_or(std::vector<std::string>{});
    std::erase_if(remaining, [&synced](const std::string& session) {
        return std::any_of(synced.begin(), synced.end(),
            [&session](const std::string& done) { return canonicallyEqual(done, session); });
    });
    live.pendingSessions = std::move(remaining);
    // The reference above points into this list, so it is handed over only after the last write
    // through it.
    bindings_.set(std::move(list));
    save();
}

// Common start of the long operations. The error and status change only after the guard is taken,
// so a refused start does not disturb the texts of the one in progress. The caller must keep the
// returned guard until its work is done.
ProjectSynchronizer::OperationGuard ProjectSynchronizer::startLongOperation(std::string firstStatus,
    ProjectSyncModel model)
{
    loadIfNeeded();
    OperationGuard operation = takeOperation(ProjectSyncTexts::anotherInProgress, model);
    error_.set(std::nullopt);
    status_.set(std::move(firstStatus));
    return operation;
}

// Searches the list passed in, not the stored one. The reference is good only while that list is
// neither resized nor moved, and changes made through it count only once the caller puts the list
// back.
ProjectSynchronizer::Binding& ProjectSynchronizer::liveBinding(const std::string& bindingID,
    std::vector<Binding>& list) const
{
    const auto found = std::find_if(list.begin(), list.end(),
        [&bindingID](const Binding& candidate) { return canonicallyEqual(candidate.id, bindingID); });
    if (found == list.end())
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::bindingMissing);
    return *found;
}

void ProjectSynchronizer::finishTwoWay(const TwoWayRun& run)
{
    std::error_code removal;
    // Only the manifest way sets a staging folder; after a Git sync there is nothing to remove and
    // the error code stays clear. A folder that is already gone is no error either.
    if (run.manifest.staging)
        fs::remove_all(*run.manifest.staging, removal);
    if (removal)
        error_.set(ProjectSyncTexts::stagingCleanupFailed + removal.message());
    // A leftover folder makes the call throw although the files are in step; the status keeps the
    // sync's own completion text.
    if (removal)
        throw std::system_error(removal, ProjectSyncTexts::couldNotRemove(run.manifest.staging->filename().string()));
}

// Never returns normally. The cause is published before the clean-up, so it is on show whatever
// the removal does.
void ProjectSynchronizer::failTwoWay(const TwoWayRun& run, std::exception_ptr failure)
{
    error_.set(Platform::errorDescription(failure));
    status_.set(ProjectSyncTexts::twoWayStopped);
    std::error_code removal;
    if (run.manifest.staging)
        fs::remove_all(*run.manifest.staging, removal);
    // If the clean-up fails too, the caller gets a new exception that names the original cause
    // first and the removal's error after it, in place of the original one.
    if (removal)
        throw RPCErrorInfo(Code::InternalError,
            error_.get().value_or(status_.get()) + " " + ProjectSyncTexts::stagingCleanupFailed + removal.message());
    std::rethrow_exception(failure);
}

} // namespace Ambrel::Sync
