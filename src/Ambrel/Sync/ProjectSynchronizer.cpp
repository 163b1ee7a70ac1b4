#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Support/SharedJSON.hpp"
#include "Ambrel/Sync/ProjectSyncModel.hpp"
#include "Ambrel/Sync/ProjectSyncTexts.hpp"
#include "AmbrelClient/Peer/Calls/MacUIProxyCall.hpp"
#include "AmbrelClient/ProjectSync/FileStateCache.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncBackups.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncStore.hpp"
#include "AmbrelClient/ProjectSync/SyncDataStream.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/ErrorDescription.hpp"
#include "Platform/ForEachInOrder.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

namespace Ambrel::Sync {

namespace fs = std::filesystem;
using AmbrelProtocol::ProjectSyncProgress;
using AmbrelProtocol::ProjectSyncRequest;
using AmbrelProtocol::ProjectSyncResult;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::StreamFrame;
using AmbrelProtocol::SyncManifest;
using Foundation::UnicodeText::canonicallyEqual;
using Operation = ProjectSyncRequest::Operation;
using Code = RPCErrorInfo::Code;

namespace {

// A read failure is an error here, unlike for the other state files, so that a binding list
// that exists is never taken for an empty one.
std::string readBindingsText(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        throw std::system_error(errno, std::generic_category(), ProjectSyncTexts::couldNotOpen(file.filename().string()));
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad())
        throw std::system_error(EIO, std::generic_category(), ProjectSyncTexts::couldNotRead(file.filename().string()));
    return text;
}

// The upstream Proxy's pairing with this device, whatever its status, when its Mac reports the
// Proxy role.
std::optional<AmbrelClient::Pairing> syncUpstreamPairing(ProjectSyncModel model)
{
    const auto upstream = model.context.hostConfig()->upstreamProxyID;
    const auto local = model.context.localDeviceId();
    if (!upstream || !local)
        return std::nullopt;
    for (const AmbrelClient::Pairing& pairing : model.context.pairings())
        if (canonicallyEqual(pairing.macDeviceId, *upstream) && canonicallyEqual(pairing.iosDeviceId, *local)
            && pairing.mac.macRole == AmbrelProtocol::MacRole::Proxy)
            return pairing;
    return std::nullopt;
}

// The Git publish and pull get 15 minutes for their single call, other operations a minute and a
// half.
std::chrono::seconds syncRequestTimeout(Operation operation)
{
    if (operation == Operation::GitPublish || operation == Operation::GitPull)
        return std::chrono::seconds(900);
    return std::chrono::seconds(90);
}

// Large copies go at the speed of memory, of which one thread uses only part.
constexpr std::size_t stagingCopyThreads = 4;

// Creates exactly this folder, private, failing when anything is there already.
void createStagingFolder(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), ProjectSyncTexts::couldNotCreate(folder.string()));
}

// Copies one regular file, opened beneath the root, to a new file with its permissions. Returns
// the state that the file state cache knows for the source as it stood throughout the copy,
// which the copy then holds too, and the cache knows it for the copy, which the upload's reads
// then prove without hashing it again; none when the source changed meanwhile or is not known.
std::optional<AmbrelProtocol::SyncFileState> copySourceFile(int root, const std::string& path,
    const fs::path& destination)
{
    const Platform::UniqueFd source
        = AmbrelClient::ProjectSyncPaths::openResolved(root, path, false, O_RDONLY | O_NONBLOCK);
    struct stat attributes {};
    if (::fstat(source.get(), &attributes) != 0)
        throw std::system_error(errno, std::generic_category(), ProjectSyncTexts::couldNotExamine(path));
    if (!S_ISREG(attributes.st_mode))
        throw std::system_error(EINVAL, std::generic_category(), ProjectSyncTexts::notARegularFile(path));
    const mode_t mode = attributes.st_mode & 07777;
    const Platform::UniqueFd copy(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!copy)
        throw std::system_error(errno, std::generic_category(), ProjectSyncTexts::couldNotCreate(destination.string()));
    AmbrelClient::ProjectSyncBackups::copyContentsWithMode(source.get(), copy.get(), mode, path);
    auto state = AmbrelClient::FileStateCache::shared().findThroughout(source.get(), attributes);
    struct stat copied {};
    if (state && ::fstat(copy.get(), &copied) == 0)
        AmbrelClient::FileStateCache::shared().rememberWritten(copied, *state);
    return state;
}

// The root is checked and opened once; each file is then opened beneath it without following
// a link, and each staging folder is created once, before the files are copied several at
// once. Returns the states the copies are known to have without reading them again.
SyncManifest copySourceFiles(const fs::path& root, const fs::path& staging,
    const std::vector<std::string>& paths)
{
    const Platform::UniqueFd rootFolder = AmbrelClient::ProjectSyncPaths::openProjectRoot(root);
    std::set<fs::path> createdFolders;
    for (const std::string& path : paths) {
        const fs::path folder = (staging / path).parent_path();
        if (createdFolders.insert(folder).second)
            fs::create_directories(folder);
    }
    SyncManifest known;
    Platform::forEachInOrder(
        paths.size(), stagingCopyThreads,
        [&](std::size_t index) { return copySourceFile(rootFolder.get(), paths[index], staging / paths[index]); },
        [&](std::size_t index, std::optional<AmbrelProtocol::SyncFileState> state) {
            if (state)
                known.emplace(paths[index], std::move(*state));
        });
    return known;
}

// A cancelled transfer reads no further chunk.
asio::awaitable<void> throwIfTransferCancelled()
{
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none)
        throw std::system_error(ECANCELED, std::generic_category(), ProjectSyncTexts::transferCancelled);
}

std::string abortFailureText(const std::exception_ptr& first, const std::exception_ptr& abort)
{
    return ProjectSyncTexts::uploadCleanupFailed(Platform::errorDescription(first), Platform::errorDescription(abort));
}

// The local write refuses a download's bytes in the words it has for an upload, which this
// Mac's side of a download is not.
std::exception_ptr asDownloadFailure(std::exception_ptr failure, const std::string& incomplete)
{
    // Rethrowing is how the type behind the pointer is found out. Only an RPCErrorInfo with the
    // code Invalid is replaced, by one with the text `incomplete`; other codes and other exception
    // types leave the blocks and the original failure is returned.
    try {
        std::rethrow_exception(failure);
    } catch (const RPCErrorInfo& refusal) {
        if (refusal.code == Code::Invalid)
            return std::make_exception_ptr(RPCErrorInfo(Code::Invalid, incomplete));
    } catch (...) {
    }
    return failure;
}

} // namespace

// Only takes over its collaborators; the state file is not read before loadIfNeeded().
ProjectSynchronizer::ProjectSynchronizer(Platform::Strand main, asio::any_io_executor worker,
    std::shared_ptr<AmbrelClient::ProjectSyncStore> store, std::string defaultTransport, fs::path stateFile,
    std::shared_ptr<AmbrelClient::GitProjectStore> gitStore)
    : main_(std::move(main))
    , worker_(std::move(worker))
    , store_(std::move(store))
    , defaultTransport_(std::move(defaultTransport))
    , stateFile_(std::move(stateFile))
    , gitStore_(std::move(gitStore))
{
}

void ProjectSynchronizer::loadIfNeeded()
{
    if (loaded_.get())
        return;
    std::error_code missing;
    if (fs::exists(stateFile_, missing)) {
        const std::string text = readBindingsText(stateFile_);
        bindings_.set(Foundation::decodeJSON<std::vector<Binding>>(text, Foundation::DateForm::ISO8601));
    } else if (missing) {
        throw std::system_error(missing, ProjectSyncTexts::couldNotExamine(stateFile_.filename().string()));
    }
    loaded_.set(true);
}

void ProjectSynchronizer::save() const
{
    if (saved_ == bindings_.get())
        return;
    // Compact, in field order: the shared pretty printer is for the other state files.
    const std::string text = Foundation::encodeValueText(bindings_.get(), Foundation::DateForm::ISO8601);
    Support::writeEncodedFileOrRefuse(stateFile_, [&text] { return text; });
    saved_ = bindings_.get();
}

std::optional<AmbrelClient::Pairing> ProjectSynchronizer::upstreamProxyPairing(ProjectSyncModel model)
{
    return syncUpstreamPairing(model);
}

std::optional<ProjectSynchronizer::Binding> ProjectSynchronizer::binding(const std::string& projectID,
    ProjectSyncModel model) const
{
    const auto pairing = syncUpstreamPairing(model);
    return Bindings::bindingForProject(bindings_.get(), projectID,
        pairing ? std::optional(pairing->macDeviceId) : std::nullopt, model.context.localDeviceId());
}

void ProjectSynchronizer::setPendingSession(const std::string& sessionID, bool pending, const std::string& projectID,
    ProjectSyncModel model)
{
    const auto found = binding(projectID, model);
    if (!found)
        return;
    std::vector<Binding> list = bindings_.get();
    const auto position = std::find_if(list.begin(), list.end(),
        [&found](const Binding& candidate) { return canonicallyEqual(candidate.id, found->id); });
    if (position == list.end())
        return;
    const auto index = static_cast<std::size_t>(position - list.begin());
    const auto previous = position->pendingSessions;
    std::vector<std::string> marks = previous.value_or(std::vector<std::string>{});
    const auto mark = std::find_if(marks.begin(), marks.end(),
        [&sessionID](const std::string& marked) { return canonicallyEqual(marked, sessionID); });
    if (pending == (mark != marks.end()))
        return;
    if (pending)
        marks.push_back(sessionID);
    else
        marks.erase(mark);
    position->pendingSessions = std::move(marks);
    bindings_.set(std::move(list));
    try {
        save();
    } catch (...) {
        // The file still holds the old marks, so memory goes back to them.
        std::vector<Binding> restored = bindings_.get();
        restored[index].pendingSessions = previous;
        bindings_.set(std::move(restored));
        throw;
    }
}

ProjectSynchronizer::ProgressReporter ProjectSynchronizer::makeProgressReporter()
{
    std::string generation = Foundation::newUUIDText();
    progressGeneration_.set(generation);
    progress_.set(std::nullopt);
    return [weak = weak_from_this(), main = main_, generation](const ProjectSyncProgress& report) {
        asio::post(main, [weak, generation, report] {
            const auto self = weak.lock();
            if (!self || !self->busy_.get() || self->progressGeneration_.get() != generation)
                return;
            self->progress_.set(report);
            self->status_.set(report.message);
        });
    };
}

void ProjectSynchronizer::endOperation(SyncedRemoteTasks& tasks)
{
    progressGeneration_.set(std::nullopt);
    busy_.set(false);
    tasks.scheduleRemoteAutoSync();
}

ProjectSynchronizer::OperationGuard::OperationGuard(ProjectSynchronizer& owner, SyncedRemoteTasks& tasks)
    : owner_(owner.weak_from_this())
    , tasks_(&tasks)
{
    owner.busy_.set(true);
}

ProjectSynchronizer::OperationGuard::OperationGuard(OperationGuard&& other) noexcept
    : owner_(std::exchange(other.owner_, {}))
    , tasks_(other.tasks_)
{
}

ProjectSynchronizer::OperationGuard::~OperationGuard()
{
    if (const auto owner = owner_.lock())
        owner->endOperation(*tasks_);
}

ProjectSynchronizer::OperationGuard ProjectSynchronizer::takeOperation(const char* refusal, ProjectSyncModel model)
{
    assert(main_.running_in_this_thread());
    if (busy_.get())
        throw RPCErrorInfo(Code::Unavailable, refusal);
    return OperationGuard(*this, model.tasks);
}

asio::awaitable<ProjectSyncResult> ProjectSynchronizer::send(ProjectSyncRequest request,
    std::optional<std::string> revision, ProjectSyncModel model)
{
    request.workspaceRevision = std::move(revision);
    Foundation::JSONValue params = AmbrelProtocol::wire(request);
    auto call = AmbrelClient::callProxyAsMacUI(model.context.gateway(), model.context.executionMode().clientUsesProxy(),
        AmbrelProtocol::RPCMethod::ProjectSync, std::move(params), syncRequestTimeout(request.operation));
    std::optional<Foundation::JSONValue> result;
    try {
        result = co_await std::move(call);
    } catch (RPCErrorInfo& error) {
        // The Proxy's scan says its files remain: the user must know which computer holds them.
        constexpr std::string_view tooMany = AmbrelClient::ProjectSourceFiles::tooManyFilesOpening;
        if (error.message.starts_with(tooMany))
            error.message.insert(tooMany.size(), ProjectSyncTexts::onProxy);
        throw;
    }
    co_return AmbrelProtocol::wireDecode<ProjectSyncResult>(*result);
}

asio::awaitable<StagedSource> ProjectSynchronizer::stageSourceFiles(fs::path root, std::optional<SyncManifest> unchanged)
{
    assert(main_.running_in_this_thread());
    std::function<SyncManifest()> scanBefore = [root] { return AmbrelClient::ProjectFileStates::manifest(root); };
    SyncManifest before = co_await onWorker(std::move(scanBefore));
    const auto isUnchanged = [&unchanged](const std::string& path, const AmbrelProtocol::SyncFileState& state) {
        if (!unchanged)
            return false;
        const auto known = unchanged->find(path);
        return known != unchanged->end() && known->second == state;
    };
    std::vector<std::string> copied;
    for (const auto& [path, state] : before)
        if (!isUnchanged(path, state))
            copied.push_back(path);
    // Canonical, since the manifest refuses a root reached through a symbolic link.
    const fs::path staging = fs::canonical(fs::temp_directory_path()) / ("ambrel-project-" + Foundation::newUpperCaseUUIDText());
    createStagingFolder(staging);
    std::exception_ptr failure;
    try {
        auto verifying = verifyStaging(root, staging, std::move(before), std::move(copied));
        SyncManifest copy = co_await std::move(verifying);
        co_return StagedSource{staging, std::move(copy)};
    } catch (...) {
        failure = std::current_exception();
    }
    std::error_code removal;
    fs::remove_all(staging, removal);
    if (removal)
        throw RPCErrorInfo(Code::InternalError, ProjectSyncTexts::stagingCleanupFailed + removal.message());
    std::rethrow_exception(failure);
}

asio::awaitable<SyncManifest> ProjectSynchronizer::verifyStaging(fs::path root, fs::path staging, SyncManifest before,
    std::vector<std::string> copied)
{
    std::function<SyncManifest()> copying
        = [&root, &staging, &copied] { return copySourceFiles(root, staging, copied); };
    const SyncManifest known = co_await onWorker(std::move(copying));
    if (afterStagingCopy_)
        afterStagingCopy_(staging);
    // The copies and the folder are checked side by side; the copies' failure comes first. A copy
    // made from a source the scan hashed, unchanged throughout, holds the scanned state; only the
    // others are hashed, and the folder's unchanged files are known to the manifest's cache.
    using namespace asio::experimental::awaitable_operators;
    std::function<bool()> checkCopies = [&staging, &copied, &before, &known] {
        return std::all_of(copied.begin(), copied.end(), [&](const std::string& path) {
            const auto vouched = known.find(path);
            if (vouched != known.end() && vouched->second == before.at(path))
                return true;
            return AmbrelClient::ProjectFileStates::cachedFileStateBeneath(staging, path) == before.at(path);
        });
    };
    std::function<SyncManifest()> scanAfter = [&root] { return AmbrelClient::ProjectFileStates::manifest(root); };
    auto checkingCopies = Platform::settled(onWorker(std::move(checkCopies)));
    auto scanningAfter = Platform::settled(onWorker(std::move(scanAfter)));
    auto [copiesChecked, scanned] = co_await (std::move(checkingCopies) && std::move(scanningAfter));
    const bool copiesMatch = copiesChecked.take();
    const SyncManifest after = scanned.take();
    if (before != after || !copiesMatch)
        throw RPCErrorInfo(Code::Invalid, ProjectSyncTexts::stagingChanged);
    co_return before;
}

namespace {

// Takes the steps from `next` on, one after another, while another lane takes them too.
asio::awaitable<void> stepLane(
    std::size_t count, std::size_t& next, const std::function<asio::awaitable<void>(std::size_t)>& step)
{
    while (next < count) {
        const std::size_t index = next++;
        std::exception_ptr failure;
        try {
            co_await step(index);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            next = count;
            std::rethrow_exception(failure);
        }
    }
}

} // namespace

asio::awaitable<void> ProjectSynchronizer::twoAtATime(std::size_t count, IndexedStep step)
{
    using namespace asio::experimental::awaitable_operators;
    std::size_t next = 0;
    auto [first, second]
        = co_await (Platform::settled(stepLane(count, next, step)) && Platform::settled(stepLane(count, next, step)));
    first.take();
    second.take();
}

// The explicit transfers scan folders on the worker too.
template asio::awaitable<SyncManifest> ProjectSynchronizer::onWorker(std::function<SyncManifest()> work);

std::optional<std::size_t> ProjectSynchronizer::currentBindingIndex(const std::string& bindingID,
    ProjectSyncModel model) const
{
    const std::vector<Binding>& list = bindings_.get();
    const auto position = std::find_if(list.begin(), list.end(),
        [&bindingID](const Binding& candidate) { return canonicallyEqual(candidate.id, bindingID); });
    if (position == list.end())
        return std::nullopt;
    // The first binding of its project for the Proxy and device in use, on the workspace the
    // Proxy reports now.
    const auto current = binding(position->projectID, model);
    const auto host = model.context.remoteHost();
    if (!current || !canonicallyEqual(current->id, bindingID) || !position->environmentRevision || !host
        || !host->executionWorkspaceRevision || *host->executionWorkspaceRevision != *position->environmentRevision)
        return std::nullopt;
    return static_cast<std::size_t>(position - list.begin());
}

// A checkpoint for long operations. Coroutines that await each other directly share one
// cancellation state, so this sees a cancellation asked of the caller and ends it with
// operation_aborted.
asio::awaitable<void> ProjectSynchronizer::stopIfCancelled()
{
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
}

const ProjectSynchronizer::Binding* ProjectSynchronizer::bindingWithID(const std::string& bindingID) const
{
    for (const Binding& candidate : bindings_.get())
        if (canonicallyEqual(candidate.id, bindingID))
            return &candidate;
    return nullptr;
}

// The store's work runs on the store's own strand, whichever strand awaits the answer.
asio::awaitable<ProjectSyncResult> ProjectSynchronizer::askLocalStore(ProjectSyncRequest request, fs::path root)
{
    auto handling = store_->handle(std::move(request), std::move(root));
    co_return co_await Platform::onStrand(store_->strand(), std::move(handling));
}

asio::awaitable<ProjectSyncResult> ProjectSynchronizer::askSide(bool proxySide, ProjectSyncRequest request,
    const std::optional<std::string>& revision, const fs::path& root, ProjectSyncModel model)
{
    if (proxySide) {
        auto sending = send(std::move(request), revision, model);
        co_return co_await std::move(sending);
    }
    auto asking = askLocalStore(std::move(request), root);
    co_return co_await std::move(asking);
}

// Which byte counts of a manual transfer are reported: the first, then one for each percent of
// the file, so that a large file's progress moves without a report for every frame.
class ProjectSynchronizer::TransferPace {
public:
    explicit TransferPace(std::int64_t size)
        : size_(size)
    {
    }

    // Whole percent, rounded down. For a file of 1000 bytes, 0 gives step 0 and is reported, 5
    // gives 0 again and is not, 10 gives 1 and is. A size of zero counts as 100 and avoids the
    // division.
    bool due(std::int64_t moved)
    {
        const std::int64_t step = size_ > 0 ? moved * 100 / size_ : 100;
        if (step == reported_)
            return false;
        reported_ = step;
        return true;
    }

private:
    std::int64_t size_;
    // No byte count gives this step, so the first call is due even with nothing moved.
    std::int64_t reported_ = -1;
};

void ProjectSynchronizer::reportMoved(const FileTransfer& transfer, TransferPace& pace, std::int64_t moved)
{
    if (transfer.manual && pace.due(moved))
        progress_.set(ProjectSyncProgress{status_.get(), moved, transfer.desired.size, moved});
}

std::optional<std::string> ProjectSynchronizer::downloadStreamSender(const FileTransfer& transfer,
    ProjectSyncModel model)
{
    // An empty file is written without any read.
    if (transfer.direction != TransferDirection::Download || transfer.desired.size == 0)
        return std::nullopt;
    return model.context.hostConfig()->upstreamProxyID;
}

AmbrelClient::ProjectSyncStore::StreamedBytes ProjectSynchronizer::arrivalReporter(const FileTransfer& transfer,
    std::shared_ptr<const bool> live)
{
    if (!transfer.manual)
        return {};
    // The start was reported before the read was asked for; the pace is then used on the
    // store's strand only.
    auto pace = std::make_shared<TransferPace>(transfer.desired.size);
    pace->due(0);
    const std::int64_t size = transfer.desired.size;
    return [weak = weak_from_this(), main = main_, pace, live = std::move(live), size](std::int64_t received) {
        if (!pace->due(received))
            return;
        asio::post(main, [weak, live, size, received] {
            const auto self = weak.lock();
            if (!self || !*live)
                return;
            self->progress_.set(ProjectSyncProgress{self->status_.get(), received, size, received});
        });
    };
}

// Opens the local write on the store's strand, and tells the store which device sends the frames
// and whom to tell of their arrival.
asio::awaitable<ProjectSyncResult> ProjectSynchronizer::beginLocalStreamedWrite(ProjectSyncRequest request,
    fs::path root, std::string sender, AmbrelClient::ProjectSyncStore::StreamedBytes received)
{
    auto beginning
        = store_->beginStreamedWrite(std::move(request), std::move(root), std::move(sender), std::move(received));
    co_return co_await Platform::onStrand(store_->strand(), std::move(beginning));
}

asio::awaitable<void> ProjectSynchronizer::transferFile(FileTransfer transfer, ProjectSyncModel model)
{
    assert(main_.running_in_this_thread());
    const Binding* found = bindingWithID(transfer.bindingID);
    if (!found || !found->environmentRevision)
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::bindingMissing);
    // A copy: the list may change while the transfer waits.
    const TransferTarget target{found->projectID, found->environmentRevision};
    auto moving = moveFile(transfer, target, model);
    co_await std::move(moving);
}

asio::awaitable<void> ProjectSynchronizer::moveFile(const FileTransfer& transfer, const TransferTarget& target,
    ProjectSyncModel model)
{
    const bool upload = transfer.direction == TransferDirection::Upload;
    ProjectSyncRequest begin;
    begin.operation = Operation::BeginWrite;
    begin.projectId = target.projectID;
    begin.path = transfer.writePath.value_or(transfer.path);
    begin.expected = transfer.expected;
    begin.desired = transfer.desired;
    begin.manual = transfer.manual;
    // A Proxy that takes the bytes as stream frames names a stream; an older one ignores this.
    if (upload)
        begin.streamed = true;
    // Cleared once the transfer ends, so that no report of its bytes comes after.
    const auto live = std::make_shared<bool>(true);
    const std::optional<std::string> streamingProxy = downloadStreamSender(transfer, model);
    auto opening = streamingProxy
        ? beginLocalStreamedWrite(
              std::move(begin), transfer.writeRoot, *streamingProxy, arrivalReporter(transfer, live))
        : askSide(upload, std::move(begin), target.revision, transfer.writeRoot, model);
    const ProjectSyncResult opened = co_await std::move(opening);
    if (!opened.transferId)
        throw RPCErrorInfo(Code::InternalError,
            upload ? ProjectSyncTexts::uploadNotStaged : ProjectSyncTexts::downloadNotStaged);
    const std::string transferID = *opened.transferId;

    std::exception_ptr failure;
    try {
        auto moving = !opened.streamId ? moveChunks(transfer, target, transferID, model)
            : upload                   ? streamChunks(transfer, target, transferID, *opened.streamId, model)
                                       : receiveStreamed(transfer, target, transferID, *opened.streamId, model);
        co_await std::move(moving);
    } catch (...) {
        failure = std::current_exception();
    }
    *live = false;
    if (!failure)
        co_return;

    // A cancelled transfer still gives up its write: the abort itself must not be cancelled.
    co_await asio::this_coro::reset_cancellation_state();
    ProjectSyncRequest abort;
    abort.operation = Operation::AbortWrite;
    abort.projectId = target.projectID;
    abort.transferId = transferID;
    abort.manual = transfer.manual;
    std::exception_ptr abortFailure;
    try {
        auto aborting = askSide(upload, std::move(abort), target.revision, transfer.writeRoot, model);
        co_await std::move(aborting);
    } catch (...) {
        abortFailure = std::current_exception();
    }
    // This Mac's own staging is dropped when it expires; only the Proxy's needs telling.
    if (abortFailure && upload)
        throw RPCErrorInfo(Code::Unavailable, abortFailureText(failure, abortFailure));
    std::rethrow_exception(failure);
}

// `expected` is the state the file should have where it is read, which is the transfer's
// `desired`. In BeginWrite the transfer's own `expected` goes into that field, so the two requests
// must not be filled alike.
ProjectSyncRequest ProjectSynchronizer::readRequest(const FileTransfer& transfer, const TransferTarget& target,
    std::int64_t offset)
{
    ProjectSyncRequest read;
    read.operation = Operation::Read;
    read.projectId = target.projectID;
    read.path = transfer.path;
    read.expected = transfer.desired;
    read.offset = offset;
    read.manual = transfer.manual;
    return read;
}

asio::awaitable<Foundation::Bytes> ProjectSynchronizer::readChunk(const FileTransfer& transfer,
    const TransferTarget& target, std::int64_t offset, ProjectSyncModel model)
{
    co_await throwIfTransferCancelled();
    const bool fromProxy = transfer.direction == TransferDirection::Download;
    auto reading = askSide(fromProxy, readRequest(transfer, target, offset), target.revision, transfer.readRoot, model);
    ProjectSyncResult answer = co_await std::move(reading);
    if (transfer.incomplete
        && (!answer.data || answer.data->empty()
            || static_cast<std::int64_t>(answer.data->size()) > transfer.desired.size - offset))
        throw RPCErrorInfo(Code::Invalid, *transfer.incomplete);
    co_return AmbrelClient::chunkOfRead(std::move(answer.data));
}

asio::awaitable<void> ProjectSynchronizer::moveChunks(const FileTransfer& transfer, const TransferTarget& target,
    const std::string& transferID, ProjectSyncModel model, std::optional<Foundation::Bytes> first)
{
    const bool upload = transfer.direction == TransferDirection::Upload;
    TransferPace pace(transfer.desired.size);
    // A chunk read already came after its start was reported.
    if (first)
        pace.due(0);
    std::int64_t moved = 0;
    while (moved < transfer.desired.size) {
        reportMoved(transfer, pace, moved);
        Foundation::Bytes chunk;
        if (first) {
            chunk = std::move(*first);
            first.reset();
        } else {
            auto reading = readChunk(transfer, target, moved, model);
            chunk = co_await std::move(reading);
        }
        const auto chunkBytes = static_cast<std::int64_t>(chunk.size());
        ProjectSyncRequest append;
        append.operation = Operation::AppendWrite;
        append.projectId = target.projectID;
        append.transferId = transferID;
        append.offset = moved;
        append.data = std::move(chunk);
        append.manual = transfer.manual;
        auto appending = askSide(upload, std::move(append), target.revision, transfer.writeRoot, model);
        co_await std::move(appending);
        moved += chunkBytes;
    }
    auto committing = commitWrite(transfer, target, transferID, model);
    co_await std::move(committing);
}

asio::awaitable<void> ProjectSynchronizer::streamChunks(const FileTransfer& transfer, const TransferTarget& target,
    const std::string& transferID, std::uint32_t streamID, ProjectSyncModel model)
{
    TransferPace pace(transfer.desired.size);
    reportMoved(transfer, pace, 0);
    // Each frame's chunks are read on the store's strand in one visit.
    AmbrelClient::SyncChunkReader read
        = [this, &transfer, &target](std::int64_t offset) -> asio::awaitable<Foundation::Bytes> {
        co_await throwIfTransferCancelled();
        co_return co_await AmbrelClient::readSyncPiece(store_, readRequest(transfer, target, offset), transfer.readRoot,
            AmbrelClient::syncPieceEnd(offset, transfer.desired.size));
    };
    // Each frame counts as moved once the transport has taken it.
    AmbrelClient::SyncFrameSender send = [this, &transfer, &pace, &model](
                                             StreamFrame::SyncData data) -> asio::awaitable<void> {
        const auto end = static_cast<std::int64_t>(data.offset + data.data.size());
        auto sending = sendSyncData(std::move(data), model);
        co_await std::move(sending);
        reportMoved(transfer, pace, end);
    };
    auto streaming = AmbrelClient::streamSyncData(streamID, 0, transfer.desired.size, std::move(read), std::move(send));
    co_await std::move(streaming);
    auto committing = commitWrite(transfer, target, transferID, model);
    co_await std::move(committing);
}

asio::awaitable<void> ProjectSynchronizer::receiveStreamed(const FileTransfer& transfer, const TransferTarget& target,
    const std::string& transferID, std::uint32_t streamID, ProjectSyncModel model)
{
    // The bytes that arrive are reported by the local write; the start is reported here.
    if (transfer.manual)
        progress_.set(ProjectSyncProgress{status_.get(), 0, transfer.desired.size, 0});
    ProjectSyncRequest read = readRequest(transfer, target, 0);
    read.streamed = true;
    read.streamId = streamID;
    auto asking = send(std::move(read), target.revision, model);
    ProjectSyncResult answer = co_await std::move(asking);
    if (answer.streamId) {
        // The local commit waits for the frames still on their way, and checks the whole file.
        // Not cut by a cancellation, which the caller honours once the file is in.
        std::exception_ptr failure;
        try {
            auto committing = store_->handle(commitRequest(transfer, target, transferID), transfer.writeRoot);
            co_await asio::co_spawn(store_->strand(), std::move(committing),
                asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            std::rethrow_exception(asDownloadFailure(failure, transfer.incomplete.value_or(ProjectSyncTexts::notWholeFromProxy)));
        co_return;
    }
    // An older Proxy answers with the first chunk, as to any read.
    Foundation::Bytes first = AmbrelClient::chunkOfRead(std::move(answer.data));
    auto moving = moveChunks(transfer, target, transferID, model, std::move(first));
    co_await std::move(moving);
}

// Names the transfer only; path and file states were given when the write began.
ProjectSyncRequest ProjectSynchronizer::commitRequest(const FileTransfer& transfer, const TransferTarget& target,
    const std::string& transferID)
{
    ProjectSyncRequest commit;
    commit.operation = Operation::CommitWrite;
    commit.projectId = target.projectID;
    commit.transferId = transferID;
    commit.manual = transfer.manual;
    return commit;
}

asio::awaitable<void> ProjectSynchronizer::commitWrite(const FileTransfer& transfer, const TransferTarget& target,
    const std::string& transferID, ProjectSyncModel model)
{
    ProjectSyncRequest commit = commitRequest(transfer, target, transferID);
    const bool toProxy = transfer.direction == TransferDirection::Upload;
    auto committing = askSide(toProxy, std::move(commit), target.revision, transfer.writeRoot, model);
    co_await std::move(committing);
}

asio::awaitable<void> ProjectSynchronizer::sendSyncData(StreamFrame::SyncData data, ProjectSyncModel model)
{
    // Sent without waiting for an answer: the commit tells whether every piece arrived. The frame
    // is made before the awaited call: g++ 12 mishandles a brace list inside one.
    StreamFrame frame;
    frame.value = std::move(data);
    auto sending = AmbrelClient::streamToProxyAsMacUI(
        model.context.gateway(), model.context.executionMode().clientUsesProxy(), std::move(frame));
    co_await std::move(sending);
}

asio::awaitable<ProjectSyncResult> ProjectSynchronizer::listFolder(std::string bindingID, std::string path,
    bool fromProxy, ProjectSyncModel model)
{
    assert(main_.running_in_this_thread());
    const auto index = currentBindingIndex(bindingID, model);
    const auto host = model.context.remoteHost();
    if (!index || !host || !host->manualProjectSyncSupported.value_or(false))
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::browsingUnavailable);
    const Binding* found = &bindings_.get()[*index];
    ProjectSyncRequest request;
    request.operation = Operation::List;
    request.projectId = found->projectID;
    request.path = std::move(path);
    request.manual = true;
    if (fromProxy) {
        auto sending = send(std::move(request), found->environmentRevision, model);
        co_return co_await std::move(sending);
    }
    auto listing = askLocalStore(std::move(request), fs::path(found->localPath));
    co_return co_await std::move(listing);
}

asio::awaitable<std::pair<ProjectSyncResult, ProjectSyncResult>> ProjectSynchronizer::listBothSides(
    std::string bindingID, std::string path, ProjectSyncModel model)
{
    using namespace asio::experimental::awaitable_operators;
    // Only this Mac's failure cancels the other side; the Proxy's waits behind it, so that
    // when both fail this Mac's error is the one thrown.
    auto [here, there] = co_await (
        listFolder(bindingID, path, false, model) && Platform::settled(listFolder(bindingID, path, true, model)));
    co_return std::pair{std::move(here), there.take()};
}

} // namespace Ambrel::Sync
