/*
 * Carries a deletion over to the side that still has the file, which fromProxy selects. The entry
 * point checks that nothing else is running and that the binding is current, takes the operation
 * and hands a copy of the binding to a helper. The helper inspects the file on that side and asks
 * for its removal with the state it found. Its final status tells a file removed now from one that
 * was already gone.
 */
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Sync/ProjectSyncModel.hpp"
#include "Ambrel/Sync/ProjectSyncTexts.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <cassert>
#include <exception>
#include <utility>

namespace Ambrel::Sync {

using AmbrelProtocol::ProjectSyncRequest;
using AmbrelProtocol::ProjectSyncResult;
using AmbrelProtocol::RPCErrorInfo;

asio::awaitable<void> ProjectSynchronizer::keepDeletion(std::string bindingID, std::string path, bool fromProxy,
    ProjectSyncModel model)
{
    assert(main_.running_in_this_thread());
    const auto host = model.context.remoteHost();
    // The || binds tighter than the ?:, so either kind of running work gives no index and ends in
    // the same refusal as an unknown binding.
    const auto index
        = busy_.get() || model.tasks.isRemoteSyncBusy() ? std::nullopt : currentBindingIndex(bindingID, model);
    if (!index || !host->bidirectionalProjectSyncSupported.value_or(false))
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, ProjectSyncTexts::keepDeletionUnavailable);
    AmbrelProtocol::ProjectSyncRules::validate(path, true);

    Binding start = bindings_.get()[*index];
    // Held in this coroutine's frame until the awaited removal ends or throws, so it spans both
    // requests of removeKeptDeletion, which takes no guard of its own.
    const OperationGuard operation = takeOperation(ProjectSyncTexts::keepDeletionUnavailable, model);
    error_.set(std::nullopt);
    activeBindingID_.set(bindingID);
    auto removing = removeKeptDeletion(std::move(start), std::move(path), fromProxy, model);
    co_await std::move(removing);
}

asio::awaitable<void> ProjectSynchronizer::removeKeptDeletion(Binding start, std::string path, bool fromProxy,
    ProjectSyncModel model)
{
    const std::filesystem::path localRoot(start.localPath);
    ProjectSyncRequest inspect;
    inspect.operation = ProjectSyncRequest::Operation::Inspect;
    inspect.projectId = start.projectID;
    inspect.path = path;
    inspect.manual = true;
    auto inspecting = askSide(fromProxy, std::move(inspect), start.environmentRevision, localRoot, model);
    const ProjectSyncResult inspected = co_await std::move(inspecting);
    // An answer without a manifest is treated as an empty one, so it ends as a file already absent
    // and no removal is sent.
    const AmbrelProtocol::SyncManifest found = inspected.manifest.value_or(AmbrelProtocol::SyncManifest{});
    const auto entry = found.find(path);
    if (entry == found.end()) {
        status_.set(ProjectSyncTexts::fileAlreadyAbsent);
        co_return;
    }
    // The side removes the file only while it still has the state just seen, after its backup.
    ProjectSyncRequest remove;
    remove.operation = ProjectSyncRequest::Operation::Remove;
    remove.projectId = start.projectID;
    remove.path = path;
    remove.expected = entry->second;
    remove.manual = true;
    auto removing = askSide(fromProxy, std::move(remove), start.environmentRevision, localRoot, model);
    co_await std::move(removing);
    status_.set(ProjectSyncTexts::deletionKept);
}

} // namespace Ambrel::Sync
