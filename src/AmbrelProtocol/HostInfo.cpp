#include "AmbrelProtocol/HostInfo.hpp"

#include "Foundation/JSONCoding.hpp"

#include <algorithm>
#include <iterator>

namespace AmbrelProtocol {

using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

void to_json(nlohmann::json& json, const AgentInfo& agent)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", agent.id);
    writeRequired(json, "name", agent.name);
    writeRequired(json, "available", agent.available);
    writeOptional(json, "version", agent.version);
    writeOptional(json, "detail", agent.detail);
}

void from_json(const nlohmann::json& json, AgentInfo& agent)
{
    readRequired(json, "id", agent.id);
    readRequired(json, "name", agent.name);
    readRequired(json, "available", agent.available);
    readOptional(json, "version", agent.version);
    readOptional(json, "detail", agent.detail);
}

void to_json(nlohmann::json& json, const ProjectInfo& project)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", project.id);
    writeRequired(json, "name", project.name);
    writeRequired(json, "path", project.path);
    writeRequired(json, "access", project.access);
    writeOptional(json, "gitBranch", project.gitBranch);
    writeOptional(json, "defaultAgentId", project.defaultAgentId);
}

void from_json(const nlohmann::json& json, ProjectInfo& project)
{
    readRequired(json, "id", project.id);
    readRequired(json, "name", project.name);
    readRequired(json, "path", project.path);
    readRequired(json, "access", project.access);
    readOptional(json, "gitBranch", project.gitBranch);
    readOptional(json, "defaultAgentId", project.defaultAgentId);
}

void to_json(nlohmann::json& json, const HostCapabilities& capabilities)
{
    json = nlohmann::json::object();
    writeRequired(json, "screen", capabilities.screen);
    writeRequired(json, "control", capabilities.control);
    writeRequired(json, "tunnels", capabilities.tunnels);
    writeRequired(json, "files", capabilities.files);
}

void from_json(const nlohmann::json& json, HostCapabilities& capabilities)
{
    readRequired(json, "screen", capabilities.screen);
    readRequired(json, "control", capabilities.control);
    readRequired(json, "tunnels", capabilities.tunnels);
    readRequired(json, "files", capabilities.files);
}

void to_json(nlohmann::json& json, const GroupInfo& group)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", group.id);
    writeRequired(json, "name", group.name);
    writeOptional(json, "projectId", group.projectId);
}

void from_json(const nlohmann::json& json, GroupInfo& group)
{
    readRequired(json, "id", group.id);
    readRequired(json, "name", group.name);
    readOptional(json, "projectId", group.projectId);
}

std::vector<ProjectInfo> HostInfo::sessionProjects() const
{
    std::vector<ProjectInfo> offered;
    std::copy_if(projects.begin(), projects.end(), std::back_inserter(offered),
        [](const ProjectInfo& project) { return project.access >= AccessLevel::Interact; });
    return offered;
}

std::vector<AgentInfo> HostInfo::sessionAgents() const
{
    std::vector<AgentInfo> offered;
    std::copy_if(agents.begin(), agents.end(), std::back_inserter(offered),
        [](const AgentInfo& agent) { return agent.available; });
    return offered;
}

bool HostInfo::hasRemoteExecutionEnvironment() const
{
    if (executionWorkspaceBound == true)
        return true;
    return executionVMBound.value_or(true);
}

bool HostInfo::canCreateRemoteSession() const
{
    return hasRemoteExecutionEnvironment() && !sessionProjects().empty() && !sessionAgents().empty();
}

void to_json(nlohmann::json& json, const HostInfo& host)
{
    json = nlohmann::json::object();
    writeRequired(json, "deviceName", host.deviceName);
    writeRequired(json, "model", host.model);
    writeRequired(json, "osVersion", host.osVersion);
    writeRequired(json, "appVersion", host.appVersion);
    writeRequired(json, "agents", host.agents);
    writeRequired(json, "projects", host.projects);
    writeRequired(json, "capabilities", host.capabilities);
    writeOptional(json, "groups", host.groups);
    writeOptional(json, "executionVMBound", host.executionVMBound);
    writeOptional(json, "executionWorkspaceBound", host.executionWorkspaceBound);
    writeOptional(json, "executionWorkspaceRevision", host.executionWorkspaceRevision);
    writeOptional(json, "agentSettings", host.agentSettings);
    writeOptional(json, "loadingAgentSettings", host.loadingAgentSettings);
    writeOptional(json, "agentSettingsErrors", host.agentSettingsErrors);
    writeOptional(json, "projectExclusionsSupported", host.projectExclusionsSupported);
    writeOptional(json, "manualProjectSyncSupported", host.manualProjectSyncSupported);
    writeOptional(json, "bidirectionalProjectSyncSupported", host.bidirectionalProjectSyncSupported);
}

void from_json(const nlohmann::json& json, HostInfo& host)
{
    readRequired(json, "deviceName", host.deviceName);
    readRequired(json, "model", host.model);
    readRequired(json, "osVersion", host.osVersion);
    readRequired(json, "appVersion", host.appVersion);
    readRequired(json, "agents", host.agents);
    readRequired(json, "projects", host.projects);
    readRequired(json, "capabilities", host.capabilities);
    readOptional(json, "groups", host.groups);
    readOptional(json, "executionVMBound", host.executionVMBound);
    readOptional(json, "executionWorkspaceBound", host.executionWorkspaceBound);
    readOptional(json, "executionWorkspaceRevision", host.executionWorkspaceRevision);
    readOptional(json, "agentSettings", host.agentSettings);
    readOptional(json, "loadingAgentSettings", host.loadingAgentSettings);
    readOptional(json, "agentSettingsErrors", host.agentSettingsErrors);
    readOptional(json, "projectExclusionsSupported", host.projectExclusionsSupported);
    readOptional(json, "manualProjectSyncSupported", host.manualProjectSyncSupported);
    readOptional(json, "bidirectionalProjectSyncSupported", host.bidirectionalProjectSyncSupported);
}

} // namespace AmbrelProtocol
