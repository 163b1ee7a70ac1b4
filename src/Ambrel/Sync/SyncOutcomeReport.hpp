#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

// What a two-way sync did without being asked item by item, told to the user afterwards: the
// files it removed here because Proxy deleted them (each kept first in the history sync's
// recovery backup) and the items automatic sync never carries (links, files over 32 MiB).
namespace Ambrel::Sync::SyncOutcomeReport {

struct Deleted {
    std::string path;
    // The folder that holds the copy, at the same project-relative path.
    std::filesystem::path copies;
    bool operator==(const Deleted&) const = default;
};

struct Skipped {
    enum class Reason { Link, OverLimit };
    std::string path;
    Reason reason = Reason::Link;
    bool operator==(const Skipped&) const = default;
};

// The names of the recovery backups the metadata repository holds now.
std::set<std::string> backupNames(const std::filesystem::path& metadata);

// The files a reconcile since `before` removed from `root`: in a backup not in `before`,
// changed with a previous file, and gone from the folder now. Unreadable records are passed over.
std::vector<Deleted> deletedSince(
    const std::filesystem::path& root, const std::filesystem::path& metadata, const std::set<std::string>& before);

// The links and the files over the automatic size limit below `root`, in path order; folders
// that automatic sync leaves out by name are not entered.
std::vector<Skipped> skippedItems(const std::filesystem::path& root);

// What a sync removed here below `root`, as a list for a sentence: a file by its path, a folder
// that went with all it held by its path and its number of files. Empty when nothing went.
std::string deletedNames(const std::filesystem::path& root, const std::vector<Deleted>& deleted);

// The sentence that names them and where the copies are; empty when nothing was removed.
std::string deletedText(const std::filesystem::path& root, const std::vector<Deleted>& deleted);

// "1 file", "2 files".
std::string fileCount(std::size_t count);

// The lines that follow the sync's status: none when nothing was removed or skipped.
std::string text(const std::filesystem::path& root, const std::vector<Deleted>& deleted,
    const std::vector<Skipped>& skipped);

} // namespace Ambrel::Sync::SyncOutcomeReport
