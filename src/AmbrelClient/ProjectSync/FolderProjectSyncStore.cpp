/*
 * Serves the sync requests for a project folder: listings, manifests, chunked reads, staged writes
 * and deletions. Requests and streamed bytes alike pass requireServable, which refuses them while
 * git runs on the root and, for many operations, while a tool does. The bytes of a streamed upload
 * arrive apart from the requests, through receiveSyncData, and a commit waits for them before it
 * is served. The gates, uploads, held reads and stream maps are used without a lock, so callers
 * must be on the strand, which the entry points that touch them assert.
 */
#include "AmbrelClient/ProjectSync/FolderProjectSyncStore.hpp"

#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/ProjectSync/ProjectSourceFiles.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncListing.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <optional>
#include <system_error>

namespace AmbrelClient {

namespace {

using AmbrelProtocol::ProjectSyncRequest;
using AmbrelProtocol::ProjectSyncResult;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::StreamFrame;
using AmbrelProtocol::SyncFileState;
using AmbrelProtocol::SyncManifest;
namespace fs = std::filesystem;

RPCErrorInfo invalidRequest(std::string message)
{
    return RPCErrorInfo(RPCErrorInfo::Code::Invalid, std::move(message));
}

ProjectSyncResult manifestResult(SyncManifest manifest)
{
    ProjectSyncResult result;
    result.manifest = std::move(manifest);
    return result;
}

// The manifest, or only its digest for a request that wants that.
ProjectSyncResult projectManifestResult(const ProjectSyncRequest& request, const fs::path& root)
{
    // The full manifest is built in both cases: asking for the digest shortens the answer, not the
    // scan.
    SyncManifest manifest = ProjectFileStates::manifest(root);
    if (!request.wantsManifestDigest.value_or(false))
        return manifestResult(std::move(manifest));
    ProjectSyncResult result;
    result.manifestDigest = AmbrelProtocol::digestOf(manifest);
    return result;
}

bool isManualRequest(const ProjectSyncRequest& request)
{
    return request.manual.value_or(false);
}

// Whether the operation must wait for the root's tool calls: those that read whole files or
// change the folder, and every manual one but the listing.
bool waitsForTools(const ProjectSyncRequest& request)
{
    using Operation = ProjectSyncRequest::Operation;
    switch (request.operation) {
    case Operation::Inspect:
    case Operation::ScopedManifest:
    case Operation::Manifest:
    case Operation::BeginWrite:
    case Operation::CommitWrite:
    case Operation::Remove:
        return true;
    case Operation::List:
        return false;
    // These depend on the flag: an ordinary AppendWrite goes on while a tool runs, a manual one is
    // refused.
    case Operation::Register:
    case Operation::Read:
    case Operation::AppendWrite:
    case Operation::AbortWrite:
    case Operation::GitPublish:
    case Operation::GitPull:
        return isManualRequest(request);
    }
    // Reached only by a value outside the enumerators above, which is made to wait.
    return true;
}

// A later chunk of a manual read compares type and size only: its file may be 1 GiB, hashed
// once at the first chunk.
void requireManualSourceUnchanged(const std::optional<Platform::UniqueFd>& descriptor, std::int64_t expectedSize,
    const fs::path& file)
{
    // One refusal serves both cases below, a file that is gone and one of another type or size. A
    // failing fstat is reported as a system error instead, since it says nothing about a change.
    const RPCErrorInfo changed = invalidRequest("Source file changed during manual transfer.");
    if (!descriptor)
        throw changed;
    struct stat attributes {};
    if (::fstat(descriptor->get(), &attributes) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot read the attributes of " + file.string());
    if (!S_ISREG(attributes.st_mode) || attributes.st_size != expectedSize)
        throw changed;
}

// Adds up short reads until `count` bytes are there or the file ends, so the result may be shorter
// than asked: 100 bytes wanted at offset 50 of a 120-byte file give 70. pread takes its offset as
// an argument and leaves the descriptor's own position alone, so a held descriptor can serve one
// chunk after another. `count` must not be negative, as it becomes the buffer's size.
Foundation::Bytes readChunkAt(int descriptor, std::int64_t offset, std::int64_t count, const fs::path& file)
{
    Foundation::Bytes bytes(static_cast<std::size_t>(count));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t read = ::pread(descriptor, bytes.data() + done, bytes.size() - done,
            static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            throw std::system_error(errno, std::generic_category(), "Cannot read " + file.string());
        if (read == 0)
            break;
        done += static_cast<std::size_t>(read);
    }
    bytes.resize(done);
    return bytes;
}

} // namespace

// Members are initialized in the order the class declares them, not the order written here.
// gates_, backupsFolder_ and beforeReplacing_ must therefore stay declared before uploads_, which
// is given the gates and takes the same two options by move. The clock is dereferenced at once and
// must not be null.
FolderProjectSyncStore::FolderProjectSyncStore(asio::any_io_executor executor, FolderProjectSyncOptions options)
    : strand_(asio::make_strand(std::move(executor)))
    , gates_(*options.clock, std::move(options.waiting))
    , backupsFolder_(options.backupsFolder)
    , beforeReplacing_(options.beforeReplacing)
    , uploads_(gates_, std::move(options.stagingFolder), std::move(options.backupsFolder),
          std::move(options.beforeReplacing))
    , streamStall_(options.streamStall)
{
}

// The request and the root are taken by value so that they live in the coroutine while it waits.
asio::awaitable<ProjectSyncResult> FolderProjectSyncStore::handle(ProjectSyncRequest request, fs::path root)
{
    assert(strand_.running_in_this_thread());
    // The frames of a streamed upload may still be on their way behind its commit.
    if (request.operation == ProjectSyncRequest::Operation::CommitWrite && request.transferId)
        co_await awaitStreamedBytes(*request.transferId);
    // The gates are checked inside serve, after the wait, so a git run or a tool that began
    // meanwhile still refuses the commit.
    co_return serve(request, root);
}

asio::awaitable<ProjectSyncResult> FolderProjectSyncStore::beginStreamedWrite(ProjectSyncRequest request,
    fs::path root, std::string sender, StreamedBytes received)
{
    assert(strand_.running_in_this_thread());
    // Checked before the upload is begun, so that a refused request leaves no transfer behind.
    requireServable(request, root);
    ProjectSyncResult result;
    auto [transfer, stream] = uploads_.beginStreamed(request, root, sender);
    // Listeners of transfers that ended without all their bytes go with the next one.
    std::erase_if(streamListeners_,
        [this](const auto& listener) { return !uploads_.streamedBytesAwaited(listener.first); });
    // An empty callback is not stored, because tellStreamedBytes calls whatever it finds.
    if (received)
        streamListeners_.emplace(transfer, std::move(received));
    result.transferId = std::move(transfer);
    result.streamId = stream;
    co_return result;
}

// Turns a frame into an ordinary append request and runs it through the same checks as one. A
// failure of that append is not thrown to the caller: it stops the stream with the error. Success
// or failure, the listener is then told and a waiting commit is woken to look again.
asio::awaitable<void> FolderProjectSyncStore::receiveSyncData(std::string sender, StreamFrame::SyncData frame)
{
    assert(strand_.running_in_this_thread());
    const auto transfer = uploads_.streamTransfer(sender, frame.streamId);
    // A frame whose stream belongs to no transfer of this sender is dropped without an error.
    if (!transfer)
        co_return;
    // Copied, because requireServable below expires transfers and may remove the entry that holds
    // this root.
    const fs::path root = gates_.transfers().at(*transfer).root;
    const ProjectSyncRequest append = uploads_.streamAppend(*transfer, std::move(frame));
    try {
        requireServable(append, root);
        uploads_.append(append, root);
    } catch (const RPCErrorInfo& refusal) {
        uploads_.stopStream(*transfer, refusal);
    } catch (const std::exception& failure) {
        log_.error("Cannot take a streamed upload's bytes: " + std::string(failure.what()));
        uploads_.stopStream(*transfer, RPCErrorInfo(RPCErrorInfo::Code::InternalError, failure.what()));
    }
    tellStreamedBytes(*transfer);
    // Cancelling ends the timer's wait early; the commit's coroutine then compares the progress
    // itself.
    if (const auto waiting = streamWaits_.find(*transfer); waiting != streamWaits_.end())
        waiting->second->cancel();
}

// Returns when the transfer awaits no more streamed bytes or when a wake-up finds no progress.
// Neither case throws, so the commit is served after either. For example, a value going from 0 to
// 4096 starts a new full wait, and finding 4096 again at the next wake-up ends it.
asio::awaitable<void> FolderProjectSyncStore::awaitStreamedBytes(std::string transferId)
{
    std::optional<std::int64_t> received = uploads_.streamedBytesAwaited(transferId);
    if (!received)
        co_return;
    // Shared between this coroutine and the map, so the timer outlives the removal or replacement
    // of its map entry.
    const auto timer = std::make_shared<asio::steady_timer>(strand_);
    streamWaits_[transferId] = timer;
    while (received) {
        timer->expires_after(streamStall_);
        boost::system::error_code woken;
        // The error code is taken and ignored: whether the timer ran out or was cancelled, the
        // value read next decides.
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, woken));
        const std::optional<std::int64_t> now = uploads_.streamedBytesAwaited(transferId);
        if (now == received)
            break;
        received = now;
    }
    // A second wait for the same transfer replaces the map entry, so the timer is compared first:
    // the earlier wait must not erase the later one's.
    if (const auto waiting = streamWaits_.find(transferId); waiting != streamWaits_.end() && waiting->second == timer)
        streamWaits_.erase(waiting);
}

void FolderProjectSyncStore::tellStreamedBytes(const std::string& transferId)
{
    const auto listener = streamListeners_.find(transferId);
    if (listener == streamListeners_.end())
        return;
    // Copied because the entry may be erased before the call. Erasing first also means that the
    // listener is already gone when it hears of the last bytes.
    const StreamedBytes tell = listener->second;
    if (!uploads_.streamedBytesAwaited(transferId))
        streamListeners_.erase(listener);
    // A transfer that expired while its frame was checked has nothing more to tell.
    if (const auto transfer = gates_.transfers().find(transferId); transfer != gates_.transfers().end())
        tell(transfer->second.received);
}

bool FolderProjectSyncStore::showsProject(const std::string& name, const fs::path& root) const
{
    return ProjectSourceFiles::showsProject(name, root);
}

asio::awaitable<void> FolderProjectSyncStore::enter(
    WorkspaceWork work, fs::path root, std::shared_ptr<ProjectSyncWaitCancellation> cancellation)
{
    assert(strand_.running_in_this_thread());
    co_await gates_.enter(work, std::move(root), std::move(cancellation));
}

void FolderProjectSyncStore::leave(WorkspaceWork work, const fs::path& root)
{
    assert(strand_.running_in_this_thread());
    gates_.leave(work, root);
}

void FolderProjectSyncStore::requireAvailable(const fs::path& root)
{
    assert(strand_.running_in_this_thread());
    gates_.requireAvailable(root);
}

void FolderProjectSyncStore::beginExecution(const fs::path& root)
{
    assert(strand_.running_in_this_thread());
    gates_.beginExecution(root);
}

void FolderProjectSyncStore::endExecution(const fs::path& root)
{
    assert(strand_.running_in_this_thread());
    gates_.endExecution(root);
}

// While the gates report git running on the root, requireServable refuses every operation, even a
// listing that a running tool would let through.
void FolderProjectSyncStore::beginGit(const fs::path& root)
{
    assert(strand_.running_in_this_thread());
    gates_.beginGit(root);
}

void FolderProjectSyncStore::endGit(const fs::path& root)
{
    assert(strand_.running_in_this_thread());
    gates_.endGit(root);
}

void FolderProjectSyncStore::expireTransfers()
{
    assert(strand_.running_in_this_thread());
    gates_.expireTransfers();
}

// Dispatches one request after the gate checks. An empty result means success; failures leave as
// exceptions.
ProjectSyncResult FolderProjectSyncStore::serve(const ProjectSyncRequest& request, const fs::path& root)
{
    requireServable(request, root);
    using Operation = ProjectSyncRequest::Operation;
    switch (request.operation) {
    case Operation::List:
        // Only an absent path is refused here; an empty one is passed on to the listing.
        if (!request.path)
            throw invalidRequest("Missing folder path.");
        return ProjectSyncListing::list(root, *request.path);
    case Operation::Inspect:
        return inspect(request, root);
    case Operation::ScopedManifest:
        return scopedManifest(request, root);
    case Operation::Register:
    case Operation::GitPublish:
    case Operation::GitPull:
        // These operations are not carried out by this store and are refused whatever their fields
        // hold.
        throw invalidRequest("Project registration must be authorized by Proxy.");
    case Operation::Manifest:
        return projectManifestResult(request, root);
    case Operation::Read:
        return read(request, root);
    case Operation::BeginWrite:
        {
        ProjectSyncResult result;
        result.transferId = uploads_.begin(request, root);
        return result;
    }
    case Operation::AppendWrite:
        uploads_.append(request, root);
        return {};
    case Operation::CommitWrite:
        uploads_.commit(request, root);
        return {};
    case Operation::AbortWrite:
        uploads_.abort(request, root);
        return {};
    case Operation::Remove:
        remove(request, root);
        return {};
    }
    throw invalidRequest("Project registration must be authorized by Proxy.");
}

// Expired transfers go first, even when the request is then refused, so the operation that follows
// does not find them. The git check comes before the tool check and holds for all operations. Both
// refusals are Unavailable rather than Invalid: the request may succeed later unchanged.
void FolderProjectSyncStore::requireServable(const ProjectSyncRequest& request, const fs::path& root)
{
    gates_.expireTransfers();
    if (gates_.isGitRunning(root))
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Git synchronization is in progress.");
    if (waitsForTools(request) && gates_.runningExecutions(root) >= 1)
        throw RPCErrorInfo(
            RPCErrorInfo::Code::Unavailable, "A project tool is running. Wait for it to finish before synchronizing.");
}

ProjectSyncResult FolderProjectSyncStore::inspect(const ProjectSyncRequest& request, const fs::path& root) const
{
    if (!isManualRequest(request) || !request.path)
        throw invalidRequest("Select a file for manual transfer.");
    const fs::path file = ProjectSyncPaths::resolve(*request.path, root, true);
    SyncManifest manifest;
    // Without a state the manifest stays empty and the request still succeeds. The key is the path
    // as requested, not the resolved one.
    if (const auto state = ProjectFileStates::fileState(file, true))
        manifest.emplace(*request.path, *state);
    return manifestResult(std::move(manifest));
}

ProjectSyncResult FolderProjectSyncStore::scopedManifest(const ProjectSyncRequest& request, const fs::path& root) const
{
    if (!isManualRequest(request) || !request.path)
        throw invalidRequest("Select a folder for manual transfer.");
    const std::string& path = *request.path;
    // An empty path means the project root, which needs no resolving.
    const fs::path folder = path.empty() ? root : ProjectSyncPaths::resolve(path, root, true);
    // A folder that is not there answers with an empty manifest, not an error.
    if (!ProjectSyncPaths::attributesOf(folder))
        return manifestResult(SyncManifest{});
    SyncManifest manifest = ProjectFileStates::manifest(folder);
    if (path.empty())
        return manifestResult(std::move(manifest));
    // The manifest's keys are relative to the scanned folder and must become relative to the root:
    // for the folder "src", "a/b.txt" becomes "src/a/b.txt". A shared prefix does not change the
    // order of the keys, so the end is the fitting hint.
    SyncManifest scoped;
    for (auto& [key, state] : manifest)
        scoped.emplace_hint(scoped.end(), path + "/" + key, std::move(state));
    return manifestResult(std::move(scoped));
}

// The whole file is proven to have the expected state before each chunk, except later chunks
// of a manual read; VerifiedFileStates spares hashing a file that did not change since.
ProjectSyncResult FolderProjectSyncStore::read(const ProjectSyncRequest& request, const fs::path& root)
{
    // The fields are tested for presence before they are dereferenced. An offset equal to the size
    // is allowed and gives an empty chunk, which is also how an empty file is read at offset 0.
    if (!request.path || !request.expected || !request.offset || *request.offset < 0
        || *request.offset > request.expected->size)
        throw invalidRequest("Invalid project read request.");
    const bool manual = isManualRequest(request);
    const SyncFileState& expected = *request.expected;
    const std::int64_t offset = *request.offset;
    // The last chunk is cut to what remains: at offset 4 of a 10-byte file at most 6 bytes are
    // read. The check above keeps this from going negative.
    const std::int64_t count = std::min<std::int64_t>(expected.size - offset, AmbrelProtocol::ProjectSyncRules::chunkBytes);
    ProjectSyncResult result;
    // The chunk after one read here comes from the file that chunk opened and proved.
    if (const auto held = offset > 0 ? heldReads_.resume(root, *request.path, expected, manual, offset) : std::nullopt) {
        result.data = readChunkAt(*held, offset, count, root / *request.path);
        // Advances by the bytes really read, which can be fewer than `count` when the file ends
        // early.
        heldReads_.advance(root, *request.path, offset + static_cast<std::int64_t>(result.data->size()));
        return result;
    }
    // The file is opened by root and relative path below, but resolving comes first so that a path
    // it refuses is not opened.
    const fs::path file = ProjectSyncPaths::resolve(*request.path, root, manual);
    auto descriptor = ProjectFileStates::openForReading(root, *request.path);
    // A missing file passes here only for a later chunk of a manual read, where
    // requireManualSourceUnchanged refuses it with its own message. Past the branch below the
    // descriptor is therefore set.
    if (!descriptor && !(offset > 0 && manual))
        throw ProjectFileStates::conflictError(file);
    // Taken before the proof, so that a write while it hashes lets the file go.
    struct stat attributes {};
    if (descriptor && ::fstat(descriptor->get(), &attributes) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot read the attributes of " + file.string());
    if (offset > 0 && manual)
        requireManualSourceUnchanged(descriptor, expected.size, file);
    else
        verified_.require(expected, descriptor->get(), file, manual);
    result.data = readChunkAt(descriptor->get(), offset, count, file);
    // The descriptor moves into heldReads_, so it must not be used after this line. The offset
    // stored with it is where the next chunk starts.
    heldReads_.hold(root, *request.path, expected, manual, std::move(*descriptor), FileStamp::of(attributes),
        offset + static_cast<std::int64_t>(result.data->size()));
    return result;
}

// Deletes a file only while it still matches the state the sender expects, and backs it up first.
// An exception at any step before the removal leaves the file in place.
void FolderProjectSyncStore::remove(const ProjectSyncRequest& request, const fs::path& root) const
{
    if (!request.path || !request.expected)
        throw invalidRequest("Deleting a project file requires its baseline.");
    const bool manual = isManualRequest(request);
    const fs::path file = ProjectSyncPaths::resolve(*request.path, root, manual);
    ProjectFileStates::checkConflict(request.expected, file, manual);
    ProjectSyncBackups::backUp(root, *request.path, backupsFolder_);
    // Checked again because the file may have changed while it was being backed up; the backup
    // would then not hold what is about to be deleted.
    ProjectFileStates::checkConflict(request.expected, file, manual);
    // The hook is optional. It runs after the last check, directly before the file goes.
    if (beforeReplacing_)
        beforeReplacing_(file);
    // Only a regular file is deleted: a folder put in its place since the check stays whole.
    ProjectSyncPaths::removeFile(root, *request.path);
    // Answered once the deletion is on disk: the sender records the file as gone.
    ProjectSyncPaths::syncFolder(root, ProjectSyncPaths::folderOf(*request.path));
}

} // namespace AmbrelClient
