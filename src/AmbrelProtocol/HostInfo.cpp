/*
 * Gives the host description its keyed wire form and works out from it whether a remote session
 * can be started. The mapping for the whole host takes in agents, projects, capabilities and
 * groups, so each of those types has a mapping of its own here. The queries read only the fields
 * already held and compute their answer anew on each call, so nothing needs refreshing after a
 * field changes.
 */
#include "AmbrelProtocol/HostInfo.hpp"

#include "Foundation/FieldIO.hpp"

#include <algorithm>
#include <iterator>

namespace AmbrelProtocol {

void mapping(Foundation::FieldIO& io, AgentInfo& agent)
{
    io.required("id", agent.id);
    io.required("name", agent.name);
    io.required("available", agent.available);
    io.optional("version", agent.version);
    io.optional("detail", agent.detail);
}

void mapping(Foundation::FieldIO& io, ProjectInfo& project)
{
    io.required("id", project.id);
    io.required("name", project.name);
    io.required("path", project.path);
    io.required("access", project.access);
    io.optional("gitBranch", project.gitBranch);
    io.optional("defaultAgentId", project.defaultAgentId);
}

void mapping(Foundation::FieldIO& io, HostCapabilities& capabilities)
{
    io.required("screen", capabilities.screen);
    io.required("control", capabilities.control);
    io.required("tunnels", capabilities.tunnels);
    io.required("files", capabilities.files);
}

void mapping(Foundation::FieldIO& io, GroupInfo& group)
{
    io.required("id", group.id);
    io.required("name", group.name);
    io.optional("projectId", group.projectId);
}

std::vector<ProjectInfo> HostInfo::sessionProjects() const
{
    std::vector<ProjectInfo> offered;
    // Compares by rank, so AccessLevel must keep its values in rising order of access; a level
    // added above Interact is offered without a change here.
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
    // An optional equals true only when it is present and true, so absent and false both fall
    // through to the machine flag.
    if (executionWorkspaceBound == true)
        return true;
    // With no workspace bound, an absent flag gives true and a present false gives false.
    return executionVMBound.value_or(true);
}

// All three conditions must hold: an available agent and a bound workspace still give false when
// the only project is Hidden.
bool HostInfo::canCreateRemoteSession() const
{
    return hasRemoteExecutionEnvironment() && !sessionProjects().empty() && !sessionAgents().empty();
}

void mapping(Foundation::FieldIO& io, HostInfo& host)
{
    io.required("deviceName", host.deviceName);
    io.required("model", host.model);
    io.required("osVersion", host.osVersion);
    io.required("appVersion", host.appVersion);
    io.required("agents", host.agents);
    io.required("projects", host.projects);
    io.required("capabilities", host.capabilities);
    // Fields from here on may be missing from an older host's data, so a newly added field belongs
    // among the optional ones.
    io.optional("groups", host.groups);
    io.optional("executionVMBound", host.executionVMBound);
    io.optional("executionWorkspaceBound", host.executionWorkspaceBound);
    io.optional("executionWorkspaceRevision", host.executionWorkspaceRevision);
    io.optional("agentSettings", host.agentSettings);
    io.optional("loadingAgentSettings", host.loadingAgentSettings);
    io.optional("agentSettingsErrors", host.agentSettingsErrors);
    io.optional("projectExclusionsSupported", host.projectExclusionsSupported);
    io.optional("manualProjectSyncSupported", host.manualProjectSyncSupported);
    io.optional("bidirectionalProjectSyncSupported", host.bidirectionalProjectSyncSupported);
    io.optional("gitLargeFilesByReferenceSupported", host.gitLargeFilesByReferenceSupported);
}

} // namespace AmbrelProtocol
