#pragma once

#include "Ambrel/UIModels/MainWindow/SidebarViewModel.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// A project the user can start a session in, as the library lists it.
struct ProjectEntry {
    std::string id;
    std::string name;
    // The folder on this computer.
    std::string path;
    bool operator==(const ProjectEntry&) const = default;
};

// This computer's projects without the default workspace; on a Client working through a
// Proxy followed by the Proxy projects bound here to a folder that is no local project's.
std::vector<ProjectEntry> projectEntries(const ModelState& state);

// One page of the library sheet, its rows filtered by the query.
struct SidebarLibraryViewModel {
    struct SessionEntry {
        std::string id;
        std::string title;
        std::string agentName;
        bool operator==(const SessionEntry&) const = default;
    };

    std::string title;
    std::string subtitle;
    // Empty on the explore page, which has no field.
    std::string placeholder;
    std::vector<ProjectEntry> projects;
    std::vector<SessionEntry> sessions;
    std::vector<std::string> startingPoints;
    // The hint of a projects page with no project at all.
    std::optional<std::string> hint;
    bool operator==(const SidebarLibraryViewModel&) const = default;

    static SidebarLibraryViewModel make(SidebarDestination destination, const std::string& query,
        const ModelState& state);

    // Every session the search goes through, and those of them whose title holds `query`,
    // compared case-folded; the search page is the second of the first.
    static std::vector<SessionEntry> sessionEntries(const ModelState& state);
    static std::vector<SessionEntry> matching(const std::vector<SessionEntry>& all, const std::string& query);
    // Whether `entries` are still the sessions of `state`, found without building them anew.
    static bool sameSessionEntries(const std::vector<SessionEntry>& entries, const ModelState& state);

    // The request of a starting point: its text and ": " as the prompt.
    static LandingRequest startingPointRequest(const std::string& startingPoint);
};

} // namespace Ambrel::UI
