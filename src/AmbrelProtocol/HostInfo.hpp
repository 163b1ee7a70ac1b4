#pragma once

#include "AmbrelProtocol/AccessLevel.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "Foundation/FieldMapping.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace AmbrelProtocol {

// One agent the host can run.
struct AgentInfo {
    std::string id;
    std::string name;
    bool available = false;
    std::optional<std::string> version;
    // Why the agent is not available; absent when it is.
    std::optional<std::string> detail;
    bool operator==(const AgentInfo&) const = default;
};

void mapping(Foundation::FieldIO& io, AgentInfo& agent);

// One project of the host as the receiving device sees it.
struct ProjectInfo {
    std::string id;
    std::string name;
    std::string path;
    AccessLevel access = AccessLevel::Hidden;
    std::optional<std::string> gitBranch;
    std::optional<std::string> defaultAgentId;
    bool operator==(const ProjectInfo&) const = default;
};

void mapping(Foundation::FieldIO& io, ProjectInfo& project);

// What the receiving device may do on the host.
struct HostCapabilities {
    bool screen = false;
    bool control = false;
    bool tunnels = false;
    bool files = false;
    bool operator==(const HostCapabilities&) const = default;
};

void mapping(Foundation::FieldIO& io, HostCapabilities& capabilities);

// A session group.
struct GroupInfo {
    std::string id;
    std::string name;
    std::optional<std::string> projectId;
    bool operator==(const GroupInfo&) const = default;
};

void mapping(Foundation::FieldIO& io, GroupInfo& group);

// The host as one device sees it. The optional fields let hosts and devices of different
// versions read each other: an older host leaves them out.
struct HostInfo {
    std::string deviceName;
    std::string model;
    std::string osVersion;
    std::string appVersion;
    std::vector<AgentInfo> agents;
    std::vector<ProjectInfo> projects;
    HostCapabilities capabilities;
    // Absent reads as no groups.
    std::optional<std::vector<GroupInfo>> groups;
    // Sent only to a Client Mac's forwarded requests; see hasRemoteExecutionEnvironment().
    std::optional<bool> executionVMBound;
    // Absent reads as false.
    std::optional<bool> executionWorkspaceBound;
    std::optional<std::string> executionWorkspaceRevision;
    // Agent id to the session settings new sessions of that agent may take.
    std::optional<std::map<std::string, std::vector<SessionSetting>>> agentSettings;
    std::optional<std::vector<std::string>> loadingAgentSettings;
    std::optional<std::map<std::string, std::string>> agentSettingsErrors;
    // The three sync flags read as not supported when absent.
    std::optional<bool> projectExclusionsSupported;
    std::optional<bool> manualProjectSyncSupported;
    std::optional<bool> bidirectionalProjectSyncSupported;
    // Whether the Git way may keep large files out of the shared history (their references in
    // it), the files travelling as transfers; read as not supported when absent.
    std::optional<bool> gitLargeFilesByReferenceSupported;

    // The projects offered for new sessions: access Interact or Full, in list order.
    std::vector<ProjectInfo> sessionProjects() const;
    // The available agents, in list order.
    std::vector<AgentInfo> sessionAgents() const;
    // False only when no workspace is bound and executionVMBound is present and false, so
    // hosts that predate the flags count as having an environment.
    bool hasRemoteExecutionEnvironment() const;
    bool canCreateRemoteSession() const;

    bool operator==(const HostInfo&) const = default;
};

void mapping(Foundation::FieldIO& io, HostInfo& host);

} // namespace AmbrelProtocol
