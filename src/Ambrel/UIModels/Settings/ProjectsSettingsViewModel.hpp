#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Ambrel::Host {
struct HostConfig;
} // namespace Ambrel::Host

namespace Ambrel::UI {

// The Project page: the default workspace and this computer's own projects, each with the agent
// its new sessions start with.
struct ProjectsSettingsViewModel {
    struct AgentChoice {
        std::string id;
        std::string name;
        bool operator==(const AgentChoice&) const = default;
    };
    struct ProjectRow {
        std::string id;
        std::string name;
        std::string pathText;
        // The stored default agent, else "claude".
        std::string agentId;
        bool operator==(const ProjectRow&) const = default;
    };

    std::filesystem::path workspace;
    std::string workspaceText;
    // The projects no Client gateway owns, in stored order.
    std::vector<ProjectRow> projects;
    // Every agent of the catalogue, custom ones last.
    std::vector<AgentChoice> agents;
    bool operator==(const ProjectsSettingsViewModel&) const = default;

    static ProjectsSettingsViewModel make(const Host::HostConfig& config, const std::filesystem::path& home);
};

} // namespace Ambrel::UI
