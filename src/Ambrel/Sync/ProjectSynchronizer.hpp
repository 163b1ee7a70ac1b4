#pragma once

#include "Ambrel/Support/Observed.hpp"
#include "Ambrel/Sync/Bindings/ProjectSyncBinding.hpp"
#include "Ambrel/Sync/ProjectSyncModel.hpp"
#include "AmbrelClient/HistorySync/Git/GitHistoryRecords.hpp"
#include "AmbrelClient/ProjectSync/ProjectSourceFiles.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncStore.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelProtocol/ProjectSyncProgress.hpp"
#include "AmbrelProtocol/ProjectSyncRequest.hpp"
#include "AmbrelProtocol/ProjectSyncResult.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "AmbrelProtocol/SyncFileState.hpp"
#include "Foundation/Bytes.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace AmbrelClient {
class GitProjectStore;
}

namespace Ambrel::Sync {


// Which side reads and which writes in a file transfer.
enum class TransferDirection {
    // Read on this Mac, written on the Proxy.
    Upload,
    // Read on the Proxy, written on this Mac.
    Download,
};

// A private copy of a project's source files, proven equal to the folder it was taken from.
struct StagedSource {
    std::filesystem::path folder;
    // The folder's manifest as it was staged, which every copied file has in the copy.
    AmbrelProtocol::SyncManifest manifest;
};

// One file to move between this Mac's project sync store and the Proxy's.
struct FileTransfer {
    // The file's path relative to the project root.
    std::string path;
    // The source file's state: what is read and what must arrive.
    AmbrelProtocol::SyncFileState desired;
    // What the destination must still hold; none when it has no such file.
    std::optional<AmbrelProtocol::SyncFileState> expected;
    // The binding whose project and workspace revision the requests carry.
    std::string bindingID;
    // The local folders this Mac reads from on upload and writes into on download.
    std::filesystem::path readRoot;
    std::filesystem::path writeRoot;
    TransferDirection direction = TransferDirection::Upload;
    // Manual transfers follow the manual rules and report the bytes moved as they go.
    bool manual = false;
    // Where the file is written, when not at `path`.
    std::optional<std::string> writePath{};
    // What a download says of a file that did not come whole, also of a chunk that is empty or
    // too long; the sync's own words when none.
    std::optional<std::string> incomplete{};
};

// The Client's engine that keeps local project folders in step with projects on the paired
// Proxy: the bindings of "bindings.json", one operation's busy, status and progress, and the
// pieces every operation shares. Lives on the main strand: every member is called there unless
// its comment says otherwise. Made with make_shared, since progress reports hold it weakly. The
// texts these comments name by identifier are those of ProjectSyncTexts.
class ProjectSynchronizer : public std::enable_shared_from_this<ProjectSynchronizer> {
public:
    using Binding = Bindings::ProjectSyncBinding;
    using ProgressReporter = AmbrelClient::ProjectSourceFiles::Progress;

    // Folder scans and copies run on `worker`, off the main strand; this Mac's side of every
    // operation goes to `store`. `defaultTransport` is what registration writes into new
    // bindings; the bindings live in `stateFile`, which is not read here. Bindings with the
    // "git" transport sync through `gitStore`.
    ProjectSynchronizer(Platform::Strand main, asio::any_io_executor worker,
        std::shared_ptr<AmbrelClient::ProjectSyncStore> store, std::string defaultTransport,
        std::filesystem::path stateFile, std::shared_ptr<AmbrelClient::GitProjectStore> gitStore = nullptr);
    ProjectSynchronizer(const ProjectSynchronizer&) = delete;
    ProjectSynchronizer& operator=(const ProjectSynchronizer&) = delete;

    using ObservedBindings = Support::Observed<std::vector<Binding>, Support::ObservedChange::Always>;
    using ObservedProgress
        = Support::Observed<std::optional<AmbrelProtocol::ProjectSyncProgress>, Support::ObservedChange::Always>;
    using ObservedText = Support::Observed<std::optional<std::string>>;

    // Observed state, which only the synchronizer sets; `busy` only through an operation's
    // guard. `bindings` and `progress` tell observers of every assignment.
    const ObservedBindings& bindings() const { return bindings_; }
    const Support::Observed<bool>& busy() const { return busy_; }
    const Support::Observed<std::string>& status() const { return status_; }
    const ObservedProgress& progress() const { return progress_; }
    // The generation whose progress reports are still applied.
    const ObservedText& progressGeneration() const { return progressGeneration_; }
    const ObservedText& error() const { return error_; }
    const ObservedText& selectedProjectID() const { return selectedProjectID_; }
    const ObservedText& activeBindingID() const { return activeBindingID_; }
    // Whether the bindings file has been read.
    const Support::Observed<bool>& loaded() const { return loaded_; }

    const std::string& defaultTransport() const { return defaultTransport_; }
    // What the last two-way sync removed on this Mac because Proxy deleted it, as a list of
    // names (see SyncOutcomeReport); empty when it removed nothing or did not end well.
    const std::string& deletionsOfLastSync() const { return lastDeletions_; }
    const std::filesystem::path& stateFile() const { return stateFile_; }
    const Platform::Strand& mainStrand() const { return main_; }

    // Reads the bindings file once: a missing file leaves the list as it is. Throws the read or
    // decoding error, after which nothing has changed and the next call reads again.
    void loadIfNeeded();
    // Writes every binding to the bindings file, private and atomically; nothing when this
    // synchronizer last wrote these very bindings. Throws the encoding error, or a
    // Platform::UserFacingError that says why the change was not saved; changes no field.
    void save() const;

    // The first binding of the Proxy project made by this device for the Proxy it uses now:
    // the upstream Proxy's pairing with this device, whose Mac reports the Proxy role, whatever
    // its status. None when nothing matches.
    std::optional<Binding> binding(const std::string& projectID, ProjectSyncModel model) const;

    // Marks or unmarks a remote session pending in the binding of the Proxy project. Writes only
    // a change; a project without a binding changes nothing. A failed write puts the previous
    // marks back and throws. Does not load the file.
    void setPendingSession(const std::string& sessionID, bool pending, const std::string& projectID,
        ProjectSyncModel model);

    // Starts a new progress generation and returns its reporter, which any thread may call: a
    // report reaches `progress` and `status` on the main strand only while the synchronizer
    // lives, is busy and still holds this generation.
    ProgressReporter makeProgressReporter();

    // The common end of a long operation, on success and on failure: later progress reports
    // are dropped, `busy` clears, and the model plans its pull-back of remote work. An
    // operation's OperationGuard calls it.
    void endOperation(SyncedRemoteTasks& tasks);

    // Sends one project sync request to the Proxy as this Mac's interface, with `revision` in
    // place of the request's own workspace revision, and waits 900 s for Git publishing and
    // pulling and 90 s for anything else. Throws the encoding error; callProxyAsMacUI's refusal
    // unless this Client works through a connected Proxy; the gateway's errors; the Proxy's
    // error with its code and message; and the decoding error of the result, a missing one
    // included.
    static asio::awaitable<AmbrelProtocol::ProjectSyncResult> send(AmbrelProtocol::ProjectSyncRequest request,
        std::optional<std::string> revision, ProjectSyncModel model);

    // Copies the folder's source files into a new private folder "ambrel-project-<UUID>" in the
    // temporary folder and returns its canonical path and its manifest once the folder before,
    // its copy and the folder after all have the same manifest. With `unchanged`, a file that
    // has the same state there is not copied: only a file that differs from it can be uploaded.
    // Throws the manifest's error; the file system's error when the folder cannot be made; the
    // copy's error or RPCErrorInfo (invalid, stagingChanged), the folder removed first;
    // RPCErrorInfo (internal, stagingCleanupFailed and the reason) instead when that removal fails.
    asio::awaitable<StagedSource> stageSourceFiles(std::filesystem::path root,
        std::optional<AmbrelProtocol::SyncManifest> unchanged = std::nullopt);

    // Moves one file as a staged write: opened on the writing side, read in chunks and appended
    // one at a time (a Proxy that streams sends or takes them as frames without an answer for
    // each), then committed. A manual transfer reports the bytes moved in `progress`, at most
    // once a percent of the file. Throws RPCErrorInfo (unavailable, bindingMissing) before
    // sending anything when the binding is gone or has no workspace revision; the opening's
    // error, or RPCErrorInfo (internal, uploadNotStaged or for a download downloadNotStaged);
    // after opening, a failure of a read, an append or the commit, a cancellation of the calling
    // operation (a streamed download's file still comes whole first), chunkOfRead's refusal for
    // an empty chunk, or for a streamed download that did not come whole RPCErrorInfo (invalid)
    // with the transfer's `incomplete` text or notWholeFromProxy, each once the write is
    // aborted; for an upload RPCErrorInfo (unavailable) joining both texts when the abort fails
    // too.
    asio::awaitable<void> transferFile(FileTransfer transfer, ProjectSyncModel model);

    // Lists one folder of a binding ("" for its root) on the Proxy or on this Mac, as the
    // store answers. A pure query, allowed while busy. Throws RPCErrorInfo (unavailable,
    // browsingUnavailable) unless the binding is the current pairing's binding for its project,
    // its revision is the Proxy's current one and the Proxy serves manual sync; then the errors
    // of the request.
    asio::awaitable<AmbrelProtocol::ProjectSyncResult> listFolder(std::string bindingID, std::string path,
        bool fromProxy, ProjectSyncModel model);
    // The same folder on this Mac and on the Proxy, listed together. A failure here cancels
    // the Proxy's listing; when both fail, this Mac's error is thrown.
    asio::awaitable<std::pair<AmbrelProtocol::ProjectSyncResult, AmbrelProtocol::ProjectSyncResult>> listBothSides(
        std::string bindingID, std::string path, ProjectSyncModel model);

    // One file's text on this Mac and on the Proxy, absent on a side without it.
    struct BothVersions {
        std::optional<std::string> local;
        std::optional<std::string> proxy;
    };
    // The most bytes of a file compareVersions reads on either side.
    static constexpr std::int64_t maxComparedBytes = 1024 * 1024;
    // Reads one file of a binding on both sides, to compare them. A pure query, allowed while
    // busy. Throws as listFolder, and RPCErrorInfo (invalid) for a side's file over
    // maxComparedBytes; then the errors of the requests.
    asio::awaitable<BothVersions> compareVersions(std::string bindingID, std::string path, ProjectSyncModel model);

    // Explicit transfers around the automatic sync, and changes of a binding itself.

    // The side that receives the files of a manual transfer; Sync gives each side the files
    // only the other side has.
    enum class ManualTransferDirection { Upload, Download, Sync };

    // Copies the Proxy project's files under `path` ("" for all of them) into the new folder
    // `destination`, without the path in front: staged in a private folder beside it and moved
    // into place once every file and the Proxy's manifest again check out. Honours the caller's
    // cancellation before each file, each chunk an older Proxy sends and the move
    // (operation_aborted); a streamed file then still comes whole. Refuses
    // before any change with RPCErrorInfo (unavailable) while busy or without the Proxy's
    // bound workspace, the path rule's error, or RPCErrorInfo (invalid, downloadDestinationTaken)
    // for an existing destination or a parent reached through a link. Later failures remove the staging folder, leave `error` and a
    // stop `status`, and are thrown on.
    asio::awaitable<void> downloadProject(std::string projectID, std::string path, std::filesystem::path destination,
        ProjectSyncModel model);

    // Copies one file, or the files of a folder ("" with `isFolder` for the whole project), of
    // the binding in the chosen direction through staged manual writes: never deletes, the
    // receiving side backs up what it replaces, and Sync refuses files that differ on both
    // sides before copying any. Each copied file goes into the baseline and the bindings file
    // at once, except for a "git" binding. Checks the Proxy before every path and the caller's
    // cancellation (operation_aborted), also after the last; a streamed download then still
    // comes whole. Refuses before any change with RPCErrorInfo (unavailable) unless the binding
    // is current for the Proxy's workspace and the Proxy serves manual sync, or (invalid) for
    // the path; later failures leave `error` and a stop `status` and are thrown on.
    asio::awaitable<void> transferManually(std::string bindingID, std::string path, bool isFolder,
        ManualTransferDirection direction, ProjectSyncModel model);

    // Keeps a deletion by removing the file from the side that still has it, the Proxy or this
    // Mac, after that side has backed it up; only when it still has the state just inspected.
    // A file already gone there ends with `status` fileAlreadyAbsent. Refuses before
    // any change with RPCErrorInfo (unavailable) unless the binding is current for the Proxy's
    // workspace and the Proxy supports two-way sync, or with the manual path rule's error;
    // later failures leave `status` and `error` alone and are thrown on.
    asio::awaitable<void> keepDeletion(std::string bindingID, std::string path, bool fromProxy,
        ProjectSyncModel model);

    // Switches the binding to Git sync once its local folder and the Proxy's project hold the
    // same files. Refuses before any change with RPCErrorInfo (unavailable) while busy, for a
    // binding that is not current for the Proxy's workspace or has pending sessions; then
    // throws the manifests' errors, RPCErrorInfo (invalid) when they differ, or the write
    // error with `transport` put back.
    asio::awaitable<void> enableGitSync(std::string bindingID, ProjectSyncModel model);

    // Removes every binding with the identifier and writes the file; nothing else changes, and
    // a failed write puts them back before it throws. Throws RPCErrorInfo (unavailable) while busy or when
    // the first such binding has sessions pending.
    void unlink(const std::string& bindingID);

    // Tests only: called on the main strand when a download has checked that its destination is
    // still free, right before it moves the staging folder there.
    void observeDownloadMove(std::function<void(const std::filesystem::path& destination)> beforeMove)
    {
        beforeDownloadMove_ = std::move(beforeMove);
    }

    // Two-way sync and registration.

    // The path standardised, then with its symbolic links resolved, without a trailing
    // separator: how bound folders are named. Throws the file system's error.
    static std::filesystem::path resolvedPath(const std::filesystem::path& path);

    // The pairing of this device with the upstream Proxy whose Mac reports the Proxy role,
    // whatever its status; none without one.
    static std::optional<AmbrelClient::Pairing> upstreamProxyPairing(ProjectSyncModel model);

    // Brings the binding's folder and its Proxy project to the same source, keeping edits of
    // both sides: through the shared Git history for a "git" binding (only their manifests are
    // compared while both still hold the source its last merge in this run of the program
    // verified), else file by file against the baseline, recording each file as it completes.
    // Throws the load error, or RPCErrorInfo (unavailable, anotherInProgress), before anything
    // changes; once started every failure shows in `error`, leaves twoWayStopped in `status` and
    // removes the staging folder (RPCErrorInfo (internal) joining both texts is thrown when that
    // removal fails).
    asio::awaitable<void> syncBothSides(std::string bindingID, ProjectSyncModel model);

    // Makes the folder, its symbolic links resolved, a project of the Proxy workspace and binds
    // it with the default transport; a folder already bound to the same Proxy, device and
    // workspace revision answers its binding and sends nothing. Throws the load error, or
    // RPCErrorInfo (unavailable, anotherInProgress), before anything changes; after that every
    // failure leaves registrationFailed in `status` and its message in `error`.
    asio::awaitable<Binding> registerProject(std::filesystem::path folder, ProjectSyncModel model);

    // Tests only: called on the main strand after staging has copied the files, before it
    // hashes the copy and the folder again.
    void observeStaging(std::function<void(const std::filesystem::path& staging)> afterCopy)
    {
        afterStagingCopy_ = std::move(afterCopy);
    }

private:
    // One operation's hold on the synchronizer: `busy` from its taking until its destruction,
    // which ends the operation (endOperation) whether it succeeded, threw or was cancelled.
    // Holds the synchronizer weakly: a coroutine frame destroyed after it touches nothing.
    class OperationGuard {
    public:
        OperationGuard(OperationGuard&& other) noexcept;
        OperationGuard(const OperationGuard&) = delete;
        OperationGuard& operator=(const OperationGuard&) = delete;
        OperationGuard& operator=(OperationGuard&&) = delete;
        ~OperationGuard();

    private:
        friend class ProjectSynchronizer;
        OperationGuard(ProjectSynchronizer& owner, SyncedRemoteTasks& tasks);
        std::weak_ptr<ProjectSynchronizer> owner_;
        SyncedRemoteTasks* tasks_;
    };
    // Takes the synchronizer for one operation; throws RPCErrorInfo (unavailable, `refusal`)
    // while another holds it.
    [[nodiscard]] OperationGuard takeOperation(const char* refusal, ProjectSyncModel model);

    // Two-way sync and registration.
    struct TwoWayRun;
    // The start both share: the bindings loaded, the operation taken (refused with
    // RPCErrorInfo unavailable, anotherInProgress), no error and the first status.
    [[nodiscard]] OperationGuard startLongOperation(std::string firstStatus, ProjectSyncModel model);
    asio::awaitable<void> runTwoWay(TwoWayRun& run, ProjectSyncModel model);
    asio::awaitable<void> syncByGit(TwoWayRun& run, ProjectSyncModel model);
    // Ends the Git way as a success when both folders still hold the source its last merge
    // verified for the binding; false, with nothing changed, otherwise.
    asio::awaitable<bool> endIfGitSourceUnchanged(TwoWayRun& run, ProjectSyncModel model);
    // This Mac's manifest with the text `report` gives, and the Proxy's answer to a manifest
    // request: only its digest with `digestOnly`, when the Proxy gives one.
    struct GitSides {
        AmbrelProtocol::SyncManifest local;
        std::string told;
        AmbrelProtocol::ProjectSyncResult proxy;
    };
    asio::awaitable<std::pair<AmbrelProtocol::SyncManifest, std::string>> scanLocalGitSide(const TwoWayRun& run,
        std::function<std::string()> report);
    asio::awaitable<GitSides> scanGitSides(const TwoWayRun& run, std::function<std::string()> report,
        ProjectSyncModel model, bool digestOnly);
    void endGitSync(const TwoWayRun& run, const std::string& told, ProjectSyncModel model);
    // A large file that one side changed since the last merge, to be carried to the other.
    struct LargeFileMove {
        std::string path;
        bool upload = true;
        AmbrelProtocol::SyncFileState desired;
        std::optional<AmbrelProtocol::SyncFileState> expected;
    };
    // Uploads first, then downloads, each in path order. `headContents` are the states of the
    // large files that the HEAD's tree still holds whole, as it did before references.
    static std::vector<LargeFileMove> largeFileMoves(const AmbrelProtocol::SyncManifest& local,
        const AmbrelProtocol::SyncManifest& proxy, const AmbrelClient::GitHistoryRecords::Tree& head,
        const AmbrelProtocol::SyncManifest& headContents);
    // Runs `step` for each index below `count`, two at a time, in order of their beginnings.
    // After a failure no step begins; the one running goes on to its end, then the first
    // failure is thrown.
    using IndexedStep = std::function<asio::awaitable<void>(std::size_t index)>;
    static asio::awaitable<void> twoAtATime(std::size_t count, IndexedStep step);
    // The states of the blobs that HEAD's tree holds whole for large files that differ on the
    // two sides.
    asio::awaitable<AmbrelProtocol::SyncManifest> headContentsOfLargeFiles(const TwoWayRun& run,
        const std::filesystem::path& metadata, const AmbrelProtocol::SyncManifest& proxy,
        const AmbrelClient::GitHistoryRecords::Tree& head);
    // Carries the large files that one side changed since the merge whose tree is the metadata
    // repository's HEAD, before the merge sees their references.
    asio::awaitable<void> moveLargeFilesAhead(TwoWayRun& run, const std::filesystem::path& metadata,
        ProjectSyncModel model);
    asio::awaitable<void> syncByManifests(TwoWayRun& run, ProjectSyncModel model);
    // One file the manifest way moves, or removes from the side that still holds it.
    struct ManifestWayEntry {
        std::string path;
        bool upload = true;
    };
    // What the manifest way removed here because the Proxy deleted it: the names for the
    // conversation and the line for the status, which starts with a line break; both empty when
    // nothing went.
    struct ManifestWayDeletions {
        std::string names;
        std::string text;
    };
    // Removes the folders the removals here left empty, then names the removals.
    asio::awaitable<ManifestWayDeletions> tellManifestWayDeletions(
        const TwoWayRun& run, const std::vector<ManifestWayEntry>& entries);
    asio::awaitable<void> applyManifestEntry(TwoWayRun& run, const std::string& path, bool upload,
        ProjectSyncModel model);
    asio::awaitable<AmbrelProtocol::SyncManifest> proxyManifest(const TwoWayRun& run, ProjectSyncModel model);
    // The success end both ways share: the run's pending sessions settled and unmarked, except
    // those running again, the baseline replaced when one is given, the bindings written.
    void recordSyncedSource(const TwoWayRun& run, std::optional<AmbrelProtocol::SyncManifest> baseline,
        ProjectSyncModel model);
    void finishTwoWay(const TwoWayRun& run);
    [[noreturn]] void failTwoWay(const TwoWayRun& run, std::exception_ptr failure);
    asio::awaitable<Binding> runRegistration(const std::filesystem::path& folder, ProgressReporter progress,
        ProjectSyncModel model);
    // The binding with this id, found again after a wait. Throws RPCErrorInfo (unavailable,
    // bindingMissing) when it is gone.
    Binding& liveBinding(const std::string& bindingID, std::vector<Binding>& list) const;

    const Binding* bindingWithID(const std::string& bindingID) const;
    // The position of the binding with the identifier when it is the current binding of its
    // project for the Proxy and device in use, on the workspace the Proxy reports now.
    std::optional<std::size_t> currentBindingIndex(const std::string& bindingID, ProjectSyncModel model) const;
    asio::awaitable<AmbrelProtocol::ProjectSyncResult> askLocalStore(AmbrelProtocol::ProjectSyncRequest request,
        std::filesystem::path root);
    asio::awaitable<AmbrelProtocol::ProjectSyncResult> askSide(bool proxySide, AmbrelProtocol::ProjectSyncRequest request,
        const std::optional<std::string>& revision, const std::filesystem::path& root, ProjectSyncModel model);
    // The file's text on one side, read as a manual transfer reads it; none without the file.
    asio::awaitable<std::optional<std::string>> versionOnSide(bool proxySide, const Binding& binding,
        const std::string& path, ProjectSyncModel model);
    // Who a file transfer's requests name: the project, and the workspace revision sent to the Proxy.
    struct TransferTarget {
        std::string projectID;
        std::optional<std::string> revision;
    };
    class TransferPace;
    // The transfer once its target is known: the errors of transferFile after the binding's.
    asio::awaitable<void> moveFile(const FileTransfer& transfer, const TransferTarget& target, ProjectSyncModel model);
    // The chunk of the source at `offset`, read on the reading side once the operation is not
    // cancelled.
    asio::awaitable<Foundation::Bytes> readChunk(const FileTransfer& transfer, const TransferTarget& target,
        std::int64_t offset, ProjectSyncModel model);
    static AmbrelProtocol::ProjectSyncRequest readRequest(const FileTransfer& transfer, const TransferTarget& target,
        std::int64_t offset);
    // A manual transfer's progress at `moved` bytes, when the pace has it due.
    void reportMoved(const FileTransfer& transfer, TransferPace& pace, std::int64_t moved);
    // Reads the source chunk by chunk (after `first`, the chunk read already) and appends each
    // on the writing side, then commits.
    asio::awaitable<void> moveChunks(const FileTransfer& transfer, const TransferTarget& target,
        const std::string& transferID, ProjectSyncModel model, std::optional<Foundation::Bytes> first = std::nullopt);
    // Reads the source in stream pieces and sends each to the Proxy as a sync data frame of the
    // stream, then commits.
    asio::awaitable<void> streamChunks(const FileTransfer& transfer, const TransferTarget& target,
        const std::string& transferID, std::uint32_t streamID, ProjectSyncModel model);
    // The Proxy whose sync data frames a download takes into its local write; none for an
    // upload or an empty file, which write as before.
    static std::optional<std::string> downloadStreamSender(const FileTransfer& transfer, ProjectSyncModel model);
    // What the local write of a streamed download tells of the bytes that came: a manual
    // transfer's progress, reported on the main strand while `live` holds; none otherwise.
    AmbrelClient::ProjectSyncStore::StreamedBytes arrivalReporter(const FileTransfer& transfer,
        std::shared_ptr<const bool> live);
    asio::awaitable<AmbrelProtocol::ProjectSyncResult> beginLocalStreamedWrite(
        AmbrelProtocol::ProjectSyncRequest request, std::filesystem::path root, std::string sender,
        AmbrelClient::ProjectSyncStore::StreamedBytes received);
    // Asks the Proxy to send the source as the local write's stream, then commits; an older
    // Proxy's answer of one chunk goes on chunk by chunk.
    asio::awaitable<void> receiveStreamed(const FileTransfer& transfer, const TransferTarget& target,
        const std::string& transferID, std::uint32_t streamID, ProjectSyncModel model);
    static AmbrelProtocol::ProjectSyncRequest commitRequest(const FileTransfer& transfer, const TransferTarget& target,
        const std::string& transferID);
    asio::awaitable<void> commitWrite(const FileTransfer& transfer, const TransferTarget& target,
        const std::string& transferID, ProjectSyncModel model);
    static asio::awaitable<void> sendSyncData(AmbrelProtocol::StreamFrame::SyncData data, ProjectSyncModel model);
    asio::awaitable<AmbrelProtocol::SyncManifest> verifyStaging(std::filesystem::path root,
        std::filesystem::path staging, AmbrelProtocol::SyncManifest before, std::vector<std::string> copied);
    template <typename T>
    asio::awaitable<T> onWorker(std::function<T()> work);

    // Explicit transfers and binding changes.
    // Throws operation_aborted once the calling operation has been cancelled.
    static asio::awaitable<void> stopIfCancelled();
    // Returns the number of files written into the staging folder.
    asio::awaitable<std::size_t> downloadFiles(std::string projectID, std::string prefix, std::filesystem::path staging,
        std::string revision, ProjectSyncModel model);
    asio::awaitable<void> transferSelection(Binding start, std::string path, bool isFolder,
        ManualTransferDirection direction, ProjectSyncModel model);
    void recordManualFile(const Binding& start, const std::string& path, const AmbrelProtocol::SyncFileState& state);
    asio::awaitable<void> removeKeptDeletion(Binding start, std::string path, bool fromProxy,
        ProjectSyncModel model);
    asio::awaitable<void> switchToGit(std::string bindingID, ProjectSyncModel model);
    std::function<void(const std::filesystem::path&)> beforeDownloadMove_;

    // Tests build their fixtures' state through it.
    friend struct ProjectSynchronizerTestAccess;

    ObservedBindings bindings_;
    Support::Observed<bool> busy_{false};
    Support::Observed<std::string> status_;
    ObservedProgress progress_;
    ObservedText progressGeneration_;
    ObservedText error_;
    ObservedText selectedProjectID_;
    ObservedText activeBindingID_;
    Support::Observed<bool> loaded_{false};

    Platform::Strand main_;
    asio::any_io_executor worker_;
    std::shared_ptr<AmbrelClient::ProjectSyncStore> store_;
    std::string defaultTransport_;
    std::filesystem::path stateFile_;
    std::shared_ptr<AmbrelClient::GitProjectStore> gitStore_;
    std::function<void(const std::filesystem::path&)> afterStagingCopy_;
    // The bindings this synchronizer last wrote: the baselines make the file large, and a sync
    // that changed nothing need not write it again.
    mutable std::optional<std::vector<Binding>> saved_;
    // By binding, the source both folders held when the Git way last verified them; kept in
    // memory only. Not the binding's baseline: a Git binding keeps the file-by-file way's from
    // before the switch, and both sides matching that is no verified merge.
    std::map<std::string, AmbrelProtocol::SyncManifest> verifiedGitSources_;
    std::string lastDeletions_;
};

template <typename T>
asio::awaitable<T> ProjectSynchronizer::onWorker(std::function<T()> work)
{
    // co_spawn starts the task in the calling thread when that thread runs the worker's
    // context, which would hold the main strand for the whole work: the post moves it off.
    auto task = [work = std::move(work)]() -> asio::awaitable<T> {
        co_await asio::post(asio::use_awaitable);
        co_return work();
    };
    co_return co_await asio::co_spawn(worker_, std::move(task), asio::use_awaitable);
}

} // namespace Ambrel::Sync
