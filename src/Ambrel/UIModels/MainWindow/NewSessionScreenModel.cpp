/*
 * Holds the rules of one new-session screen from its opening to the end of a start. The defaults
 * fill in a project and an enabled agent, and a landing request may replace the project. A send
 * then turns the message and the attached folders into a Start and marks the screen busy. Each
 * send that gives a Start must be followed by finish, or later sends are refused.
 */
#include "Ambrel/UIModels/MainWindow/NewSessionScreenModel.hpp"

#include "Ambrel/UIModels/MainWindow/AgentPickerViewModel.hpp"

#include <algorithm>

namespace Ambrel::UI {

namespace {

void dropMentionsOf(AmbrelProtocol::PromptInput& input, const std::vector<std::string>& folders)
{
    if (!input.files)
        return;
    // Paths are compared as exact text, so a mention is dropped only when it is spelled like the
    // attached folder.
    std::erase_if(*input.files, [&](const AmbrelProtocol::PromptInput::FileMention& mention) {
        return std::find(folders.begin(), folders.end(), mention.path) != folders.end();
    });
    if (input.files->empty())
        input.files.reset();
}

} // namespace

const Host::SessionGroup* findSessionGroup(const Host::HostConfig& config, const std::optional<std::string>& groupId)
{
    if (!groupId)
        return nullptr;
    const auto found = std::find_if(config.groups.begin(), config.groups.end(),
        [&](const Host::SessionGroup& group) { return group.id == *groupId; });
    // The pointer leads into the config's own list: it holds only while that config lives and its
    // groups are not changed.
    return found == config.groups.end() ? nullptr : &*found;
}

NewSessionScreenModel NewSessionScreenModel::make(std::optional<std::string> groupId,
    std::optional<std::string> rememberedAgent)
{
    NewSessionScreenModel model;
    model.groupId = std::move(groupId);
    // An empty remembered agent counts as none and leaves the fallback in place.
    if (rememberedAgent && !rememberedAgent->empty())
        model.agentId = std::move(*rememberedAgent);
    return model;
}

std::string newSessionTitle(const Host::HostConfig& config, const std::optional<std::string>& groupId)
{
    if (const auto* group = findSessionGroup(config, groupId))
        return "New Session \u00B7 " + group->name;
    return "New Session";
}

std::string NewSessionScreenModel::title(const Host::HostConfig& config) const
{
    return newSessionTitle(config, groupId);
}

bool NewSessionScreenModel::applyDefaults(const Host::HostConfig& config)
{
    // Only a missing project is filled in, so one set earlier by a landing request survives. A
    // group without a project of its own gives the workspace.
    if (!projectId) {
        const auto* group = findSessionGroup(config, groupId);
        projectId = group && group->projectId ? *group->projectId : config.workspaceProject().id;
    }
    const auto& enabled = config.enabledAgents;
    if (enabled.empty() || std::find(enabled.begin(), enabled.end(), agentId) != enabled.end())
        return false;
    // With x and y enabled, a chosen z becomes x and the caller is told to remember it; a chosen y
    // stays, although it is not the first.
    agentId = enabled.front();
    return true;
}

std::optional<std::string> NewSessionScreenModel::applyLandingRequest(const LandingRequest& request, bool draftIsEmpty)
{
    if (request.projectID)
        projectId = request.projectID;
    if (request.prompt && draftIsEmpty)
        return request.prompt;
    return std::nullopt;
}

std::optional<std::filesystem::path> NewSessionScreenModel::composerRoot(const Host::HostConfig& config) const
{
    if (!projectId)
        return std::nullopt;
    for (const auto& project : config.allProjects())
        if (project.id == *projectId)
            return std::filesystem::path(project.path);
    return std::nullopt;
}

std::optional<NewSessionScreenModel::Start> NewSessionScreenModel::submit(bool draftIsEmpty,
    AmbrelProtocol::PromptInput input, const std::vector<std::filesystem::path>& folders)
{
    // Blank text alone is no prompt: it would start a session with nothing to do.
    if (!projectId || draftIsEmpty || input.isEmpty() || busy)
        return std::nullopt;
    Start start{*projectId, agentId, std::nullopt, {}};
    for (const auto& folder : folders)
        start.folders.push_back(folder.string());
    // This runs once the folders are listed and before the second emptiness test. A message that
    // the removal leaves empty is sent as no input, while its folders still travel.
    dropMentionsOf(input, start.folders);
    if (!input.isEmpty())
        start.input = std::move(input);
    // Set only after the refusals above, so a refused send never leaves the screen busy.
    busy = true;
    return start;
}

bool NewSessionScreenModel::finish(bool created, bool draftIsEmpty)
{
    busy = false;
    return !created && draftIsEmpty;
}

std::optional<std::string> NewSessionScreenModel::agentNote(const ModelState& state) const
{
    // An agent whose status is not known yet gets no note; only a status of MissingCLI brings one.
    const auto status = state.agents.statuses.find(agentId);
    if (status == state.agents.statuses.end() || status->second.state.kind != Agents::AgentStatus::Kind::MissingCLI)
        return std::nullopt;
    return AgentPickerViewModel::make(state, agentId).name
        + " is not installed on this computer. Install it in Settings \u203A Coding Agent.";
}

} // namespace Ambrel::UI
