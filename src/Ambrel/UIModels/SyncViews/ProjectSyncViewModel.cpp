/*
 * Turns the model state into what the sync sheet shows: make() builds one card per visible binding
 * through cardOf() and fills in the flags and lines around them, while newSelection() filters
 * selection changes.
 */
#include "Ambrel/UIModels/SyncViews/ProjectSyncViewModel.hpp"

#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "Ambrel/UIModels/SyncViews/VisibleSyncBindings.hpp"

namespace Ambrel::UI {

namespace {

ProjectSyncViewModel::Card cardOf(const Sync::Bindings::ProjectSyncBinding& binding)
{
    // Any transport other than "git" is headed File Sync and offers the switch.
    const bool git = binding.transport == "git";
    ProjectSyncViewModel::Card card;
    card.id = binding.id;
    card.heading = binding.name + (git ? " \u00b7 Git" : " \u00b7 File Sync");
    card.localPath = binding.localPath;
    card.projectID = binding.projectID;
    card.pendingSessions = binding.pendingSessions.value_or(std::vector<std::string>{});
    card.showsSwitchToGit = !git;
    // One pending session is enough to disable the exclusions; an absent list counts as empty.
    card.exclusionsEnabled = card.pendingSessions.empty();
    return card;
}

} // namespace

ProjectSyncViewModel ProjectSyncViewModel::make(const ModelState& state, const std::optional<std::string>& loadError)
{
    ProjectSyncViewModel model;
    // An absent remote host or an unset flag counts as not bound, so the warning stays until the
    // host reports true.
    model.showsWorkspaceWarning = !(state.remoteHost && state.remoteHost->executionWorkspaceBound.value_or(false));
    for (const auto& binding : visibleSyncBindings(state))
        model.cards.push_back(cardOf(binding));
    model.listEnabled = !state.remoteSyncBusy;
    if (state.sync) {
        model.status = state.sync->status;
        model.busy = state.sync->busy;
    }
    if (loadError)
        model.error = loadError;
    else if (state.sync)
        model.error = state.sync->error;
    return model;
}

std::optional<std::string> ProjectSyncViewModel::newSelection(
    const std::optional<std::string>& before, const std::optional<std::string>& now)
{
    if (!now || now == before)
        return std::nullopt;
    return now;
}

} // namespace Ambrel::UI
