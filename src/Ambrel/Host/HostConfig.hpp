#pragma once

#include "Ambrel/Host/CustomAgent.hpp"
#include "Ambrel/Host/DevicePolicy.hpp"
#include "Ambrel/Host/Project.hpp"
#include "Ambrel/Host/SessionGroup.hpp"
#include "Foundation/FieldMapping.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::Host {

// The account user behind a paired device.
struct ClientSessionUser {
    std::string id;
    std::string name;
    bool operator==(const ClientSessionUser&) const = default;
};

void mapping(Foundation::FieldIO& io, ClientSessionUser& user);

// Everything the host remembers about its projects, groups, agents, devices and switches; the
// content of host.json. A value made without arguments holds the defaults.
struct HostConfig {
    // Keyed by the paired device's identifier.
    std::map<std::string, ClientSessionUser> clientSessionUsers;
    // Key-agreement key of each Proxy this Client accepted by invitation, exactly as invited.
    std::map<std::string, std::string> trustedProxyKeys;
    std::optional<std::string> upstreamProxyID;
    std::vector<Project> projects;
    std::optional<std::string> workspacePath;
    std::map<std::string, DevicePolicy> policies;
    std::vector<CustomAgent> customAgents;
    bool keepAwakeWhileRunning = true;
    bool managedRemoteDisplay = true;
    bool onboardingCompleted = false;
    bool permissionsRequested = false;
    bool showClaudePlanUsage = false;
    std::vector<std::string> enabledAgents{"claude"};
    std::vector<SessionGroup> groups;
    // Session identifier to group identifier.
    std::map<std::string, std::string> sessionGroups;
    std::vector<std::string> sessionOrder;

    // The default workspace folder: `workspacePath`, else ~/Documents/Ambrel.
    std::filesystem::path workspaceURL() const;
    Project workspaceProject() const;
    // Workspace first, the configured projects in stored order, Chat last.
    std::vector<Project> allProjects() const;
    std::vector<Project> workspaceAndConfiguredProjects() const;
    // The configured projects no Client gateway owns.
    std::vector<Project> localProjects() const;
    bool isAgentEnabled(std::string_view agentID) const;

    // The policy that applies to a requester: its own, else its gateway's (or the forwarded
    // default) when it is forwarded, else the open policy.
    DevicePolicy policy(std::string_view requester) const;

    void appendProject(Project project) { projects.push_back(std::move(project)); }
    // Adds the Client's synced project once (an existing entry keeps its name, path and date),
    // stores `policy` under the client when it has no policy of its own, and grants it
    // "interact" on the project.
    void registerSyncedProject(const std::string& id, const std::string& name, const std::string& path,
                               const std::string& clientID, const DevicePolicy& policy, Foundation::Date now);
    // Drops a session onto a group in the sidebar: `order` is the list shown for the target and
    // the session goes before `before` (first when that is absent or not listed).
    void moveSession(const std::string& sessionID, const std::optional<std::string>& groupID,
                     const std::vector<std::string>& order, const std::optional<std::string>& before);

    bool operator==(const HostConfig&) const = default;
};

void mapping(Foundation::FieldIO& io, HostConfig& config);

// The lexical standard form of a folder path: "." and ".." resolved, no trailing slash.
std::string standardizedPath(const std::filesystem::path& folder);

} // namespace Ambrel::Host
