/*
 * Derives project lists and effective policies from the host configuration, edits it in memory and
 * maps it to its stored fields. Nothing here saves: the edits change the value they are called on,
 * and `HostStore::update` runs them on a copy that it then writes. Policies are looked up by
 * requester, so a missing entry means a fallback rather than an error.
 */
#include "Ambrel/Host/HostConfig.hpp"

#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "Foundation/FieldIO.hpp"
#include "Platform/AppDirectories.hpp"

#include <algorithm>

namespace Ambrel::Host {

void mapping(Foundation::FieldIO& io, ClientSessionUser& user)
{
    io.required("id", user.id);
    io.required("name", user.name);
}

std::filesystem::path HostConfig::workspaceURL() const
{
    if (workspacePath)
        return *workspacePath;
    return Platform::AppDirectories::home() / "Documents" / "Ambrel";
}

Project HostConfig::workspaceProject() const
{
    // The fixed identifier "workspace" is also the key under which policies grant access to this
    // folder, so it must match the one the import check uses.
    return {"workspace", "Workspace", workspaceURL().string(), std::nullopt, distantPast, std::nullopt};
}

std::vector<Project> HostConfig::workspaceAndConfiguredProjects() const
{
    std::vector<Project> list{workspaceProject()};
    list.insert(list.end(), projects.begin(), projects.end());
    return list;
}

std::vector<Project> HostConfig::allProjects() const
{
    auto list = workspaceAndConfiguredProjects();
    list.push_back(Project::chat());
    return list;
}

std::vector<Project> HostConfig::localProjects() const
{
    std::vector<Project> list;
    // Projects added by `registerSyncedProject` carry their client's identifier and are left out
    // here.
    std::ranges::copy_if(projects, std::back_inserter(list), [](const Project& p) { return !p.clientGatewayId; });
    return list;
}

bool HostConfig::isAgentEnabled(std::string_view agentID) const
{
    return std::ranges::find(enabledAgents, agentID) != enabledAgents.end();
}

// The first entry found is returned whole; a requester's own policy is never merged with its
// gateway's.
DevicePolicy HostConfig::policy(std::string_view requester) const
{
    if (const auto stored = policies.find(std::string(requester)); stored != policies.end())
        return stored->second;
    if (const auto forwarded = AmbrelProtocol::ProxyPrincipal::split(requester)) {
        const auto gateway = policies.find(forwarded->gateway);
        return gateway == policies.end() ? forwardedDefaultPolicy() : gateway->second;
    }
    return openDevicePolicy();
}

void HostConfig::registerSyncedProject(const std::string& id, const std::string& name, const std::string& path,
                                       const std::string& clientID, const DevicePolicy& policy, Foundation::Date now)
{
    if (std::ranges::none_of(projects, [&](const Project& project) { return project.id == id; }))
        projects.push_back(Project{id, name, path, "copilot", now, clientID});
    // `try_emplace` ignores `policy` when the client already has one, so its other settings
    // survive, while the level for this project is overwritten either way.
    policies.try_emplace(clientID, policy).first->second.projectAccess[id] = AmbrelProtocol::AccessLevel::Interact;
}

// With `order` a, b, c, moving c before b gives a, c, b; if `sessionOrder` was x, a, b, c, it
// becomes a, c, b, x.
void HostConfig::moveSession(const std::string& sessionID, const std::optional<std::string>& groupID,
                             const std::vector<std::string>& order, const std::optional<std::string>& before)
{
    if (groupID)
        sessionGroups[sessionID] = *groupID;
    else
        sessionGroups.erase(sessionID);

    std::vector<std::string> list;
    // Taking the session out first prevents a duplicate and makes a `before` that names the
    // session itself count as not listed.
    std::ranges::copy_if(order, std::back_inserter(list), [&](const std::string& id) { return id != sessionID; });
    auto position = before ? std::ranges::find(list, *before) : list.end();
    if (position == list.end())
        position = list.begin();
    list.insert(position, sessionID);

    std::vector<std::string> rest;
    // Sessions outside the target list keep their relative order and follow it, so none is lost
    // from the stored order.
    std::ranges::copy_if(sessionOrder, std::back_inserter(rest),
                         [&](const std::string& id) { return std::ranges::find(list, id) == list.end(); });
    list.insert(list.end(), rest.begin(), rest.end());
    sessionOrder = std::move(list);
}

void mapping(Foundation::FieldIO& io, HostConfig& config)
{
    // Supplies the fallbacks below from the member initialisers, such as "claude" in
    // `enabledAgents`, so they are defined in one place.
    const HostConfig defaults;
    io.optionalOr("clientSessionUsers", config.clientSessionUsers, defaults.clientSessionUsers);
    io.optionalOr("trustedProxyKeys", config.trustedProxyKeys, defaults.trustedProxyKeys);
    // `ExecutionMode::settle` looks up this key in the raw JSON, so a rename must be made there
    // too.
    io.optional("upstreamProxyID", config.upstreamProxyID);
    io.optionalOr("projects", config.projects, defaults.projects);
    io.optional("workspacePath", config.workspacePath);
    io.optionalOr("policies", config.policies, defaults.policies);
    io.optionalOr("customAgents", config.customAgents, defaults.customAgents);
    io.optionalOr("keepAwakeWhileRunning", config.keepAwakeWhileRunning, defaults.keepAwakeWhileRunning);
    io.optionalOr("managedRemoteDisplay", config.managedRemoteDisplay, defaults.managedRemoteDisplay);
    io.optionalOr("onboardingCompleted", config.onboardingCompleted, defaults.onboardingCompleted);
    io.optionalOr("permissionsRequested", config.permissionsRequested, defaults.permissionsRequested);
    io.optionalOr("showClaudePlanUsage", config.showClaudePlanUsage, defaults.showClaudePlanUsage);
    io.optionalOr("enabledAgents", config.enabledAgents, defaults.enabledAgents);
    io.optionalOr("groups", config.groups, defaults.groups);
    io.optionalOr("sessionGroups", config.sessionGroups, defaults.sessionGroups);
    io.optionalOr("sessionOrder", config.sessionOrder, defaults.sessionOrder);
}

std::string standardizedPath(const std::filesystem::path& folder)
{
    // Works on the text alone, so links are not followed. "/a/b/../c/" normalises to "/a/c/", and
    // the loop makes that "/a/c"; the size test keeps the root "/" intact.
    std::string path = folder.lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace Ambrel::Host
