/*
 * Fills a ModelState with projects, groups and session summaries that refer to each other by
 * project id, "p" and a number. Equal arguments give equal content, so runs can be compared. With
 * sessions to place, folders must not be 0, and it takes at least 80 for every group to find both
 * its projects.
 */
#pragma once

// A sidebar's worth of sessions for the session tree's benchmarks: `sessions` sessions spread
// over `folders` folders, and 40 groups that each cover two of the first 80 folders.

#include "Ambrel/UIModels/Shell/ModelState.hpp"

#include <string>
#include <vector>

inline Ambrel::UI::ModelState sessionTreeState(int sessions, int folders)
{
    Ambrel::UI::ModelState state;
    for (int folder = 0; folder < folders; ++folder) {
        Ambrel::Host::Project project;
        project.id = "p" + std::to_string(folder);
        project.name = "Folder " + std::to_string(folder);
        project.path = "/home/u/" + project.id;
        state.host.projects.push_back(project);
    }
    for (int group = 0; group < 40; ++group) {
        Ambrel::Host::SessionGroup entry;
        entry.id = "g" + std::to_string(group);
        entry.name = "Group " + std::to_string(group);
        // Group 39, the last, covers p78 and p79.
        entry.sourceProjectIDs = std::vector<std::string>{"p" + std::to_string(2 * group), "p" + std::to_string(2 * group + 1)};
        state.host.groups.push_back(entry);
    }
    for (int index = 0; index < sessions; ++index) {
        AmbrelProtocol::SessionSummary summary;
        summary.id = "s" + std::to_string(index);
        summary.projectId = "p" + std::to_string(index % folders);
        summary.title = "Session " + std::to_string(index);
        // Dates fall as the index grows, so session 0 is the newest and no two are equal.
        summary.updatedAt = Foundation::Date{static_cast<double>(sessions - index)};
        state.summaries.push_back(summary);
    }
    return state;
}
