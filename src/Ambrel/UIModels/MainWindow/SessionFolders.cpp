#include "Ambrel/UIModels/MainWindow/SessionFolders.hpp"

#include "Ambrel/UIModels/MainWindow/SyncLinks.hpp"

#include <algorithm>

namespace Ambrel::UI {

namespace {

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

std::vector<SessionFolder> makeFolders(const ModelState& state)
{
    const auto bindings = linkedBindings(state);
    std::vector<SessionFolder> folders;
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

std::vector<AmbrelProtocol::SessionSummary> visibleSessions(const ModelState& state)
{
    if (state.mode.role() != AmbrelProtocol::MacRole::Proxy)
        return state.summaries;
    std::vector<AmbrelProtocol::SessionSummary> visible;
    std::ranges::copy_if(state.summaries, std::back_inserter(visible),
        [&](const auto& summary) { return !state.localSessionGateways.contains(summary.id); });
    return visible;
}

void sortNewestFirst(std::vector<std::size_t>& indices, const std::vector<AmbrelProtocol::SessionSummary>& sessions)
{
    std::ranges::stable_sort(indices, std::greater<>{},
        [&](std::size_t index) { return sessions[index].updatedAt; });
}

} // namespace

SessionFolders::SessionFolders(const ModelState& state)
    : folders_(makeFolders(state)), sessions_(visibleSessions(state)), sessionGroups_(state.host.sessionGroups)
{
    std::ranges::copy_if(state.host.groups, std::back_inserter(groups_),
        [](const Host::SessionGroup& group) { return !group.clientGatewayId; });
    for (const auto& group : groups_)
        covered_.push_back(coveredFolders(group));
}

std::vector<std::string> SessionFolders::coveredProjectIDs(const Host::SessionGroup& group)
{
    if (group.sourceProjectIDs)
        return *group.sourceProjectIDs;
    if (group.projectId)
        return {*group.projectId};
    return {};
}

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
    const auto found = std::ranges::find(groups_, groupID, &Host::SessionGroup::id);
    if (found == groups_.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - groups_.begin());
}

std::optional<std::string> SessionFolders::groupID(const AmbrelProtocol::SessionSummary& summary) const
{
    if (const auto filed = sessionGroups_.find(summary.id); filed != sessionGroups_.end() && groupIndex(filed->second))
        return filed->second;
    for (std::size_t group = 0; group < groups_.size(); ++group)
        for (const auto folder : covered_[group])
            if (folders_[folder].aliases.contains(summary.projectId))
                return groups_[group].id;
    return std::nullopt;
}

bool SessionFolders::anyFolderAnswersFor(std::string_view projectID) const
{
    return std::ranges::any_of(folders_, [&](const SessionFolder& folder) { return folder.aliases.contains(projectID); });
}

SessionPlacement SessionFolders::placement() const
{
    SessionPlacement placement;
    std::vector<bool> coveredByAny(folders_.size(), false);
    for (std::size_t group = 0; group < groups_.size(); ++group) {
        SessionPlacement::GroupPlace place{group, {}, {}};
        if (covered_[group].size() >= 2)
            for (const auto folder : covered_[group])
                place.folders.push_back({folder, {}});
        for (const auto folder : covered_[group])
            coveredByAny[folder] = true;
        placement.groups.push_back(std::move(place));
    }
    for (std::size_t folder = 0; folder < folders_.size(); ++folder)
        if (!coveredByAny[folder])
            placement.folders.push_back({folder, {}});

    const auto folderOf = [&](std::vector<SessionPlacement::FolderPlace>& places,
                              std::string_view projectID) -> SessionPlacement::FolderPlace* {
        const auto found = std::ranges::find_if(places,
            [&](const auto& place) { return folders_[place.folder].aliases.contains(projectID); });
        return found == places.end() ? nullptr : &*found;
    };
    for (std::size_t index = 0; index < sessions_.size(); ++index) {
        const auto& summary = sessions_[index];
        if (const auto group = groupID(summary)) {
            auto& place = placement.groups[*groupIndex(*group)];
            if (auto* folder = folderOf(place.folders, summary.projectId))
                folder->sessions.push_back(index);
            else
                place.loose.push_back(index);
        } else if (auto* folder = folderOf(placement.folders, summary.projectId)) {
            folder->sessions.push_back(index);
        } else if (!anyFolderAnswersFor(summary.projectId)) {
            placement.loose.push_back(index);
        }
    }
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
        if (std::ranges::find(sessions_, id, &AmbrelProtocol::SessionSummary::id) != sessions_.end())
            dropped.push_back(std::move(id));
    }
    if (dropped.empty())
        return {};

    std::vector<std::string> members;
    for (const auto& summary : sessions_)
        if (this->groupID(summary) == groupID)
            members.push_back(summary.id);

    SessionDrop drop{true, {}};
    for (const auto& id : dropped)
        if (id != before)
            drop.moves.push_back({id, groupID, members, before});
    return drop;
}

} // namespace Ambrel::UI
