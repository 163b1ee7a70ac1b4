#include "Ambrel/UIModels/Workspace/RemoteSyncStatusViewModel.hpp"

#include "Ambrel/UIModels/MainWindow/SyncLinks.hpp"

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
            model.message = error->second;
        }
        return model;
    }
    model.syncing = state.sync && state.sync->busy && state.sync->activeBindingID == binding->id;
    if (!model.syncing && !failed)
        return model;
    model.shape = Shape::Row;
    model.message = failed ? error->second : state.sync->status;
    model.showsButtons = failed;
    model.buttonsEnabled = failed && !state.remoteSyncBusy;
    model.bindingID = binding->id;
    model.localPath = binding->localPath;
    return model;
}

} // namespace Ambrel::UI
