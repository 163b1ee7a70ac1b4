// The Git way's large files: carried as the file-by-file way's transfers before the merge,
// so that the shared history holds only their references.
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Sync/ProjectSyncModel.hpp"
#include "Ambrel/Sync/ProjectSyncTexts.hpp"
#include "Ambrel/Sync/TwoWayRun.hpp"
#include "AmbrelClient/HistorySync/Git/GitLargeFiles.hpp"
#include "AmbrelClient/HistorySync/GitProjectStore.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Ambrel::Sync {

namespace fs = std::filesystem;
using AmbrelProtocol::SyncFileState;
using AmbrelProtocol::SyncManifest;
using namespace asio::experimental::awaitable_operators;
using Platform::settled;

namespace {

std::optional<SyncFileState> stateIn(const SyncManifest& manifest, const std::string& path)
{
    const auto found = manifest.find(path);
    return found == manifest.end() ? std::nullopt : std::optional<SyncFileState>(found->second);
}

// Whether the last merge's tree holds the file in that state, by its reference or, from before
// references, whole; absent both there and here counts as held.
bool headHolds(const AmbrelClient::GitHistoryRecords::Tree& head, const SyncManifest& headContents,
    const std::string& path, const std::optional<SyncFileState>& state)
{
    const auto found = head.find(path);
    if (!state)
        return found == head.end();
    if (found == head.end() || (found->second.mode == "100755") != state->executable)
        return false;
    return found->second.oid == AmbrelClient::GitLargeFiles::referenceBlobId(*state) || stateIn(headContents, path) == state;
}

asio::awaitable<SyncManifest> knownManifest(SyncManifest manifest)
{
    co_return manifest;
}

bool isLarge(const std::optional<SyncFileState>& state)
{
    return state && AmbrelClient::GitLargeFiles::isByReference(*state);
}

// The paths of large files on either side that differ between the two.
std::set<std::string> differingLargeFiles(const SyncManifest& local, const SyncManifest& proxy)
{
    std::set<std::string> paths;
    for (const SyncManifest* side : {&local, &proxy})
        for (const auto& [path, state] : *side)
            if (AmbrelClient::GitLargeFiles::isByReference(state) && stateIn(local, path) != stateIn(proxy, path))
                paths.insert(path);
    return paths;
}

} // namespace

std::vector<ProjectSynchronizer::LargeFileMove> ProjectSynchronizer::largeFileMoves(const SyncManifest& local,
    const SyncManifest& proxy, const AmbrelClient::GitHistoryRecords::Tree& head, const SyncManifest& headContents)
{
    const std::set<std::string> paths = differingLargeFiles(local, proxy);
    std::vector<LargeFileMove> uploads;
    std::vector<LargeFileMove> downloads;
    for (const std::string& path : paths) {
        const auto here = stateIn(local, path);
        const auto there = stateIn(proxy, path);
        if (here == there)
            continue;
        // One side changed since the last merge: its file goes to the other. Both changed is the
        // merge's to find, and a removal the merge's to apply.
        if (isLarge(there) && headHolds(head, headContents, path, here))
            downloads.push_back(LargeFileMove{path, false, *there, here});
        else if (isLarge(here) && headHolds(head, headContents, path, there))
            uploads.push_back(LargeFileMove{path, true, *here, there});
    }
    uploads.insert(uploads.end(), downloads.begin(), downloads.end());
    return uploads;
}

asio::awaitable<SyncManifest> ProjectSynchronizer::headContentsOfLargeFiles(const TwoWayRun& run,
    const fs::path& metadata, const SyncManifest& proxy, const AmbrelClient::GitHistoryRecords::Tree& head)
{
    SyncManifest contents;
    for (const std::string& path : differingLargeFiles(*run.git.localScan, proxy)) {
        const auto found = head.find(path);
        if (found == head.end())
            continue;
        // A reference is known by its id alone; only a blob from before references is read.
        const bool executable = found->second.mode == "100755";
        const auto byReference = [&](const SyncManifest& side) {
            const auto state = stateIn(side, path);
            return state && found->second.oid == AmbrelClient::GitLargeFiles::referenceBlobId(*state);
        };
        if (byReference(*run.git.localScan) || byReference(proxy))
            continue;
        auto reading = Platform::onStrand(
            gitStore_->strand(), gitStore_->blobState(run.root, metadata, found->second.oid, executable));
        if (const std::optional<SyncFileState> state = co_await std::move(reading))
            contents.emplace(path, *state);
    }
    co_return contents;
}

asio::awaitable<void> ProjectSynchronizer::moveLargeFilesAhead(TwoWayRun& run, const fs::path& metadata,
    ProjectSyncModel model)
{
    if (!run.git.localScan) {
        std::function<SyncManifest()> scan = [root = run.root] { return AmbrelClient::ProjectFileStates::manifest(root); };
        run.git.localScan = co_await onWorker(std::move(scan));
    }
    // A Proxy that still holds the last verified merge need not be asked for its files.
    auto asking = settled(run.git.proxyScan ? knownManifest(*run.git.proxyScan) : proxyManifest(run, model));
    auto listing = settled(Platform::onStrand(gitStore_->strand(), gitStore_->headFiles(run.root, metadata)));
    auto [proxyAnswer, headAnswer] = co_await (std::move(asking) && std::move(listing));
    const SyncManifest proxy = proxyAnswer.take();
    const AmbrelClient::GitHistoryRecords::Tree head = headAnswer.take();
    auto reading = headContentsOfLargeFiles(run, metadata, proxy, head);
    const SyncManifest headContents = co_await std::move(reading);
    const std::vector<LargeFileMove> moves = largeFileMoves(*run.git.localScan, proxy, head, headContents);
    // Two at a time, so that one file's round trips and checks overlap the other's bytes.
    auto moving = twoAtATime(moves.size(), [&](std::size_t index) -> asio::awaitable<void> {
        const LargeFileMove& move = moves[index];
        status_.set(ProjectSyncTexts::movingFile(move.upload, index + 1, moves.size(), move.path));
        FileTransfer transfer;
        transfer.path = move.path;
        transfer.desired = move.desired;
        transfer.expected = move.expected;
        transfer.bindingID = run.bindingID;
        transfer.readRoot = run.root;
        transfer.writeRoot = run.root;
        transfer.direction = move.upload ? TransferDirection::Upload : TransferDirection::Download;
        auto transferring = transferFile(std::move(transfer), model);
        co_await std::move(transferring);
    });
    co_await std::move(moving);
    // The publish stages what the folder holds now.
    if (std::any_of(moves.begin(), moves.end(), [](const LargeFileMove& move) { return !move.upload; }))
        run.git.localScan.reset();
}

} // namespace Ambrel::Sync
