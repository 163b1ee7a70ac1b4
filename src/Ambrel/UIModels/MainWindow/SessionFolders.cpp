/*
 * Decides which folder and group each visible session belongs to, and turns drops into moves. The
 * constructor derives the folders from local projects, sync bindings and remote projects, then
 * fills lookups from project ids to folders and from folders to groups. `placement` and `groupID`
 * both resolve a session through `groupOf`, so the tree and the drop handling agree on its group.
 * Folders, groups and sessions refer to each other by index, which holds because the vectors do
 * not change after construction.
 */
#include "Ambrel/UIModels/MainWindow/SessionFolders.hpp"

#include "Ambrel/UIModels/MainWindow/SyncLinks.hpp"

#include <algorithm>

namespace Ambrel::UI {

namespace {

// Written by `dragPayload` and required by `handleDrop`, which thereby ignores other dropped text.
constexpr std::string_view payloadPrefix = "ambrel-session:";

bool isBuiltInProject(std::string_view id)
{
    return id == "workspace" || id == "chat";
}

std::vector<Sync::Bindings::ProjectSyncBinding> linkedBindings(const ModelState& state)
{
    std::vector<Sync::Bindings::ProjectSyncBinding> linked;
    if (state.sync)
        std::ranges::copy_if(state.sync->bindings, std::back_inserter(linked),
            [&](const auto& binding) { return linksThisClient(binding, state); });
    return linked;
}

// Collects folders from three sources in order of precedence: local projects, then linked
// bindings, then the remote host's projects. The last two count only in proxy mode and add a
// folder only for a project id that no earlier folder answers for.
std::vector<SessionFolder> makeFolders(const ModelState& state)
{
    const auto bindings = linkedBindings(state);
    std::vector<SessionFolder> folders;
    // Looks at `folders` as it grows, so duplicates within one source are caught as well as those
    // between sources.
    const auto answered = [&](std::string_view id) {
        return std::ranges::any_of(folders, [&](const SessionFolder& folder) { return folder.aliases.contains(id); });
    };
    const auto append = [&](const std::string& id, const std::string& name) {
        folders.push_back({id, name, id, {id}});
    };

    for (const auto& project : state.host.localProjects()) {
        if (isBuiltInProject(project.id))
            continue;
        append(project.id, project.name);
        // A local project bound to a remote one answers for both ids. If "p1" and a binding for
        // "r9" share a path, the aliases become {p1, r9}, and "r9" gets no second folder further
        // down.
        const auto bound = std::ranges::find(bindings, project.path, &Sync::Bindings::ProjectSyncBinding::localPath);
        if (bound != bindings.end())
            folders.back().aliases.insert(bound->projectID);
    }
    if (!state.mode.clientUsesProxy())
        return folders;
    for (const auto& binding : bindings)
        if (!binding.isTaskWorkspace() && !answered(binding.projectID))
            append(binding.projectID, binding.name);
    if (state.remoteHost)
        for (const auto& project : state.remoteHost->sessionProjects())
            if (!isBuiltInProject(project.id) && !answered(project.id))
                append(project.id, project.name);
    return folders;
}

// The result points into `state.summaries`, so the pointers hold only while that container is left
// unchanged.
std::vector<const AmbrelProtocol::SessionSummary*> visibleSessions(const ModelState& state)
{
    // A Proxy lists the sessions of its Clients' gateways elsewhere.
    const bool hidesGateways = state.mode.role() == AmbrelProtocol::MacRole::Proxy;
    std::vector<const AmbrelProtocol::SessionSummary*> visible;
    visible.reserve(state.summaries.size());
    for (const auto& summary : state.summaries)
        if (!hidesGateways || !state.localSessionGateways.contains(summary.id))
            visible.push_back(&summary);
    return visible;
}

// Being stable, the sort leaves sessions with equal times in the order of `sessions_`, so rows do
// not swap between rebuilds.
void sortNewestFirst(std::vector<std::size_t>& indices,
    const std::vector<const AmbrelProtocol::SessionSummary*>& sessions)
{
    std::ranges::stable_sort(indices, std::greater<>{},
        [&](std::size_t index) { return sessions[index]->updatedAt; });
}

} // namespace

SessionFolders::SessionFolders(const ModelState& state)
    : folders_(makeFolders(state)), sessions_(visibleSessions(state)), sessionGroups_(state.host.sessionGroups)
{
    // Groups belonging to a Client's gateway are left out. A filing under one of them finds no
    // index later and is treated like a filing under a deleted group.
    std::ranges::copy_if(state.host.groups, std::back_inserter(groups_),
        [](const Host::SessionGroup& group) { return !group.clientGatewayId; });
    groupOfFolder_.resize(folders_.size());
    for (std::size_t group = 0; group < groups_.size(); ++group) {
        groupIndexes_.emplace(groups_[group].id, group);
        // `coveredFolders` reads only `folders_`, so it can be called before the lookups are
        // complete.
        covered_.push_back(coveredFolders(groups_[group]));
        for (const auto folder : covered_.back())
            if (!groupOfFolder_[folder])
                groupOfFolder_[folder] = group;
    }
    // Folders are visited in ascending order, so each alias's list is ascending too; `placement`
    // relies on this when it takes the first match.
    for (std::size_t folder = 0; folder < folders_.size(); ++folder)
        for (const auto& alias : folders_[folder].aliases)
            foldersOfAlias_[alias].push_back(folder);
}

const std::vector<std::size_t>& SessionFolders::foldersAnswering(const std::string& projectID) const
{
    static const std::vector<std::size_t> none;
    const auto found = foldersOfAlias_.find(projectID);
    return found == foldersOfAlias_.end() ? none : found->second;
}

std::vector<std::string> SessionFolders::coveredProjectIDs(const Host::SessionGroup& group)
{
    if (group.sourceProjectIDs)
        return *group.sourceProjectIDs;
    if (group.projectId)
        return {*group.projectId};
    return {};
}

// Compares folder ids and not aliases: a group naming "r9" does not cover the folder "p1" that
// merely answers for "r9".
std::vector<std::size_t> SessionFolders::coveredFolders(const Host::SessionGroup& group) const
{
    const auto ids = coveredProjectIDs(group);
    std::vector<std::size_t> covered;
    for (std::size_t index = 0; index < folders_.size(); ++index)
        if (std::ranges::find(ids, folders_[index].id) != ids.end())
            covered.push_back(index);
    return covered;
}

std::optional<std::size_t> SessionFolders::groupIndex(std::string_view groupID) const
{
    const auto found = groupIndexes_.find(std::string(groupID));
    if (found == groupIndexes_.end())
        return std::nullopt;
    return found->second;
}

// The filing while its group exists, else the first group, in group order, covering a folder
// that answers for the session.
std::optional<std::size_t> SessionFolders::groupOf(const AmbrelProtocol::SessionSummary& summary) const
{
    return groupOf(summary, foldersAnswering(summary.projectId));
}

std::optional<std::size_t> SessionFolders::groupOf(const AmbrelProtocol::SessionSummary& summary,
    const std::vector<std::size_t>& answering) const
{
    // A filing by hand outranks coverage. When its group is gone, the search goes on below as if
    // there were no filing.
    if (const auto filed = sessionGroups_.find(summary.id); filed != sessionGroups_.end())
        if (const auto group = groupIndex(filed->second))
            return group;
    // The lowest group index wins, not the first folder: if folders 1 and 3 answer and belong to
    // groups 2 and 0, the result is 0.
    std::optional<std::size_t> first;
    for (const auto folder : answering)
        if (const auto group = groupOfFolder_[folder]; group && (!first || *group < *first))
            first = group;
    return first;
}

std::optional<std::string> SessionFolders::groupID(const AmbrelProtocol::SessionSummary& summary) const
{
    const auto group = groupOf(summary);
    return group ? std::optional(groups_[*group].id) : std::nullopt;
}

// Lays out the empty groups and folders first, then puts each session into one list, and sorts the
// folder lists last.
SessionPlacement SessionFolders::placement() const
{
    SessionPlacement placement;
    std::vector<bool> coveredByAny(folders_.size(), false);
    for (std::size_t group = 0; group < groups_.size(); ++group) {
        SessionPlacement::GroupPlace place{group, {}, {}};
        // With a single covered folder a subfolder would only repeat the group, so its sessions
        // are listed directly. The folder is still marked as covered below and so does not appear
        // outside the group either.
        if (covered_[group].size() >= 2)
            for (const auto folder : covered_[group])
                place.folders.push_back({folder, {}});
        for (const auto folder : covered_[group])
            coveredByAny[folder] = true;
        placement.groups.push_back(std::move(place));
    }
    // Where each folder outside the groups stands in `placement.folders`.
    std::vector<std::optional<std::size_t>> uncoveredPlace(folders_.size());
    for (std::size_t folder = 0; folder < folders_.size(); ++folder)
        if (!coveredByAny[folder]) {
            // The size before the append is the index the new entry gets.
            uncoveredPlace[folder] = placement.folders.size();
            placement.folders.push_back({folder, {}});
        }

    // The first of `places`, in folder order, whose folder answers for the project id.
    const auto folderOf = [&](std::vector<SessionPlacement::FolderPlace>& places,
                              const std::vector<std::size_t>& answering) -> SessionPlacement::FolderPlace* {
        // The outer loop runs over the answering folders, so their order decides. The result is
        // null when the group shows no such folder, as with a session filed by hand from another
        // project, which then becomes loose in the group.
        for (const auto folder : answering)
            for (auto& place : places)
                if (place.folder == folder)
                    return &place;
        return nullptr;
    };
    for (std::size_t index = 0; index < sessions_.size(); ++index) {
        const auto& summary = *sessions_[index];
        const auto& answering = foldersAnswering(summary.projectId);
        if (const auto group = groupOf(summary, answering)) {
            auto& place = placement.groups[*group];
            if (auto* folder = folderOf(place.folders, answering))
                folder->sessions.push_back(index);
            else
                place.loose.push_back(index);
            continue;
        }
        // Having no group means that no answering folder is covered, so the first one has a place
        // here. Only a session without an answering folder reaches the "Sessions" section.
        const auto outside
            = std::ranges::find_if(answering, [&](std::size_t folder) { return uncoveredPlace[folder].has_value(); });
        if (outside != answering.end())
            placement.folders[*uncoveredPlace[*outside]].sessions.push_back(index);
        else if (answering.empty())
            placement.loose.push_back(index);
    }
    // Only folder lists are sorted; loose lists keep the order of `sessions_`.
    for (auto& group : placement.groups)
        for (auto& folder : group.folders)
            sortNewestFirst(folder.sessions, sessions_);
    for (auto& folder : placement.folders)
        sortNewestFirst(folder.sessions, sessions_);
    return placement;
}

std::string SessionFolders::dragPayload(std::string_view sessionID)
{
    return std::string(payloadPrefix) + std::string(sessionID);
}

SessionDrop SessionFolders::handleDrop(const std::vector<std::string>& texts,
    const std::optional<std::string>& groupID, const std::optional<std::string>& before) const
{
    std::vector<std::string> dropped;
    for (const auto& text : texts) {
        if (!text.starts_with(payloadPrefix))
            continue;
        auto id = text.substr(payloadPrefix.size());
        // Ids of sessions that are not visible are dropped silently, and if none remain the drop
        // is reported as not taken.
        if (std::ranges::any_of(sessions_, [&](const auto* summary) { return summary->id == id; }))
            dropped.push_back(std::move(id));
    }
    if (dropped.empty())
        return {};

    // The target's visible sessions before the drop, in the order of `sessions_`. An empty
    // `groupID` selects the sessions in no group. Each move carries this same list, without the
    // effect of the moves before it.
    std::vector<std::string> members;
    for (const auto* summary : sessions_)
        if (this->groupID(*summary) == groupID)
            members.push_back(summary->id);

    // A session dropped on itself needs no move, so the drop can be taken with an empty `moves`.
    // Without a `before` the comparison below is true for each id.
    SessionDrop drop{true, {}};
    for (const auto& id : dropped)
        if (id != before)
            drop.moves.push_back({id, groupID, members, before});
    return drop;
}

} // namespace Ambrel::UI
