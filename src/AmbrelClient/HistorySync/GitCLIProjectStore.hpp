#pragma once

#include "AmbrelClient/HistorySync/Git/GitHistoryRecords.hpp"
#include "AmbrelClient/HistorySync/Git/GitKnownBlobs.hpp"
#include "AmbrelClient/HistorySync/Git/GitRunner.hpp"
#include "AmbrelClient/HistorySync/GitProjectStore.hpp"
#include "AmbrelClient/HistorySync/GitReconcile.hpp"
#include "AmbrelClient/HistorySync/GitReconcileStaging.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncStore.hpp"
#include "AmbrelProtocol/SyncFileState.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace AmbrelClient {

// The git history sync over the git program: a private bare metadata repository outside each
// project folder, bound to the folder as its work tree for one command at a time, and a remote
// reached over HTTPS (or HTTP on this machine) with the device's bearer token. Its operations
// run on `strand()`, one step at a time; each git run is a task of its own off the strand, which
// stays free until git has ended.
class GitCLIProjectStore final : public GitProjectStore {
public:
    // The git runs use the limits; the Git mark is taken on `syncStore`, which must outlive
    // the store.
    GitCLIProjectStore(asio::any_io_executor executor, ProjectSyncStore& syncStore, GitRunLimits limits = {});

    const Platform::Strand& strand() const override { return strand_; }

    // Checks the remote, the token and the metadata folder before anything is written, then
    // holds the project's Git mark while the metadata repository is made ready, the remote's
    // "main" is fetched and merged three ways into the history and the working files (staged,
    // planned, applied behind a recovery backup, or rolled back with the report "Sync stopped.
    // …"), and with `publish` the source is committed and pushed. Answers HEAD's commit id afterwards. Throws RPCErrorInfo (invalid, "Invalid Git server or
    // device credential.") for a remote that is not https, or http to a host other than
    // "localhost" or "127.0.0.1", or that carries a user, password or query, and for an empty
    // token or one holding a line break or NUL; (invalid, "Git metadata must be outside the
    // project and cannot use symbolic links.") for a metadata folder reached through a symbolic
    // link or lying in the project folder once both are resolved; the gate's refusal; and the
    // errors of the steps, the mark released in every case.
    asio::awaitable<std::string> synchronize(std::filesystem::path root, std::filesystem::path metadata,
        std::string remote, std::string token, bool publish, Progress progress,
        std::optional<AmbrelProtocol::SyncManifest> scanned, bool largeFilesByReference = false) override;

    // HEAD's files, as GitTreeListing::read checks them; empty without a HEAD.
    asio::awaitable<GitHistoryRecords::Tree> headFiles(std::filesystem::path root,
        std::filesystem::path metadata) override;
    asio::awaitable<std::optional<AmbrelProtocol::SyncFileState>> blobState(std::filesystem::path root,
        std::filesystem::path metadata, std::string oid, bool executable) override;

    // The files of the commit's tree as GitTreeListing::read checks them, listed with the
    // repository options `arguments` in front, in `root`. Throws its errors and the runner's.
    asio::awaitable<GitHistoryRecords::Tree> listTree(std::string commit, std::vector<std::string> arguments,
        std::filesystem::path root);

    // Writes each file of the manifest into the repository as a blob, unless its content is a
    // blob the repository holds already; checks, once any file was read, that the folder still
    // holds exactly the manifest afterwards; and carries over HEAD's files that the rules
    // of `ruleRoot` (the root when absent) exclude. Returns the private source index: records
    // of mode, a space, object id, a tab and path, each ended by a NUL, in index order. Reports
    // "Preparing Git objects" with the files hashed of all after each batch, then "Verifying
    // source files before transfer…". Throws RPCErrorInfo (unavailable, "Source files changed
    // while preparing sync. Finish saving files, then retry. No task was sent.") when the
    // folder changed; (internal, "Could not stage source files.") or (internal, "Could not
    // stage source file: " and the path) for an answer of git that does not fit; the errors of
    // path resolution, of the scan and of the runner; std::system_error (ECANCELED) when the
    // calling task was cancelled before a batch.
    asio::awaitable<std::string> buildSourceIndex(std::filesystem::path root, std::vector<std::string> gitArguments,
        AmbrelProtocol::SyncManifest manifest, std::optional<std::filesystem::path> ruleRoot, Progress progress);

    // Tests only: called between the steps of each reconcile, on the strand.
    void observeReconcile(GitReconcileObserver observer) { reconcileObserver_ = std::move(observer); }

private:
    // One synchronisation's inputs, checked and resolved.
    struct Synchronization {
        const std::filesystem::path& root;
        const std::filesystem::path& metadata;
        const std::string& remote;
        const std::string& token;
        bool publish;
        const Progress& progress;
        const std::optional<AmbrelProtocol::SyncManifest>& scanned;
        bool largeFilesByReference;
    };

    asio::awaitable<std::string> runSynchronization(const Synchronization& sync);
    asio::awaitable<void> probeAndReconcile(const Synchronization& sync, const std::vector<std::string>& options,
        const GitCommand& headCheck);
    asio::awaitable<bool> fetchRemoteMain(const Synchronization& sync, const std::vector<std::string>& options,
        bool mayFail);
    // What a reconcile's stagings share: HEAD's listing, and the last manifest staged with its
    // records.
    struct StagedOnHead {
        std::optional<std::string> headTree;
        std::optional<AmbrelProtocol::SyncManifest> manifest;
        std::vector<std::string> records;
    };
    GitReconcileContext reconcileContext(const Synchronization& sync, const std::vector<std::string>& options);
    asio::awaitable<bool> fetchAndReconcile(const Synchronization& sync, const std::vector<std::string>& options,
        std::optional<std::string>& merged);
    // Fetches, then reads what the fetch brought into `state`; whether the fetch succeeded.
    asio::awaitable<bool> fetchIncoming(const Synchronization& sync, const std::vector<std::string>& options,
        const GitReconcileContext& context, std::optional<GitReconcileState>& state);
    asio::awaitable<void> reconcile(const GitReconcileContext& context);
    // Plans and applies the staged reconcile.
    asio::awaitable<void> merge(const GitReconcileContext& context, GitReconcileState& state);
    void rememberWrittenBlobs(const GitReconcileState& state, const std::string& repository);
    asio::awaitable<GitHistoryRecords::Result> pushToMain(const Synchronization& sync,
        const std::vector<std::string>& options, const std::string& source, bool mayFail);
    asio::awaitable<std::optional<std::string>> publishAtOnce(const Synchronization& sync,
        const std::vector<std::string>& options);
    // Stages the working files, scanned anew unless `scanned` holds them, on HEAD when `head`
    // names its commit; answers the staged records, which the index then holds exactly.
    asio::awaitable<std::string> stageWorkingSource(const Synchronization& sync, const std::vector<std::string>& options,
        const std::optional<AmbrelProtocol::SyncManifest>& scanned, const std::optional<std::string>& head);
    asio::awaitable<std::string> publishSource(const Synchronization& sync, const std::vector<std::string>& options,
        bool hasHead);
    asio::awaitable<bool> isLocalHead(const GitCommand& headCheck, const GitHistoryRecords::Result& probe);
    // A commit of the index, and the parent it was made on when it is new on HEAD; a first
    // commit has neither parent nor HEAD.
    struct StagedCommit {
        std::string commit;
        std::optional<std::string> parent;
    };
    struct HeadIds {
        std::string commit;
        std::string tree;
    };
    // HEAD's commit and tree in one run; none when git cannot name both.
    asio::awaitable<std::optional<HeadIds>> headIds(const std::filesystem::path& root,
        const std::vector<std::string>& options);
    // Commits the index on `head`; without it, the first commit.
    asio::awaitable<StagedCommit> commitStagedSource(const std::filesystem::path& root,
        const std::vector<std::string>& options, const std::optional<HeadIds>& head);
    asio::awaitable<void> moveHead(const std::filesystem::path& root, const std::vector<std::string>& options,
        const StagedCommit& staged);
    asio::awaitable<std::string> headCommit(const std::filesystem::path& root, const std::vector<std::string>& options);
    asio::awaitable<std::string> stageOnHead(const Synchronization& sync, const std::vector<std::string>& options,
        const AmbrelProtocol::SyncManifest& manifest, const std::optional<std::filesystem::path>& ruleRoot,
        std::shared_ptr<StagedOnHead> staged);
    // HEAD's listing; when `knownHead` names HEAD's commit and this store made it, without a git.
    asio::awaitable<std::string> headListing(const std::filesystem::path& root,
        const std::vector<std::string>& gitArguments, const std::optional<std::string>& knownHead = std::nullopt);
    // The commit's tree holds exactly the staged records.
    void rememberHeadListing(const std::vector<std::string>& gitArguments, const std::string& commit,
        std::string_view records);
    // `headTree` is HEAD's listing, as headListing answers it. With `byReference` each large
    // file is staged as its reference.
    asio::awaitable<std::string> stageSourceIndex(const std::filesystem::path& root,
        const std::vector<std::string>& gitArguments, const AmbrelProtocol::SyncManifest& manifest,
        const std::optional<std::filesystem::path>& ruleRoot, const Progress& progress, const std::string& headTree,
        bool byReference = false);
    // The records of the manifest's files, hashed unless their blobs are known, unordered.
    asio::awaitable<std::vector<std::string>> manifestRecords(const std::filesystem::path& root,
        const std::vector<std::string>& gitArguments, const AmbrelProtocol::SyncManifest& manifest,
        const Progress& progress, std::string_view headTree, bool byReference);
    // The records with HEAD's files that the rules of `ruleRoot` carry, in index order.
    std::string withCarriedRecords(std::vector<std::string> records, std::string_view headTree,
        const AmbrelProtocol::SyncManifest& manifest, const std::filesystem::path& ruleRoot) const;
    // The reference blob of each large file of the manifest into its place of `objectIds`
    // (the manifest's order), written unless HEAD's tree holds it.
    asio::awaitable<void> referenceBlobs(const std::filesystem::path& root,
        const std::vector<std::string>& gitArguments, const AmbrelProtocol::SyncManifest& manifest,
        const std::unordered_set<std::string_view>& headBlobs, std::vector<std::string>& objectIds);
    // The remembered blob of each file of the manifest without one in `objectIds` whose blob
    // the repository still holds.
    asio::awaitable<void> presentKnownBlobs(const std::filesystem::path& root,
        const std::vector<std::string>& gitArguments, const AmbrelProtocol::SyncManifest& manifest,
        const std::unordered_set<std::string_view>& headBlobs, std::vector<std::string>& objectIds);
    asio::awaitable<std::vector<std::string>> hashBatch(const std::filesystem::path& root,
        const std::vector<std::string>& gitArguments, const std::vector<std::string>& paths);
    std::vector<std::string> carriedHeadRecords(std::string_view headTree, const AmbrelProtocol::SyncManifest& manifest,
        const std::filesystem::path& ruleRoot) const;
    asio::awaitable<void> setGitMark(const std::filesystem::path& root, bool taken);
    asio::awaitable<GitHistoryRecords::Result> runGit(const GitCommand& command);

    Platform::Strand strand_;
    ProjectSyncStore& syncStore_;
    GitRunner runner_;
    GitRunLimits limits_;
    GitReconcileObserver reconcileObserver_;
    GitKnownBlobs knownBlobs_;
    // By repository, the last commit this store made and its tree as "ls-tree -r -z" lists it.
    std::map<std::string, std::pair<std::string, std::string>> headListings_;
    // The trees listed last, by repository and commit id, the oldest first.
    std::deque<std::pair<std::string, GitHistoryRecords::Tree>> listedTrees_;
    // By repository, the paths of the last index found sound, each followed by a NUL.
    std::map<std::string, std::string> checkedIndexPaths_;
};

} // namespace AmbrelClient
