#include "AmbrelClient/ProjectSync/ProjectUploads.hpp"

#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncBackups.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/SecureRandom.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace AmbrelClient {

namespace {

using AmbrelProtocol::ProjectSyncRequest;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::SyncFileState;
using ProjectSyncPaths::folderOf;
namespace ProjectSyncRules = AmbrelProtocol::ProjectSyncRules;
namespace fs = std::filesystem;

constexpr std::size_t digestLength = 64;
constexpr mode_t stagingFileMode = 0600;
constexpr std::string_view stagingPrefix = "ambrel-sync-";
constexpr std::string_view siblingPrefix = ".ambrel-transfer-";
// From this size on, a chunk's write and its hashing, each a few hundred microseconds for a
// stream frame, overlap on two threads; a small one costs less than handing it over.
constexpr std::size_t hashedBesideBytes = 64 * 1024;
// The bytes after which a transfer's staging file is flushed while more arrive.
constexpr std::int64_t flushStepBytes = 1024 * 1024;

[[noreturn]] void throwUploadError(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

RPCErrorInfo invalidUpload(std::string message)
{
    return RPCErrorInfo(RPCErrorInfo::Code::Invalid, std::move(message));
}

// The sender gets only this fixed text; callers log the cause and the path before they use it.
RPCErrorInfo replacementFailed()
{
    return RPCErrorInfo(RPCErrorInfo::Code::InternalError,
        "Could not replace the destination file. Original file and backup were kept.");
}

// Accepts both letter cases. The character is taken as unsigned because std::isxdigit is undefined
// for negative values.
bool isDigestText(const std::string& text)
{
    return text.size() == digestLength
        && std::ranges::all_of(text, [](unsigned char character) { return std::isxdigit(character) != 0; });
}

// A size of 0 is accepted: such an upload takes no chunk, since empty chunks are refused, and can
// be committed straight after begin.
bool isAcceptableUpload(const ProjectSyncRequest& request, bool manual)
{
    if (!request.path || !request.desired)
        return false;
    const std::int64_t limit = manual ? ProjectSyncRules::maxManualFileBytes : ProjectSyncRules::maxFileBytes;
    return request.desired->size >= 0 && request.desired->size <= limit && isDigestText(request.desired->sha256);
}

// A streamed transfer's pieces come in frames, which may hold several read chunks.
bool isAcceptableChunk(const ProjectSyncRequest& request, const ProjectSyncGates::Transfer& transfer)
{
    const std::int64_t limit = transfer.streamId ? ProjectSyncRules::streamChunkBytes : ProjectSyncRules::chunkBytes;
    if (!request.data || request.data->empty() || static_cast<std::int64_t>(request.data->size()) > limit)
        return false;
    // Chunks must join without gap or overlap and stay within the announced size. With 100 of 150
    // bytes received, offset 100 with 50 bytes passes, 51 bytes are refused, and so is a chunk
    // sent again at offset 0.
    return request.offset == transfer.received
        && transfer.received + static_cast<std::int64_t>(request.data->size()) <= transfer.desired.size;
}

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped: of 10 bytes
// for offset 100, if 4 are written first, the next call writes 6 at offset 104. A call interrupted
// by a signal is repeated.
void writeAllAt(int file, const Foundation::Bytes& bytes, std::int64_t offset, const fs::path& path)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::pwrite(file, bytes.data() + done, bytes.size() - done,
            static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throwUploadError(errno, "Cannot write " + path.string());
        done += static_cast<std::size_t>(written);
    }
}

// Starts writing the bytes back to disk while more arrive, so that the flush before the commit
// answers waits only for the last of them; a failure here shows again in that flush.
void startWriteBack(int file, std::int64_t offset, std::size_t count)
{
    ::sync_file_range(file, static_cast<off64_t>(offset), static_cast<off64_t>(count), SYNC_FILE_RANGE_WRITE);
}

// The bytes and the mode of a file about to replace `destination` reach the disk before any
// rename puts it in place.
void flushFile(int file, const fs::path& destination)
{
    if (::fsync(file) != 0)
        throwUploadError(errno, "Cannot flush " + destination.string());
}

// Never creates the file, so a staging file that has vanished is an error here, as is a symbolic
// link in its place.
Platform::UniqueFd openStaging(const fs::path& staging, int flags)
{
    Platform::UniqueFd file(::open(staging.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!file)
        throwUploadError(errno, "Cannot open the staging file " + staging.string());
    return file;
}

// Whether the item at `file` has the state; a folder, a link or a file over the limit in its
// place is a change like any other, so their refusals count as a difference here.
bool holdsState(const fs::path& file, const std::optional<SyncFileState>& expected, bool manual)
{
    try {
        return ProjectFileStates::fileState(file, manual) == expected;
    } catch (const RPCErrorInfo&) {
        return false;
    }
}

// The state of the bytes written to the staging file, all of them once the transfer is complete;
// the file's own size must still be theirs.
SyncFileState stagedState(StagingWrite& staged, const ProjectSyncGates::Transfer& transfer)
{
    struct stat attributes {};
    if (::fstat(staged.file.get(), &attributes) != 0)
        throwUploadError(errno, "Cannot read the attributes of " + transfer.temporary.string());
    if (!staged.finished)
        staged.finished = staged.digest.finish();
    return SyncFileState{Foundation::hexText(*staged.finished), attributes.st_size, transfer.desired.executable};
}

// A random first stream number: frames the other side still sends for a stream of this
// program before it was started again must not land in a new stream that took their number.
std::uint32_t firstStreamId()
{
    std::uint32_t value = 0;
    for (const std::uint8_t byte : Foundation::secureRandomBytes(sizeof value))
        value = (value << 8) | byte;
    return value == 0 ? 1 : value;
}

} // namespace

ProjectUploads::ProjectUploads(ProjectSyncGates& gates, fs::path stagingFolder, fs::path backupsFolder,
    BeforeReplacing beforeReplacing)
    : gates_(gates)
    , stagingFolder_(std::move(stagingFolder))
    , backupsFolder_(std::move(backupsFolder))
    , beforeReplacing_(std::move(beforeReplacing))
    , nextStreamId_(firstStreamId())
{
}

std::string ProjectUploads::begin(const ProjectSyncRequest& request, const fs::path& root)
{
    const bool manual = request.manual.value_or(false);
    if (!isAcceptableUpload(request, manual) || gates_.transfers().size() >= maxPending)
        throw invalidUpload("Invalid project upload or too many pending transfers.");
    const fs::path destination = ProjectSyncPaths::resolve(*request.path, root, manual);
    ProjectFileStates::checkConflict(request.expected, destination, manual);
    std::string identifier = Foundation::newUpperCaseUUIDText();
    const fs::path staging = stagingFolder_ / (std::string(stagingPrefix) + identifier);
    auto staged = std::make_shared<StagingWrite>();
    staged->file.reset(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, stagingFileMode));
    if (!staged->file) {
        const int error = errno;
        log_.error("Cannot create the staging file " + staging.string() + ": " + std::strerror(error));
        throw RPCErrorInfo(RPCErrorInfo::Code::InternalError, "Could not create project upload staging file.");
    }
    gates_.transfers().emplace(identifier,
        ProjectSyncGates::Transfer{.root = root,
            .path = *request.path,
            .expected = request.expected,
            .desired = *request.desired,
            .temporary = staging,
            .received = 0,
            .touched = gates_.now(),
            .manual = manual,
            .staged = std::move(staged)});
    return identifier;
}

std::pair<std::string, std::uint32_t> ProjectUploads::beginStreamed(const ProjectSyncRequest& request,
    const fs::path& root, const std::string& sender)
{
    std::string identifier = begin(request, root);
    ProjectSyncGates::Transfer& transfer = gates_.transfers().at(identifier);
    // When the counter wraps past its highest value to 0 it moves on to 1, so wrapping never hands
    // out 0.
    const std::uint32_t stream = nextStreamId_++;
    if (nextStreamId_ == 0)
        nextStreamId_ = 1;
    // From here on the transfer counts as streamed, which also selects the chunk limit for streams
    // in isAcceptableChunk.
    transfer.streamId = stream;
    transfer.streamSender = sender;
    return {std::move(identifier), stream};
}

// The sender must match as well as the number, so one sender's frames cannot reach another's
// transfer. A stream that was stopped is no longer found, although its transfer stays in the table
// for commit or abort.
std::optional<std::string> ProjectUploads::streamTransfer(const std::string& sender, std::uint32_t streamId) const
{
    for (const auto& [identifier, transfer] : gates_.transfers())
        if (transfer.streamId == streamId && transfer.streamSender == sender && !transfer.streamFailure)
            return identifier;
    return std::nullopt;
}

// The transfer must still be in the table, as at() throws for an unknown identifier. An offset of
// -1 never matches in append, because the count received starts at 0 and only grows.
ProjectSyncRequest ProjectUploads::streamAppend(const std::string& transferId,
    AmbrelProtocol::StreamFrame::SyncData frame) const
{
    const ProjectSyncGates::Transfer& transfer = gates_.transfers().at(transferId);
    ProjectSyncRequest append;
    append.operation = ProjectSyncRequest::Operation::AppendWrite;
    append.transferId = transferId;
    // An offset past what a signed count holds is out of order like any other.
    append.offset = frame.offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
        ? -1
        : static_cast<std::int64_t>(frame.offset);
    append.data = std::move(frame.data);
    // Copied from the transfer so that the comparison in ownedTransfer holds for the request built
    // here.
    append.manual = transfer.manual;
    return append;
}

// Keeps the record and its staging file, so that commit can throw the reason later. A transfer
// already gone is passed over.
void ProjectUploads::stopStream(const std::string& transferId, RPCErrorInfo reason)
{
    const auto found = gates_.transfers().find(transferId);
    if (found != gates_.transfers().end())
        found->second.streamFailure = std::move(reason);
}

// Gives the count received while a live stream still lacks bytes: 40 of 100 gives 40, while 100 of
// 100 gives nothing, as do a stopped stream, a transfer that is not streamed and an unknown
// identifier.
std::optional<std::int64_t> ProjectUploads::streamedBytesAwaited(const std::string& transferId) const
{
    const auto found = gates_.transfers().find(transferId);
    if (found == gates_.transfers().end())
        return std::nullopt;
    const ProjectSyncGates::Transfer& transfer = found->second;
    if (!transfer.streamId || transfer.streamFailure || transfer.received >= transfer.desired.size)
        return std::nullopt;
    return transfer.received;
}

void ProjectUploads::append(const ProjectSyncRequest& request, const fs::path& root)
{
    ProjectSyncGates::Transfer& transfer = ownedTransfer(request, root)->second;
    if (!isAcceptableChunk(request, transfer))
        throw invalidUpload("Invalid upload chunk or duplicate/out-of-order request.");
    StagingWrite& staged = *transfer.staged;
    // Written at the count received rather than appended, so that the bytes of a write that
    // failed half-way are overwritten by the sender's retry; only written bytes are hashed, so a
    // large chunk is hashed into a copy of the digest while it is written, and kept once written.
    const Foundation::Bytes& data = *request.data;
    const int file = staged.file.get();
    const std::int64_t offset = transfer.received;
    if (data.size() < hashedBesideBytes) {
        writeAllAt(file, data, offset, transfer.temporary);
        staged.digest.update(data);
    } else {
        Platform::SHA256 digest = staged.digest;
        const auto write = [&] {
            writeAllAt(file, data, offset, transfer.temporary);
            startWriteBack(file, offset, data.size());
        };
        sideThread_.runBeside(write, [&] { digest.update(data); });
        staged.digest = std::move(digest);
    }
    transfer.received += static_cast<std::int64_t>(request.data->size());
    transfer.touched = gates_.now();
    // The last bytes are left to the commit's own flush.
    if (transfer.received / flushStepBytes != offset / flushStepBytes && transfer.received < transfer.desired.size)
        flushSoon(transfer);
}

void ProjectUploads::flushSoon(const ProjectSyncGates::Transfer& transfer)
{
    StagingWrite& staged = *transfer.staged;
    // Only a speed-up: a file that cannot be opened again is flushed whole by its commit.
    if (!staged.flushed)
        staged.flushed.reset(::open(transfer.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (staged.flushed)
        flusher_.flushSoon(transfer.staged);
}

void ProjectUploads::commit(const ProjectSyncRequest& request, const fs::path& root)
{
    const auto found = ownedTransfer(request, root);
    const ProjectSyncGates::Transfer& transfer = found->second;
    if (transfer.streamFailure)
        throw *transfer.streamFailure;
    if (transfer.received != transfer.desired.size)
        throw invalidUpload("Project upload is incomplete.");
    const mode_t mode = transfer.desired.executable ? 0700 : 0600;
    if (::fchmod(transfer.staged->file.get(), mode) != 0)
        throwUploadError(errno, "Cannot set the mode of " + transfer.temporary.string());
    if (stagedState(*transfer.staged, transfer) != transfer.desired)
        throw invalidUpload("Project upload checksum mismatch.");
    const fs::path destination = ProjectSyncPaths::resolve(transfer.path, root, transfer.manual);
    ProjectFileStates::checkConflict(transfer.expected, destination, transfer.manual);
    flushFile(transfer.staged->file.get(), destination);
    const std::string folder = folderOf(transfer.path);
    const std::vector<std::string> made = folder.empty() ? std::vector<std::string>()
                                                         : ProjectSyncPaths::createFolders(root, folder);
    // A link that appeared on the way while folders were made is refused before anything is
    // written.
    ProjectSyncPaths::resolve(transfer.path, root, transfer.manual);
    if (transfer.manual && transfer.expected)
        ProjectSyncBackups::backUp(root, transfer.path, backupsFolder_);
    replaceDestination(transfer, destination, mode);
    const std::string path = transfer.path;
    forget(found);
    // Answered only once the new entries are on disk too: the sender records the file as synced.
    ProjectSyncPaths::syncFoldersChangedBy(root, path, made);
}

void ProjectUploads::abort(const ProjectSyncRequest& request, const fs::path& root)
{
    const auto found = ownedTransfer(request, root);
    // A staging file already gone needs no deleting.
    if (::unlink(found->second.temporary.c_str()) != 0 && errno != ENOENT)
        throwUploadError(errno, "Cannot delete the staging file " + found->second.temporary.string());
    // Reached only when the staging file is gone; after a failed deletion the record stays and
    // abort can be repeated.
    gates_.transfers().erase(found);
}

// Roots are compared as text, so another spelling of the same folder, such as one with a trailing
// slash, does not match. An absent `manual` counts as false, and every mismatch gets the same
// refusal.
ProjectUploads::Transfers::iterator ProjectUploads::ownedTransfer(const ProjectSyncRequest& request,
    const fs::path& root)
{
    Transfers& transfers = gates_.transfers();
    const auto found = request.transferId ? transfers.find(*request.transferId) : transfers.end();
    if (found == transfers.end() || found->second.root.native() != root.native()
        || found->second.manual != request.manual.value_or(false))
        throw RPCErrorInfo(
            RPCErrorInfo::Code::Forbidden, "Project upload is missing, expired or belongs to another project.");
    return found;
}

// The staged bytes go to a sibling of the destination first, so that the destination changes
// in one rename and never holds a partial file or the umask's mode.
void ProjectUploads::replaceDestination(const ProjectSyncGates::Transfer& transfer, const fs::path& destination,
    mode_t mode)
{
    const std::string folder = folderOf(transfer.path);
    const std::string sibling = (folder.empty() ? "" : folder + "/") + std::string(siblingPrefix)
        + Foundation::newUpperCaseUUIDText();
    bool keepSibling = false;
    bool moved = false;
    try {
        moved = placeSibling(transfer, sibling, destination, mode);
        swapIn(transfer, sibling, destination, keepSibling);
    } catch (...) {
        if (moved && !keepSibling)
            moved = !restoreStaging(transfer, sibling);
        if (!keepSibling && !moved)
            removeSibling(transfer.root, sibling);
        throw;
    }
    removeSibling(transfer.root, sibling);
}

bool ProjectUploads::placeSibling(const ProjectSyncGates::Transfer& transfer, const std::string& sibling,
    const fs::path& destination, mode_t mode) const
{
    try {
        ProjectSyncPaths::moveInFromOutside(transfer.temporary, transfer.root, sibling);
        return true;
    } catch (const std::system_error& error) {
        if (error.code() != std::errc::cross_device_link)
            throw;
    }
    const Platform::UniqueFd staged = openStaging(transfer.temporary, O_RDONLY);
    const Platform::UniqueFd copy = ProjectSyncPaths::createFile(transfer.root, sibling, mode);
    ProjectSyncBackups::copyContentsWithMode(staged.get(), copy.get(), mode, sibling);
    flushFile(copy.get(), destination);
    return false;
}

bool ProjectUploads::restoreStaging(const ProjectSyncGates::Transfer& transfer, const std::string& sibling) const
{
    // The refused commit keeps its transfer, whose bytes go back to the staging file.
    try {
        ProjectSyncPaths::moveOutToOutside(transfer.root, sibling, transfer.temporary);
        return true;
    } catch (const std::exception& error) {
        log_.warning("Cannot move " + sibling + " back to its staging file: " + error.what());
        return false;
    }
}

// Chooses the rename by what the sender expects: no file means a rename that refuses an existing
// item, and a file means a swap whose outcome is examined afterwards, or a check and a replacing
// rename where swapping is not possible.
void ProjectUploads::swapIn(const ProjectSyncGates::Transfer& transfer, const std::string& sibling,
    const fs::path& destination, bool& keepSibling)
{
    // Runs while the destination is still untouched; the callback may be empty.
    if (beforeReplacing_)
        beforeReplacing_(destination);
    if (!transfer.expected) {
        // Nothing may be there: a file or folder that appeared since the check stays.
        renameOrRefuse(transfer.root, sibling, transfer.path, ProjectSyncPaths::Renaming::KeepExisting, destination);
        return;
    }
    try {
        ProjectSyncPaths::renameFile(transfer.root, sibling, transfer.path, ProjectSyncPaths::Renaming::Exchange);
    } catch (const std::system_error& error) {
        if (error.code() != std::errc::invalid_argument)
            throw refusalOfRename(error, destination);
        // The file system cannot swap: check, then replace.
        ProjectFileStates::checkConflict(transfer.expected, destination, transfer.manual);
        renameOrRefuse(transfer.root, sibling, transfer.path, ProjectSyncPaths::Renaming::Replace, destination);
        return;
    }
    // The sibling now holds the file just replaced, out of reach of editors: it must be the one
    // the sender saw, or it goes back with whatever changed in it.
    if (holdsState(destination.parent_path() / fs::path(sibling).filename(), transfer.expected, transfer.manual))
        return;
    // The second swap returns the changed file to the destination and the uploaded copy to the
    // sibling, which the caller then deletes because keepSibling is still false.
    try {
        ProjectSyncPaths::renameFile(transfer.root, sibling, transfer.path, ProjectSyncPaths::Renaming::Exchange);
    } catch (const std::exception& error) {
        keepSibling = true;
        log_.error("Cannot put back " + transfer.path + ", which changed during its upload; it was kept as "
            + sibling + ": " + error.what());
        throw replacementFailed();
    }
    throw ProjectFileStates::conflictError(destination);
}

void ProjectUploads::renameOrRefuse(const fs::path& root, const std::string& from, const std::string& to,
    ProjectSyncPaths::Renaming renaming, const fs::path& destination)
{
    try {
        ProjectSyncPaths::renameFile(root, from, to, renaming);
    } catch (const std::system_error& error) {
        throw refusalOfRename(error, destination);
    }
}

// Returns the error for the caller to throw. EEXIST from a rename that keeps existing items and
// ENOENT from a swap both become a conflict; another code, such as EACCES, is logged and becomes
// the general failure.
RPCErrorInfo ProjectUploads::refusalOfRename(const std::system_error& error, const fs::path& destination) const
{
    // An item that appeared at the destination, or the file that vanished from it, since the
    // sender's preview.
    if (error.code() == std::errc::file_exists || error.code() == std::errc::no_such_file_or_directory)
        return ProjectFileStates::conflictError(destination);
    log_.error("Cannot replace " + destination.string() + ": " + error.what());
    return replacementFailed();
}

// Failures of the deletion are logged, not thrown: this runs while another exception is being
// handled, which must reach the sender, and after a replacement that has already succeeded.
void ProjectUploads::removeSibling(const fs::path& root, const std::string& sibling) const
{
    try {
        ProjectSyncPaths::removeFile(root, sibling);
    } catch (const std::system_error& error) {
        // Gone already once it was renamed into place.
        if (error.code() != std::errc::no_such_file_or_directory)
            log_.warning("Cannot delete " + sibling + ": " + error.what());
    } catch (const RPCErrorInfo& error) {
        log_.warning("Cannot delete " + sibling + ": " + error.message);
    }
}

// Ends a committed transfer; the iterator and references to its record are invalid afterwards.
void ProjectUploads::forget(Transfers::iterator transfer)
{
    // The destination has its new content already: a staging file left behind is only logged,
    // so that the sender's retry does not meet its own upload as a conflict.
    if (::unlink(transfer->second.temporary.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        log_.warning("Cannot delete the staging file " + transfer->second.temporary.string() + ": "
            + std::strerror(error));
    }
    gates_.transfers().erase(transfer);
}

} // namespace AmbrelClient
