/*
 * Collects the workspace, the local projects and the agent choices from the host config into plain
 * values for the page. Both the workspace and the project paths pass through displayPath, which
 * only shortens text and never touches the disk.
 */
#include "Ambrel/UIModels/Settings/ProjectsSettingsViewModel.hpp"

#include "Ambrel/Agents/AgentDefinition.hpp"
#include "Ambrel/Host/HostConfig.hpp"

namespace Ambrel::UI {

namespace {

constexpr const char* projectFallbackAgent = "claude";

} // namespace

ProjectsSettingsViewModel ProjectsSettingsViewModel::make(const Host::HostConfig& config, const std::filesystem::path& home)
{
    ProjectsSettingsViewModel model;
    model.workspace = config.workspaceURL();
    model.workspaceText = displayPath(model.workspace.string(), home);
    for (const auto& project : config.localProjects()) {
        // A stored but empty id counts as no choice, like an absent one.
        const bool chosen = project.defaultAgentId && !project.defaultAgentId->empty();
        model.projects.push_back(
            {project.id, project.name, displayPath(project.path, home), chosen ? *project.defaultAgentId : projectFallbackAgent});
    }
    for (const auto& definition : Agents::AgentDefinition::all(config.customAgents))
        model.agents.push_back({definition.id, definition.name});
    return model;
}

std::string ProjectsSettingsViewModel::displayPath(const std::string& path, const std::filesystem::path& home)
{
    std::string prefix = home.string();
    // "/home/ann/" becomes "/home/ann"; a lone "/" stays and is turned away below.
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    // Whole folder names only: a sibling such as "/home/ann2" is no "~2".
    if (prefix.empty() || prefix == "/" || path.compare(0, prefix.size(), prefix) != 0)
        return path;
    // A path equal to the home folder skips this test and becomes "~".
    if (path.size() > prefix.size() && path[prefix.size()] != '/')
        return path;
    return "~" + path.substr(prefix.size());
}

} // namespace Ambrel::UI
