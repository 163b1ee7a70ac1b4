/*
 * Builds the Project page's values from the configuration in one pass, without changing it. Paths
 * shown as text are shortened relative to the given home folder, while the workspace is also kept
 * as a full path.
 */
#include "Ambrel/UIModels/Settings/ProjectsSettingsViewModel.hpp"

#include "Ambrel/Agents/AgentDefinition.hpp"
#include "Ambrel/Host/HostConfig.hpp"
#include "Platform/AppDirectories.hpp"

namespace Ambrel::UI {

namespace {

constexpr const char* projectFallbackAgent = "claude";

} // namespace

ProjectsSettingsViewModel ProjectsSettingsViewModel::make(const Host::HostConfig& config, const std::filesystem::path& home)
{
    ProjectsSettingsViewModel model;
    model.workspace = config.workspaceURL();
    model.workspaceText = Platform::AppDirectories::homeRelativePath(model.workspace.string(), home.string());
    for (const auto& project : config.localProjects()) {
        // An empty stored id counts as no choice: both an absent id and "" give "claude", while
        // "x" stays "x".
        const bool chosen = project.defaultAgentId && !project.defaultAgentId->empty();
        model.projects.push_back(
            {project.id, project.name, Platform::AppDirectories::homeRelativePath(project.path, home.string()), chosen ? *project.defaultAgentId : projectFallbackAgent});
    }
    for (const auto& definition : Agents::AgentDefinition::all(config.customAgents))
        model.agents.push_back({definition.id, definition.name});
    return model;
}

} // namespace Ambrel::UI
