/*
 * Builds the pages of the library sheet as plain values from one model state. `make` chooses the
 * page by destination and, except on the explore page, narrows its rows with a case-folding
 * filter. Project rows come from the host's projects and, when the mode uses a Proxy, from the
 * sync bindings after them. Session rows copy the summaries in their order, so a caller can keep
 * that list, check it against a later state with `sameSessionEntries` and narrow it again with
 * `matching`.
 */
#include "Ambrel/UIModels/MainWindow/SidebarLibraryViewModel.hpp"

#include "Ambrel/UIModels/MainWindow/SyncLinks.hpp"
#include "Foundation/UnicodeText.hpp"

#include <algorithm>
#include <set>

namespace Ambrel::UI {

namespace {

// Compared with a project's id, not its name, so a project that merely has this name is still
// listed.
constexpr const char* defaultWorkspace = "workspace";

std::vector<ProjectEntry> localEntries(const std::vector<Host::Project>& projects)
{
    std::vector<ProjectEntry> entries;
    for (const auto& project : projects)
        if (project.id != defaultWorkspace)
            entries.push_back({project.id, project.name, project.path});
    return entries;
}

// A Proxy project bound to a local project's folder is that project already; a task's own
// folder is no project to start in.
std::vector<ProjectEntry> boundEntries(const ModelState& state, const std::vector<Host::Project>& local)
{
    std::vector<ProjectEntry> entries;
    if (!state.sync)
        return entries;
    // Taken from the unfiltered local projects, the default workspace included, so a binding to
    // that workspace's folder adds no entry either. Paths match only as identical strings.
    std::set<std::string> localPaths;
    for (const auto& project : local)
        localPaths.insert(project.path);
    for (const auto& binding : state.sync->bindings)
        if (linksThisClient(binding, state) && !localPaths.contains(binding.localPath) && !binding.isTaskWorkspace())
            entries.push_back({binding.projectID, binding.name, binding.localPath});
    return entries;
}

// Whether `text` holds `query`, compared case-folded.
class Filter {
public:
    // The query is folded once here; after that each check folds only the row's text.
    explicit Filter(const std::string& query)
        : query_(Foundation::UnicodeText::caseFolded(query))
    {
    }
    bool shows(const std::string& text) const
    {
        // An empty query shows every row. Otherwise a match may start anywhere: "APP" finds "My
        // app".
        return query_.empty() || Foundation::UnicodeText::caseFolded(text).find(query_) != std::string::npos;
    }

private:
    std::string query_;
};

} // namespace

std::vector<ProjectEntry> projectEntries(const ModelState& state)
{
    const auto local = state.host.localProjects();
    auto entries = localEntries(local);
    if (state.mode.clientUsesProxy())
        for (auto& entry : boundEntries(state, local))
            entries.push_back(std::move(entry));
    return entries;
}

SidebarLibraryViewModel SidebarLibraryViewModel::make(SidebarDestination destination, const std::string& query,
    const ModelState& state)
{
    SidebarLibraryViewModel page;
    const Filter filter(query);
    switch (destination) {
    case SidebarDestination::Projects: {
        page.title = "Projects";
        page.subtitle = "Your conversations and workspaces.";
        page.placeholder = "Search projects";
        const auto entries = projectEntries(state);
        // Either field is enough, so part of a folder's path finds a project whose name lacks it.
        for (const auto& entry : entries)
            if (filter.shows(entry.name) || filter.shows(entry.path))
                page.projects.push_back(entry);
        // Tests the list before filtering: with three projects and a query that matches none, the
        // page has no rows and no hint.
        if (entries.empty())
            page.hint = "Choose a folder with Workspace in the message input to add your first project.";
        break;
    }
    case SidebarDestination::Explore:
        page.title = "Explore";
        page.subtitle = "Choose a starting point, then make it your own.";
        page.startingPoints = {"Build a small app", "Review project code", "Explain a concept", "Plan a new feature"};
        break;
    case SidebarDestination::Search:
        page.title = "Search sessions";
        page.subtitle = "Your conversations and workspaces.";
        page.placeholder = "Search conversations";
        // Only titles are searched; a query equal to an agent's name finds nothing unless a title
        // holds it too.
        page.sessions = matching(sessionEntries(state), query);
        break;
    }
    return page;
}

std::vector<SidebarLibraryViewModel::SessionEntry> SidebarLibraryViewModel::sessionEntries(const ModelState& state)
{
    std::vector<SessionEntry> entries;
    entries.reserve(state.summaries.size());
    for (const auto& summary : state.summaries)
        entries.push_back({summary.id, summary.title, summary.agentName});
    return entries;
}

std::vector<SidebarLibraryViewModel::SessionEntry> SidebarLibraryViewModel::matching(
    const std::vector<SessionEntry>& all, const std::string& query)
{
    const Filter filter(query);
    std::vector<SessionEntry> found;
    for (const auto& entry : all)
        if (filter.shows(entry.title))
            found.push_back(entry);
    return found;
}

bool SidebarLibraryViewModel::sameSessionEntries(const std::vector<SessionEntry>& entries, const ModelState& state)
{
    // Order and length count as well: the same sessions in another order are a difference. The
    // fields compared must stay those that `sessionEntries` copies, or a change in a new field
    // would go unnoticed.
    return std::ranges::equal(entries, state.summaries, [](const SessionEntry& entry, const auto& summary) {
        return entry.id == summary.id && entry.title == summary.title && entry.agentName == summary.agentName;
    });
}

LandingRequest SidebarLibraryViewModel::startingPointRequest(const std::string& startingPoint)
{
    return LandingRequest::forPrompt(startingPoint + ": ");
}

} // namespace Ambrel::UI
