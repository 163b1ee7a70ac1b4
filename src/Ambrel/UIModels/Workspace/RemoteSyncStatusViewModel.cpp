/*
 * Decides what one session shows about its project's sync from the folder binding, the error
 * recorded under the session's id and the synchronizer's current run. A missing binding is settled
 * first, then a binding with neither a run nor an error, and what remains becomes the full row.
 * The same error test picks the row's buttons and the sessions that syncFailuresOf returns.
 */
#include "Ambrel/UIModels/Workspace/RemoteSyncStatusViewModel.hpp"

#include "Ambrel/App/RemoteTaskTexts.hpp"
#include "Ambrel/UIModels/MainWindow/SyncLinks.hpp"
#include "Ambrel/UIModels/Workspace/SyncErrorSentence.hpp"

namespace Ambrel::UI {

RemoteSyncStatusViewModel RemoteSyncStatusViewModel::make(const ModelState& state,
    const AmbrelProtocol::SessionSummary& summary)
{
    RemoteSyncStatusViewModel model;
    const auto binding = syncBindingFor(state, summary.projectId);
    const auto error = state.remoteTaskErrors.find(summary.id);
    const bool failed = error != state.remoteTaskErrors.end();
    if (!binding) {
        if (failed) {
            model.shape = Shape::ErrorOnly;
            model.message = SyncErrorSentence::shortened(error->second, std::string());
        }
        return model;
    }
    // A busy synchronizer counts only when its active binding is this project's; a run for another
    // folder leaves this false.
    model.syncing = state.sync && state.sync->busy && state.sync->activeBindingID == binding->id;
    if (!model.syncing && !failed) {
        if (const auto told = state.remoteSyncNotices.find(summary.id); told != state.remoteSyncNotices.end()) {
            model.shape = Shape::Deletions;
            model.message = told->second;
            model.localPath = binding->localPath;
        }
        return model;
    }
    model.shape = Shape::Row;
    // Without an error this point is reached only while syncing, which already proved state.sync
    // is set, so reading its status is valid. With both, the error text wins while syncing stays
    // true.
    model.message = failed ? SyncErrorSentence::shortened(error->second, binding->localPath) : state.sync->status;
    model.showsButtons = failed && isSyncFailure(error->second);
    model.buttonsEnabled = model.showsButtons && !state.remoteSyncBusy;
    model.bindingID = binding->id;
    model.localPath = binding->localPath;
    return model;
}

bool RemoteSyncStatusViewModel::isSyncFailure(const std::string& error)
{
    return !App::RemoteTaskTexts::isUnconfirmedDelivery(error);
}

std::vector<std::string> RemoteSyncStatusViewModel::syncFailuresOf(const ModelState& state, const std::string& projectID)
{
    std::vector<std::string> sessions;
    for (const auto& summary : state.summaries) {
        if (summary.projectId != projectID)
            continue;
        const auto error = state.remoteTaskErrors.find(summary.id);
        if (error != state.remoteTaskErrors.end() && isSyncFailure(error->second))
            sessions.push_back(summary.id);
    }
    return sessions;
}

} // namespace Ambrel::UI
