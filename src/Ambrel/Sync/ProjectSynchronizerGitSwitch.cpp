/*
 * Changes how a binding is kept: it switches one to the Git transport or removes it from the list.
 * Both changes are refused while an operation runs or the binding has pending sessions. Each puts
 * the edited list in bindings_ first and then saves, and undoes the edit in memory if saving
 * throws, so that memory and file agree. The switch also requires both sides to hold the same
 * files.
 */
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Sync/ProjectSyncModel.hpp"
#include "Ambrel/Sync/ProjectSyncTexts.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"

#include <algorithm>
#include <cassert>
#include <exception>
#include <utility>

namespace Ambrel::Sync {

namespace fs = std::filesystem;
using AmbrelProtocol::ProjectSyncRequest;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::SyncManifest;
using Foundation::UnicodeText::canonicallyEqual;

asio::awaitable<void> ProjectSynchronizer::enableGitSync(std::string bindingID, ProjectSyncModel model)
{
    assert(main_.running_in_this_thread());
    loadIfNeeded();
    if (busy_.get())
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, ProjectSyncTexts::gitSwitchUnavailable);
    const auto index = currentBindingIndex(bindingID, model);
    // An absent pendingSessions counts as an empty list, so only a binding with at least one
    // pending session is refused here.
    if (!index || !bindings_.get()[*index].pendingSessions.value_or(std::vector<std::string>{}).empty())
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, ProjectSyncTexts::gitSwitchUnavailable);
    const OperationGuard operation = takeOperation(ProjectSyncTexts::gitSwitchUnavailable, model);
    auto switching = switchToGit(std::move(bindingID), model);
    co_await std::move(switching);
}

asio::awaitable<void> ProjectSynchronizer::switchToGit(std::string bindingID, ProjectSyncModel model)
{
    // A copy, as the list may be replaced during the awaits below. It also keeps the former
    // transport for the case where saving fails.
    const Binding start = *bindingWithID(bindingID);
    std::function<SyncManifest()> scan = [root = fs::path(start.localPath)] {
        return AmbrelClient::ProjectFileStates::manifest(root);
    };
    const SyncManifest local = co_await onWorker(std::move(scan));
    ProjectSyncRequest request;
    request.operation = ProjectSyncRequest::Operation::Manifest;
    request.projectId = start.projectID;
    auto asking = send(std::move(request), start.environmentRevision, model);
    const AmbrelProtocol::ProjectSyncResult remote = co_await std::move(asking);
    // The whole manifests must match: one file with another state, or present on one side only,
    // stops the switch. A missing remote manifest stops it too, even when the local folder is
    // empty.
    if (!remote.manifest || *remote.manifest != local)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, ProjectSyncTexts::gitSwitchSidesDiffer);

    // Found again by identifier: the list may have changed while the manifests were made.
    std::vector<Binding> list = bindings_.get();
    const auto position = std::find_if(list.begin(), list.end(),
        [&bindingID](const Binding& candidate) { return canonicallyEqual(candidate.id, bindingID); });
    if (position == list.end())
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, ProjectSyncTexts::gitSwitchUnavailable);
    // Taken before the list is moved away, as the rollback needs the position in the list then
    // held by bindings_. It stays valid because nothing is awaited between here and there.
    const auto index = static_cast<std::size_t>(position - list.begin());
    position->transport = "git";
    bindings_.set(std::move(list));
    try {
        save();
    } catch (...) {
        // Puts back only the transport, in the current list, and leaves its other fields as they
        // are.
        std::vector<Binding> restored = bindings_.get();
        restored[index].transport = start.transport;
        bindings_.set(std::move(restored));
        throw;
    }
    status_.set(ProjectSyncTexts::gitSyncEnabled);
}

// Removes only the binding; no file on either side is touched here. There is no await, so the
// checks still hold when the list is replaced.
void ProjectSynchronizer::unlink(const std::string& bindingID)
{
    assert(main_.running_in_this_thread());
    if (busy_.get())
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, ProjectSyncTexts::unlinkWhileBusy);
    if (const Binding* first = bindingWithID(bindingID);
        first && !first->pendingSessions.value_or(std::vector<std::string>{}).empty())
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, ProjectSyncTexts::unlinkWithPendingTasks);
    std::vector<Binding> list = bindings_.get();
    const auto removed = std::erase_if(list,
        [&bindingID](const Binding& candidate) { return canonicallyEqual(candidate.id, bindingID); });
    // An unknown identifier is no error: the unchanged list is saved again, and a failure needs no
    // rollback.
    if (removed == 0)
        return save();
    // A second copy, taken because list has already lost the binding. It must be read before the
    // set below replaces the stored list.
    std::vector<Binding> previous = bindings_.get();
    bindings_.set(std::move(list));
    try {
        save();
    } catch (...) {
        bindings_.set(std::move(previous)); // The file still holds the binding.
        throw;
    }
}

} // namespace Ambrel::Sync
