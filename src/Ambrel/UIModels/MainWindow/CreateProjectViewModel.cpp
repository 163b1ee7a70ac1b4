/*
 * Carries the creation of a project from the folders picked to a saved group and the folders'
 * synchronization, in steps that can be resumed after a failure. begin() makes a plan,
 * ensureProjectGroup() writes it to the store, and groupReady() keeps the resulting identifiers.
 * advance() and folderSynchronized() then walk the folders by index, until finish() hands back
 * what was made or fail() records why it stopped. The view model is computed from that state and
 * the model's mirror, and changes neither.
 */
#include "Ambrel/UIModels/MainWindow/CreateProjectViewModel.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <algorithm>

namespace Ambrel::UI {

namespace {

// Shared by the plan and the button's rule, so a name of nothing but white space counts as empty
// in both.
std::string trimmedName(const std::string& name)
{
    return std::string(Foundation::UnicodeText::trimmed(name, Foundation::UnicodeText::Spaces::White));
}

} // namespace

void CreateProjectState::addFolder(const std::filesystem::path& folder)
{
    // Paths are compared as written, without a look at the disk. A folder already listed is not
    // added twice, but can still fill in an empty name.
    if (std::ranges::find(folders, folder) == folders.end())
        folders.push_back(folder);
    // Only an exactly empty name is filled in: one the user typed, spaces included, stays.
    if (name.empty())
        name = folder.filename().string();
}

void CreateProjectState::removeFolder(const std::filesystem::path& folder)
{
    std::erase(folders, folder);
}

// Serves the first try and a retry alike. With a group already saved, the plan carries its
// identifier and no new group, so a retry makes no second one; `completed` is left alone, so
// folders already synchronized are not done again.
CreateProjectPlan CreateProjectState::begin()
{
    working = true;
    cancelling = false;
    error.reset();
    CreateProjectPlan plan{folders, savedGroupID.value_or(std::string()), std::nullopt};
    if (!savedGroupID) {
        Host::SessionGroup group;
        group.id = Foundation::newUUIDText();
        group.name = trimmedName(name);
        // The identifier is copied before the group is moved into the plan, as the move may leave
        // it empty.
        plan.groupID = group.id;
        plan.newGroup = std::move(group);
    }
    return plan;
}

void CreateProjectState::groupReady(ProjectGroupReady ready)
{
    savedGroupID = std::move(ready.groupID);
    projectIDs = std::move(ready.projectIDs);
}

// Gives the index of the next folder to synchronize, or none when all are done. With three folders
// and `completed` at 1 it returns 1, the second folder; folderSynchronized(1) then makes it 2.
// Asking again without reporting a folder returns the same index.
std::optional<std::size_t> CreateProjectState::advance(bool throughProxy)
{
    // Without the proxy no folder needs synchronizing, so all count as done; max keeps the count
    // from going down.
    if (!throughProxy)
        completed = std::max(completed, folders.size());
    if (completed >= folders.size())
        return std::nullopt;
    return completed;
}

void CreateProjectState::folderSynchronized(std::size_t index)
{
    completed = index + 1;
}

// Only raises a flag, which stops nothing by itself; with no work under way the request is
// dropped.
void CreateProjectState::requestCancel()
{
    if (working)
        cancelling = true;
}

// The saved group, the project identifiers and `completed` stay, which is what lets the next
// begin() resume.
void CreateProjectState::fail(std::string sentence)
{
    working = false;
    cancelling = false;
    error = std::move(sentence);
}

std::optional<std::pair<std::string, std::string>> CreateProjectState::finish()
{
    working = false;
    cancelling = false;
    if (projectIDs.empty() || !savedGroupID)
        return std::nullopt;
    // Identifiers are in folder order, so this is the first folder's project.
    return std::pair{projectIDs.front(), *savedGroupID};
}

bool CreateProjectViewModel::remoteSyncBusy(const ModelState& model)
{
    // The derived flag and its inputs may reach the mirror in separate wakes; any one counts.
    return model.remoteSyncBusy || model.preparingRemoteTask || (model.sync && model.sync->busy);
}

CreateProjectViewModel CreateProjectViewModel::make(const CreateProjectState& state, const ModelState& model)
{
    CreateProjectViewModel view;
    for (const auto& folder : state.folders)
        view.folders.push_back({folder.string(), folder.filename().string()});
    // Once the group is saved the list stays fixed, even after a failure: `completed` is an index
    // into it, and removing an earlier folder would make a retry skip one.
    view.foldersEditable = !state.working && !state.savedGroupID;
    view.primaryTitle = state.error ? "Retry Sync" : "Create project";
    const bool waitsForSync = model.mode.clientUsesProxy() && remoteSyncBusy(model);
    view.primaryEnabled =
        !state.working && !trimmedName(state.name).empty() && !state.folders.empty() && !waitsForSync;
    view.closable = !state.working;
    view.cancelTitle = state.cancelling ? "Cancelling…" : "Cancel";
    view.cancelEnabled = !state.cancelling;
    view.showsProgress = state.working;
    if (state.working) {
        const std::size_t total = state.folders.size();
        // Capped for the moment after the last folder: with 3 of 3 completed it reads "3 of 3",
        // not "4 of 3".
        const std::size_t number = std::min(state.completed + 1, total);
        view.progressLine = "Synchronizing folder " + std::to_string(number) + " of " + std::to_string(total);
        if (model.sync) {
            if (model.sync->progress)
                view.progressFraction = model.sync->progress->fraction();
            view.status = model.sync->status;
        }
    }
    view.error = state.error;
    return view;
}

// Projects come first, because the group refers to their identifiers.
ProjectGroupReady ensureProjectGroup(Host::HostStore& store, const CreateProjectPlan& plan)
{
    ProjectGroupReady ready{{}, plan.groupID};
    for (const auto& folder : plan.folders)
        ready.projectIDs.push_back(store.ensureProject(folder).id);
    if (plan.newGroup) {
        Host::SessionGroup group = *plan.newGroup;
        if (!ready.projectIDs.empty())
            group.projectId = ready.projectIDs.front();
        store.addGroup(std::move(group));
    }
    // Runs for a new and an existing group alike, so the sources match the plan's folders in both
    // cases.
    store.updateGroup(plan.groupID, [&ready](Host::SessionGroup& group) { group.sourceProjectIDs = ready.projectIDs; });
    return ready;
}

// The folder is taken by value so that it lives in the coroutine across the wait; `model` is a
// reference and must outlive it. Busy means nothing was started, so the folder still has to be
// done.
asio::awaitable<FolderSyncStep> synchronizeProjectFolder(App::AppModel& model, std::filesystem::path folder)
{
    if (model.remoteTaskWorkflow().isRemoteSyncBusy())
        co_return FolderSyncStep::Busy;
    co_await model.remoteTaskWorkflow().prepareRemoteProject(std::move(folder));
    co_return FolderSyncStep::Synchronized;
}

} // namespace Ambrel::UI
