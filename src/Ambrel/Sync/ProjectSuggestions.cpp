/*
 * Turns Claude Code's conversation logs into a list of folders the user worked in. For each
 * project, recentFolders takes the newest log, reads a bounded head of it, searches that text for
 * a working folder and checks where the folder lies. Projects that name the same folder are merged
 * before the list is sorted and cut. A step that finds nothing skips just that project.
 */
#include "Ambrel/Sync/ProjectSuggestions.hpp"

#include "Ambrel/Store/ClaudeImport.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/OpenBeneath.hpp"
#include "Platform/UniqueFd.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

namespace Ambrel::Sync::ProjectSuggestions {

namespace {

namespace fs = std::filesystem;
namespace ClaudeImport = Store::ClaudeImport;

constexpr std::string_view cwdMarker = R"("cwd":")";
// Only the head of a log is read, however long the conversation.
constexpr std::size_t headBytes = 524'288;

struct Log {
    fs::path file;
    Foundation::Date written;
};

// The newest ".jsonl" child of the folder; the first listed wins a tie. Children whose date
// cannot be read are passed over.
std::optional<Log> newestLog(const fs::path& folder)
{
    std::optional<Log> newest;
    // A folder that cannot be listed counts as empty, so its project yields no log.
    for (const auto& child : ClaudeImport::entriesOf(folder).value_or(std::vector<fs::directory_entry>{})) {
        if (child.path().extension() != ".jsonl")
            continue;
        const auto written = ClaudeImport::modificationDate(child);
        if (written && (!newest || *written > newest->written))
            newest = Log{child.path(), *written};
    }
    return newest;
}

// The first non-empty value after `"cwd":"`, up to the next quote, as written.
std::optional<std::string> workingFolderIn(std::string_view text)
{
    // Empty values are passed over: in `"cwd":"","cwd":"/a"` the first has valueEnd equal to
    // valueStart, and the search goes on to "/a".
    for (std::size_t start = text.find(cwdMarker); start != std::string_view::npos;
         start = text.find(cwdMarker, start + 1)) {
        const std::size_t valueStart = start + cwdMarker.size();
        const std::size_t valueEnd = text.find('"', valueStart);
        // A value cut off by the end of the head has no closing quote; nothing is returned rather
        // than part of a path.
        if (valueEnd == std::string_view::npos)
            return std::nullopt;
        if (valueEnd > valueStart)
            return std::string(text.substr(valueStart, valueEnd - valueStart));
    }
    return std::nullopt;
}

std::optional<std::string> workingFolderOf(const fs::path& log)
{
    // Only a regular file, opened without waiting: a pipe named like a log would never end.
    const auto opened = Platform::openRegularFile(log);
    if (!opened)
        return std::nullopt;
    const std::string head = Platform::readAt(opened->descriptor.get(), 0, headBytes);
    if (!Foundation::UnicodeText::isValidUTF8(head))
        return std::nullopt;
    return workingFolderIn(head);
}

bool isSuitable(const std::string& key, const std::string& home)
{
    // The slash after the home path matters: with home "/home/a" it rejects "/home/ab" as well as
    // "/home/a" itself.
    if (!key.starts_with(home + "/") || key.starts_with(home + "/Library/"))
        return false;
    std::error_code error;
    // With an error argument a missing or unreachable path gives false instead of an exception.
    return fs::is_directory(key, error);
}

} // namespace

std::vector<Folder> recentFolders(const std::set<std::string>& excluding, std::size_t limit)
{
    const std::string home = AmbrelClient::ProjectSyncPaths::standardized(Platform::AppDirectories::home()).string();
    const auto projects = ClaudeImport::entriesOf(ClaudeImport::defaultTranscriptsRoot());
    if (!projects)
        return {};
    std::vector<Folder> folders;
    std::map<std::string, std::size_t> indexOfKey;
    for (const auto& project : *projects) {
        const auto log = newestLog(project.path());
        if (!log)
            continue;
        const auto cwd = workingFolderOf(log->file);
        if (!cwd)
            continue;
        // Normalised before it becomes the key, so that different spellings of one folder merge
        // and can be found in `excluding`.
        const fs::path url = AmbrelClient::ProjectSyncPaths::standardized(*cwd);
        const std::string key = url.string();
        if (excluding.contains(key) || !isSuitable(key, home))
            continue;
        // For a new key the stored index is the one push_back is about to fill. For a known key
        // emplace changes nothing and `found` gives the index of the earlier entry.
        const auto [found, isNew] = indexOfKey.emplace(key, folders.size());
        if (isNew)
            folders.push_back({url, log->written});
        else if (folders[found->second].lastUsed < log->written)
            folders[found->second] = {url, log->written};
    }
    // Stable, so folders with equal dates keep the order in which their projects were listed.
    std::stable_sort(folders.begin(), folders.end(), [](const Folder& first, const Folder& second) {
        return first.lastUsed > second.lastUsed;
    });
    // Cut after sorting, so the oldest go. The minimum keeps resize from adding empty entries when
    // there are fewer than `limit`.
    folders.resize(std::min(limit, folders.size()));
    return folders;
}

} // namespace Ambrel::Sync::ProjectSuggestions
