/*
 * Builds the project picker of the new-session screen from the model's state, the chosen project
 * and the recent folders. Local projects are offered in either mode, while linked folders and the
 * Proxy's own projects join only when this Client works through a Proxy. The same project id
 * drives the title, the tooltip, the check mark and the folder whose exclusions can be edited.
 * Nothing is kept between calls, so the picker has to be made again when the state changes.
 */
#include "Ambrel/UIModels/MainWindow/ProjectPickerViewModel.hpp"

#include "Ambrel/UIModels/MainWindow/SyncLinks.hpp"

#include <algorithm>

namespace Ambrel::UI {

namespace {

using Binding = Sync::Bindings::ProjectSyncBinding;

constexpr const char* workspaceTooltip
    = "Chat in your existing workspace. No project folder is created for a new conversation.";

const std::vector<Binding>& bindingsOf(const ModelState& state)
{
    // Static because a reference is returned: a local empty list would be gone before the caller
    // read it.
    static const std::vector<Binding> none;
    return state.sync ? state.sync->bindings : none;
}

std::optional<Host::Project> localProject(const ModelState& state, const std::optional<std::string>& projectId)
{
    if (!projectId)
        return std::nullopt;
    for (auto& project : state.host.localProjects())
        if (project.id == *projectId)
            return project;
    return std::nullopt;
}

// This Client's links whose folder is neither a local project nor a per-task folder.
std::vector<Binding> linkedFolderBindings(const ModelState& state)
{
    const auto projects = state.host.localProjects();
    std::vector<Binding> linked;
    for (const auto& binding : bindingsOf(state)) {
        // A linked folder that is also a local project already has its row under that project, so
        // listing it here would show it twice. The paths are compared as text.
        const bool isProject = std::any_of(projects.begin(), projects.end(),
            [&](const Host::Project& project) { return project.path == binding.localPath; });
        if (linksThisClient(binding, state) && !isProject && !binding.isTaskWorkspace())
            linked.push_back(binding);
    }
    return linked;
}

// The Proxy's projects without a link of this Client; the workspace never.
std::vector<AmbrelProtocol::ProjectInfo> proxyProjects(const ModelState& state)
{
    std::vector<AmbrelProtocol::ProjectInfo> projects;
    if (!state.remoteHost)
        return projects;
    for (auto& project : state.remoteHost->sessionProjects())
        if (project.id != state.host.workspaceProject().id && !syncBindingFor(state, project.id))
            projects.push_back(std::move(project));
    return projects;
}

std::string selectionTitle(const ModelState& state, const std::optional<std::string>& projectId, bool proxyMode)
{
    if (!projectId)
        return "Choose Project";
    if (*projectId == state.host.workspaceProject().id)
        return "Workspace";
    // Names are sought in a fixed order: the local project, then, through a Proxy only, the link,
    // and last the Proxy's list. A linked project thus shows the link's name even if the Proxy
    // calls it something else. An id found nowhere reads the same as no choice.
    if (const auto project = localProject(state, projectId))
        return project->name;
    if (!proxyMode)
        return "Choose Project";
    if (const auto binding = syncBindingFor(state, *projectId))
        return binding->name;
    if (state.remoteHost)
        for (const auto& project : state.remoteHost->sessionProjects())
            if (project.id == *projectId)
                return project.name;
    return "Choose Project";
}

std::optional<std::filesystem::path> exclusionRootOf(const ModelState& state, const std::optional<std::string>& projectId)
{
    if (!projectId)
        return std::nullopt;
    if (const auto project = localProject(state, projectId))
        return std::filesystem::path(project->path);
    // A project that is not local can still have a folder here through its link. One that exists
    // only on the Proxy has none, which also turns the exclusions off in make.
    for (const auto& binding : bindingsOf(state))
        if (binding.projectID == *projectId)
            return std::filesystem::path(binding.localPath);
    return std::nullopt;
}

bool hasPendingSessions(const ModelState& state, const std::string& projectId)
{
    const auto& bindings = bindingsOf(state);
    return std::any_of(bindings.begin(), bindings.end(), [&](const Binding& binding) {
        // A missing list of pending sessions counts the same as an empty one, and one binding with
        // entries is enough.
        return binding.projectID == projectId && binding.pendingSessions && !binding.pendingSessions->empty();
    });
}

std::vector<ProjectPickerViewModel::Row> rowsOf(const ModelState& state, bool proxyMode)
{
    std::vector<ProjectPickerViewModel::Row> rows;
    // The workspace always comes first. With two local projects, one linked folder and one
    // unlinked Proxy project, there are five rows through a Proxy and three otherwise.
    rows.push_back({"Workspace (default)", state.host.workspaceProject().id});
    for (const auto& project : state.host.localProjects())
        rows.push_back({project.name, project.id});
    if (!proxyMode)
        return rows;
    for (const auto& binding : linkedFolderBindings(state))
        rows.push_back({binding.name, binding.projectID});
    for (const auto& project : proxyProjects(state))
        rows.push_back({project.name + " \u00B7 Proxy", project.id});
    return rows;
}

} // namespace

ProjectPickerViewModel ProjectPickerViewModel::make(const ModelState& state,
    const std::optional<std::string>& projectId, const std::vector<Sync::ProjectSuggestions::Folder>& recent)
{
    const bool proxyMode = state.mode.clientUsesProxy();
    // With no project chosen this comparison is false, so the picker shows the folder symbol and
    // "Choose Project".
    const bool workspace = projectId == state.host.workspaceProject().id;
    ProjectPickerViewModel model;
    model.symbol = workspace ? "tray.full" : "folder";
    model.title = selectionTitle(state, projectId, proxyMode);
    if (workspace)
        model.tooltip = workspaceTooltip;
    else if (const auto project = localProject(state, projectId))
        model.tooltip = project->path;
    else
        model.tooltip = model.title;
    model.rows = rowsOf(state, proxyMode);
    for (auto& row : model.rows)
        row.checked = projectId && row.tag == *projectId;
    // The last part of the path is the label, so "/home/work/app" reads "app"; the whole path goes
    // along with it.
    for (const auto& folder : recent)
        model.recent.push_back({folder.url.filename().string(), folder.url});
    model.exclusionRoot = exclusionRootOf(state, projectId);
    // The order of the tests matters: a root exists only when a project is chosen, so projectId is
    // not dereferenced without a value. A running synchronisation or sessions pending for the
    // project keep the exclusions locked.
    model.exclusionsEnabled = model.exclusionRoot && !state.remoteSyncBusy && !hasPendingSessions(state, *projectId);
    model.showsSyncDetails = proxyMode;
    // A Proxy that does not say whether its execution workspace is bound counts as unbound.
    model.syncDetailsEnabled
        = proxyMode && state.remoteHost && state.remoteHost->executionWorkspaceBound.value_or(false);
    return model;
}

bool ProjectPickerViewModel::loadsRecentFolders(const ModelState& state)
{
    return state.mode.localExecutionAllowed();
}

std::set<std::string> ProjectPickerViewModel::recentExclusions(const ModelState& state)
{
    std::set<std::string> paths;
    // Every local project's path is gathered, with equal paths kept once.
    for (const auto& project : state.host.localProjects())
        paths.insert(project.path);
    return paths;
}

} // namespace Ambrel::UI
