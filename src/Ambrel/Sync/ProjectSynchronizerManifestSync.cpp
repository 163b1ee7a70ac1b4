// Two-way sync file by file: three manifests compared, each change moved and recorded in the
// baseline before the next, and both sides proven equal at the end.
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Sync/ProjectSyncModel.hpp"
#include "Ambrel/Sync/ProjectSyncTexts.hpp"
#include "Ambrel/Sync/SyncPlan.hpp"
#include "Ambrel/Sync/TwoWayRun.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/ProjectSync/ProjectSourceFiles.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Ambrel::Sync {

namespace fs = std::filesystem;
using AmbrelProtocol::ProjectSyncRequest;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::SyncManifest;

using Operation = ProjectSyncRequest::Operation;
using Code = RPCErrorInfo::Code;
using namespace asio::experimental::awaitable_operators;
using Platform::settled;

namespace {

constexpr std::size_t manifestWayListedConflicts = 30;

SyncManifest withoutExcludedPaths(const SyncManifest& manifest, const std::set<std::string>& excluded)
{
    SyncManifest kept;
    for (const auto& [path, state] : manifest)
        if (!excluded.contains(path))
            kept.emplace(path, state);
    return kept;
}

ProjectSyncRequest manifestWayRequest(const std::string& projectID)
{
    ProjectSyncRequest request;
    request.operation = Operation::Manifest;
    request.projectId = projectID;
    return request;
}

std::string manifestWayConflicts(const std::set<std::string>& conflicts)
{
    std::string message = ProjectSyncTexts::bothSidesChanged;
    std::size_t listed = 0;
    for (const std::string& path : conflicts) {
        if (listed == manifestWayListedConflicts)
            break;
        message += (listed++ == 0 ? "" : "\n") + path;
    }
    return message;
}

std::optional<AmbrelProtocol::SyncFileState> manifestStateOf(const SyncManifest& manifest, const std::string& path)
{
    const auto found = manifest.find(path);
    if (found == manifest.end())
        return std::nullopt;
    return found->second;
}

} // namespace

asio::awaitable<SyncManifest> ProjectSynchronizer::proxyManifest(const TwoWayRun& run, ProjectSyncModel model)
{
    auto asking = send(manifestWayRequest(run.binding.projectID), run.binding.environmentRevision, model);
    AmbrelProtocol::ProjectSyncResult answer = co_await std::move(asking);
    if (!answer.manifest)
        throw RPCErrorInfo(Code::InternalError, ProjectSyncTexts::noProxyManifest);
    // The keys become paths on this Mac, also in the exclusion check's scratch repository.
    for (const auto& [path, state] : *answer.manifest)
        AmbrelProtocol::ProjectSyncRules::validate(path, false);
    co_return std::move(*answer.manifest);
}

asio::awaitable<void> ProjectSynchronizer::syncByManifests(TwoWayRun& run, ProjectSyncModel model)
{
    // The Proxy scans its side while this Mac stages its own; both only read, and their
    // failures are still reported in that order.
    // Only a file that differs from the baseline can be uploaded, so only such files are staged.
    auto staging = settled(stageSourceFiles(run.root, run.binding.baseline));
    auto asking = settled(proxyManifest(run, model));
    auto [staged, proxyAnswer] = co_await (std::move(staging) && std::move(asking));
    StagedSource stagedSource = staged.take();
    run.manifest.staging = stagedSource.folder;
    // Staging has just hashed its private copy, which nothing else writes.
    const SyncManifest local = std::move(stagedSource.manifest);
    const SyncManifest proxy = proxyAnswer.take();

    // The local scan has judged its own paths by the same rules on the same folder, so git is
    // asked only about the paths that the Proxy or the baseline alone hold.
    std::set<std::string> known;
    for (const SyncManifest* manifest : {&proxy, static_cast<const SyncManifest*>(&run.binding.baseline)})
        for (const auto& [path, state] : *manifest)
            if (!local.contains(path))
                known.insert(path);
    if (!known.empty()) {
        std::function<std::set<std::string>()> excluding
            = [paths = std::vector<std::string>(known.begin(), known.end()), root = run.root] {
                  return AmbrelClient::ProjectSourceFiles::excludedPaths(paths, root);
              };
        run.manifest.excluded = co_await onWorker(std::move(excluding));
    }
    run.manifest.local = withoutExcludedPaths(local, run.manifest.excluded);
    run.manifest.proxy = withoutExcludedPaths(proxy, run.manifest.excluded);
    const SyncManifest baseline = withoutExcludedPaths(run.binding.baseline, run.manifest.excluded);

    const auto uploads = planDirection(run.manifest.local, run.manifest.proxy, baseline);
    const auto downloads = planDirection(run.manifest.proxy, run.manifest.local, baseline);
    std::set<std::string> conflicts(uploads.conflicts.begin(), uploads.conflicts.end());
    conflicts.insert(downloads.conflicts.begin(), downloads.conflicts.end());
    if (!conflicts.empty())
        throw RPCErrorInfo(Code::Invalid, manifestWayConflicts(conflicts));

    std::vector<ManifestWayEntry> entries;
    for (const std::string& path : uploads.changes)
        entries.push_back({path, true});
    for (const std::string& path : downloads.changes)
        entries.push_back({path, false});
    for (std::size_t index = 0; index < entries.size(); ++index) {
        co_await stopIfCancelled();
        const ManifestWayEntry& entry = entries[index];
        status_.set(ProjectSyncTexts::movingFile(entry.upload, index + 1, entries.size(), entry.path));
        auto applying = applyManifestEntry(run, entry.path, entry.upload, model);
        co_await std::move(applying);
    }
    auto telling = tellManifestWayDeletions(run, entries);
    const ManifestWayDeletions deletions = co_await std::move(telling);

    // With nothing moved, both sides were found equal before anything changed: that agreed
    // state is the new baseline without asking either side again.
    if (entries.empty()) {
        recordSyncedSource(run, run.manifest.local, model);
        selectedProjectID_.set(run.binding.projectID);
        status_.set(ProjectSyncTexts::twoWayComplete(0));
        co_return;
    }

    // The final local scan and the Proxy's answer overlap too; the local failure comes first.
    std::function<SyncManifest()> scanRoot = [root = run.root] { return AmbrelClient::ProjectFileStates::manifest(root); };
    auto scanning = settled(onWorker(std::move(scanRoot)));
    auto confirming = settled(send(manifestWayRequest(run.binding.projectID), run.binding.environmentRevision, model));
    auto [scanned, confirmation] = co_await (std::move(scanning) && std::move(confirming));
    const SyncManifest after = withoutExcludedPaths(scanned.take(), run.manifest.excluded);
    const AmbrelProtocol::ProjectSyncResult confirmed = confirmation.take();
    if (!confirmed.manifest || withoutExcludedPaths(*confirmed.manifest, run.manifest.excluded) != after)
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::changedAgainDuringSync);

    recordSyncedSource(run, after, model);
    selectedProjectID_.set(run.binding.projectID);
    lastDeletions_ = deletions.names;
    status_.set(ProjectSyncTexts::twoWayComplete(entries.size()) + deletions.text);
}

asio::awaitable<ProjectSynchronizer::ManifestWayDeletions> ProjectSynchronizer::tellManifestWayDeletions(
    const TwoWayRun& run, const std::vector<ManifestWayEntry>& entries)
{
    std::vector<std::string> removed;
    for (const ManifestWayEntry& entry : entries)
        if (!entry.upload && !run.manifest.proxy.contains(entry.path))
            removed.push_back(entry.path);
    if (removed.empty())
        co_return ManifestWayDeletions{};
    // The folders go first, so that one the Proxy deleted whole is named as a folder.
    std::function<ManifestWayDeletions()> telling = [root = run.root, removed, copies = store_->backupsFolder()] {
        AmbrelClient::ProjectSyncPaths::removeEmptiedFolders(root, removed);
        std::vector<SyncOutcomeReport::Deleted> deleted;
        for (const std::string& path : removed)
            deleted.push_back({path, copies});
        return ManifestWayDeletions{
            SyncOutcomeReport::deletedNames(root, deleted), "\n" + SyncOutcomeReport::deletedText(root, deleted)};
    };
    co_return co_await onWorker(std::move(telling));
}

asio::awaitable<void> ProjectSynchronizer::applyManifestEntry(TwoWayRun& run, const std::string& path, bool upload,
    ProjectSyncModel model)
{
    const auto source = manifestStateOf(upload ? run.manifest.local : run.manifest.proxy, path);
    const auto destination = manifestStateOf(upload ? run.manifest.proxy : run.manifest.local, path);
    if (source) {
        FileTransfer transfer;
        transfer.path = path;
        transfer.desired = *source;
        transfer.expected = destination;
        transfer.bindingID = run.bindingID;
        transfer.readRoot = *run.manifest.staging;
        transfer.writeRoot = run.root;
        transfer.direction = upload ? TransferDirection::Upload : TransferDirection::Download;
        auto transferring = transferFile(std::move(transfer), model);
        co_await std::move(transferring);
    } else {
        ProjectSyncRequest removal;
        removal.operation = Operation::Remove;
        removal.projectId = run.binding.projectID;
        removal.path = path;
        removal.expected = destination;
        auto removing = askSide(upload, std::move(removal), run.binding.environmentRevision, run.root, model);
        co_await std::move(removing);
    }
    // Recorded before the next entry, so a stopped sync keeps exactly what it finished.
    std::vector<Binding> list = bindings_.get();
    Binding& live = liveBinding(run.bindingID, list);
    if (source)
        live.baseline[path] = *source;
    else
        live.baseline.erase(path);
    bindings_.set(std::move(list));
    save();
}

} // namespace Ambrel::Sync
