#pragma once

#include "AmbrelClient/ProjectSync/ProjectSyncGates.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelClient/ProjectSync/StagingFlusher.hpp"
#include "AmbrelProtocol/ProjectSyncRequest.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Platform/Logger.hpp"
#include "Platform/SHA256.hpp"
#include "Platform/SideThread.hpp"
#include "Platform/UniqueFd.hpp"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace AmbrelClient {

// A transfer's staging file, open from its creation to the transfer's end, and the digest of
// the bytes written to it in order, so that a commit checks them without reading them again.
struct StagingWrite {
    Platform::UniqueFd file;
    Platform::SHA256 digest;
    std::optional<Platform::SHA256Digest> finished{};
    // The staging file opened once more, for the flushes made while the bytes arrive: each open
    // file is told of a failed write-back once, so a failure those flushes meet is still
    // reported by the commit's flush of `file`.
    Platform::UniqueFd flushed{};
};

// The uploads of project sync: a file the other Mac sends arrives in order into a private
// staging file and replaces its destination only when it matches the announced state and the
// destination still has the state the sender saw. The transfers live in the gates, which refuse
// tool calls and Git synchronisation of a root while one is pending. Not thread-safe: the
// project sync store uses it on its strand. Every refusal is an RPCErrorInfo; failures of the
// file system stay std::system_error. "Manual" means the request's `manual` is true.
class ProjectUploads {
public:
    // Runs with the destination's path right before it is replaced, after every check.
    using BeforeReplacing = std::function<void(const std::filesystem::path&)>;

    // The most transfers pending at once, over all roots.
    static constexpr std::size_t maxPending = 16;

    // Staging files go to `stagingFolder`, copies of files that manual uploads replace to new
    // folders of `backupsFolder`.
    ProjectUploads(ProjectSyncGates& gates, std::filesystem::path stagingFolder, std::filesystem::path backupsFolder,
        BeforeReplacing beforeReplacing = {});

    // Starts a transfer of `desired` to `path` and returns its identifier, an upper-case UUID.
    // Refuses with (invalid, "Invalid project upload or too many pending transfers.") a
    // request without `path` or `desired`, a size below 0 or over the automatic or manual file
    // limit, a digest that is not 64 hexadecimal digits, or while maxPending are pending; then
    // with the errors of ProjectSyncPaths::resolve, and with the conflict refusal unless the
    // destination has the state `expected` (nothing there when absent); and with (internal,
    // "Could not create project upload staging file.").
    std::string begin(const AmbrelProtocol::ProjectSyncRequest& request, const std::filesystem::path& root);

    // As begin() for a transfer whose bytes `sender` sends as sync data frames; returns its
    // identifier and the stream those frames name.
    std::pair<std::string, std::uint32_t> beginStreamed(const AmbrelProtocol::ProjectSyncRequest& request,
        const std::filesystem::path& root, const std::string& sender);

    // The pending transfer of the sender's stream whose frames are still taken; none for a
    // stream that ended, stopped or was never the sender's.
    std::optional<std::string> streamTransfer(const std::string& sender, std::uint32_t streamId) const;
    // The stream frame the transfer's next bytes come in, as the append it stands for. The
    // transfer must be pending.
    AmbrelProtocol::ProjectSyncRequest streamAppend(const std::string& transferId,
        AmbrelProtocol::StreamFrame::SyncData frame) const;
    // Takes no more frames for the transfer; its commit refuses with `reason`.
    void stopStream(const std::string& transferId, AmbrelProtocol::RPCErrorInfo reason);
    // The bytes received so far while the transfer's stream still brings more; none for a
    // transfer gone, complete, stopped or not streamed.
    std::optional<std::int64_t> streamedBytesAwaited(const std::string& transferId) const;

    // Appends `data` at `offset`. Refuses as ownerCheck, and with (invalid, "Invalid upload chunk
    // or duplicate/out-of-order request.") data absent, empty or over one chunk (one stream
    // chunk for a streamed upload), an offset that is not the count received, or bytes beyond
    // the desired size; the transfer is then unchanged, also when writing fails.
    void append(const AmbrelProtocol::ProjectSyncRequest& request, const std::filesystem::path& root);

    // Puts the received file in place of the destination and ends the transfer. Refuses as
    // ownerCheck; with the refusal that stopped its stream; with (invalid, "Project upload is
    // incomplete.") before every byte arrived; (invalid, "Project upload checksum mismatch.")
    // when the staged bytes and mode differ from the desired state; with the errors of
    // ProjectSyncPaths::resolve and the conflict refusal when the destination changed since the
    // transfer began, up to the moment it is replaced; and with (internal, "Could not replace
    // the destination file. Original file and backup were kept.") when the replacement fails. A
    // refusal keeps the transfer and the destination. The new file, its mode and the entries of
    // the folders it changed are on disk before it returns: a failed flush of the file throws
    // std::system_error ("Cannot flush " and the destination's path) before anything is
    // replaced, keeping the transfer and the destination; one of a folder ("Cannot flush the
    // folder " and its path) once the file is in place. The new file has mode 0700 when desired
    // executable, else 0600; missing folders above it are made with 0700. A manual upload over
    // a file first copies that file into a backup folder.
    void commit(const AmbrelProtocol::ProjectSyncRequest& request, const std::filesystem::path& root);

    // Drops the transfer and its staging file. Refuses as ownerCheck; a staging file that
    // cannot be deleted keeps the transfer and throws std::system_error.
    void abort(const AmbrelProtocol::ProjectSyncRequest& request, const std::filesystem::path& root);

private:
    using Transfers = std::map<std::string, ProjectSyncGates::Transfer>;

    // The transfer named by `transferId` when it was begun for the same root (its path text)
    // and the same manual flag, else refuses with (forbidden, "Project upload is missing,
    // expired or belongs to another project.").
    Transfers::iterator ownedTransfer(const AmbrelProtocol::ProjectSyncRequest& request,
        const std::filesystem::path& root);
    void replaceDestination(const ProjectSyncGates::Transfer& transfer, const std::filesystem::path& destination,
        mode_t mode);
    // Puts the staged bytes at the sibling: the staging file itself where a rename reaches the
    // destination's folder, else a flushed copy. Says whether the staging file moved.
    bool placeSibling(const ProjectSyncGates::Transfer& transfer, const std::string& sibling,
        const std::filesystem::path& destination, mode_t mode) const;
    // Moves the sibling back to the staging file after a refusal; false when it stays.
    bool restoreStaging(const ProjectSyncGates::Transfer& transfer, const std::string& sibling) const;
    // Puts the sibling in the destination's place once the destination is proven unchanged;
    // `keepSibling` is set when the sibling ends up holding the destination's changed file.
    void swapIn(const ProjectSyncGates::Transfer& transfer, const std::string& sibling,
        const std::filesystem::path& destination, bool& keepSibling);
    void renameOrRefuse(const std::filesystem::path& root, const std::string& from, const std::string& to,
        ProjectSyncPaths::Renaming renaming, const std::filesystem::path& destination);
    AmbrelProtocol::RPCErrorInfo refusalOfRename(const std::system_error& error,
        const std::filesystem::path& destination) const;
    // Has the staging file's bytes so far flushed while more arrive.
    void flushSoon(const ProjectSyncGates::Transfer& transfer);
    // Deletes the sibling quietly: nothing is left there after it was renamed into place.
    void removeSibling(const std::filesystem::path& root, const std::string& sibling) const;
    // Ends a committed transfer: a staging file that cannot be deleted is only logged.
    void forget(Transfers::iterator transfer);

    ProjectSyncGates& gates_;
    std::filesystem::path stagingFolder_;
    std::filesystem::path backupsFolder_;
    BeforeReplacing beforeReplacing_;
    std::uint32_t nextStreamId_;
    // Writes large chunks while the strand's thread hashes them.
    Platform::SideThread sideThread_;
    StagingFlusher flusher_;
    Platform::Logger log_{"project-sync"};
};

} // namespace AmbrelClient
