#pragma once

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace Ambrel::UI {

// What sync leaves out of a project folder, found beside the files it carries, so that the
// exclusions sheet can tell it before the first sync.
struct ProjectSkippedItem {
    enum class Reason { Excluded, Link, OverLimit };
    // From the project folder, "/"-separated; a folder ends with "/".
    std::string path;
    Reason reason = Reason::Excluded;
    // The files an excluded folder holds, counted up to the walk's bound.
    std::size_t files = 0;
    bool operator==(const ProjectSkippedItem&) const = default;
};

namespace ProjectSkippedItems {

// Any thread: the items below `root` that are not among `carried` (the files sync would carry)
// and hold none of them: excluded folders whole with their number of files, excluded files,
// links and files over the automatic size limit. Git's own folder is left out, and the walk
// stops after a bounded number of items. Unreadable folders are passed over.
std::vector<ProjectSkippedItem> find(
    const std::filesystem::path& root, const std::vector<std::string>& carried, std::stop_token stop);

// "Not synced: node_modules/ (2,000 files), debug.log. Links are not synced: x. Over 32 MiB: y.",
// the largest excluded folders first; empty for no items.
std::string sentence(const std::vector<ProjectSkippedItem>& items);

} // namespace ProjectSkippedItems

} // namespace Ambrel::UI
