#pragma once

#include "Foundation/Date.hpp"

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

// Folders the user recently worked in with Claude Code, offered as new projects: the working
// folder named by the newest conversation log of each of Claude Code's projects under the home
// folder. Keeps nothing; each call reads the logs afresh.
namespace Ambrel::Sync::ProjectSuggestions {

// One suggested folder.
struct Folder {
    // Absolute, without "." or ".." components or a trailing "/".
    std::filesystem::path url;
    // When the newest log of the Claude Code project that named the folder was last written.
    Foundation::Date lastUsed;

    // The folder's path; a list of suggestions holds each at most once.
    std::string id() const { return url.string(); }
    bool operator==(const Folder&) const = default;
};

// The working folders recorded at the start of the newest ".jsonl" log of each folder of
// "~/.claude/projects", latest first, at most `limit` of them. A folder is suggested when it
// is a directory below the home folder (not the home folder itself nor below "~/Library") and
// not in `excluding`, which holds such normalised paths; named by several projects it comes
// once, with the latest date. The working folder is the first value of a `"cwd":"` field in the
// log's first 512 KiB, read as it is written, escapes included; a log whose head is not UTF-8
// text, or that is not a regular file, names none. Blocking file work that never fails: what
// cannot be read only drops candidates. Any thread; does not observe cancellation.
std::vector<Folder> recentFolders(const std::set<std::string>& excluding, std::size_t limit);

} // namespace Ambrel::Sync::ProjectSuggestions
