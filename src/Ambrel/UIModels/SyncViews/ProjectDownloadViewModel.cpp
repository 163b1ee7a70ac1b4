/*
 * Browses a remote folder tree and tracks the download of the open folder. A move sets `path`,
 * raises `loading` and returns the path to list; the caller hands that same path back to
 * finishListing or failListing, which compare it with `path` to tell a late answer from a wanted
 * one. Downloads have no such check, so either ending simply lowers the flag.
 */
#include "Ambrel/UIModels/SyncViews/ProjectDownloadViewModel.hpp"

#include "AmbrelProtocol/ProjectSyncRules.hpp"

#include <utility>

namespace Ambrel::UI {

namespace {

// Drops empty segments, so "/a//b/" gives "a" and "b". The views point into the caller's text,
// which must outlive them.
std::vector<std::string_view> segmentsOf(std::string_view path)
{
    std::vector<std::string_view> segments;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (!segment.empty())
            segments.push_back(segment);
        // Must come before the removal below: npos + 1 wraps to 0, which would remove nothing and
        // loop forever.
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

} // namespace

ProjectDownloadViewModel::ProjectDownloadViewModel(
    std::string projectID, std::string projectName, std::string initialSubpath)
    : projectID(std::move(projectID))
    , projectName(std::move(projectName))
    , path(std::move(initialSubpath))
{
}

std::string ProjectDownloadViewModel::list()
{
    loading = true;
    error.reset();
    return path;
}

std::string ProjectDownloadViewModel::openFolder(const FileEntry& entry)
{
    // The entry's path counts from the project root, so it replaces `path` rather than extending
    // it.
    path = entry.path;
    return list();
}

std::string ProjectDownloadViewModel::goBack()
{
    path = parentPath(path);
    return list();
}

std::string ProjectDownloadViewModel::goToRoot()
{
    path.clear();
    return list();
}

void ProjectDownloadViewModel::finishListing(const std::string& requested, const std::vector<FileEntry>& entries)
{
    // Several listings may run at once; each end clears the flag.
    loading = false;
    if (requested == path)
        folders = openableFolders(entries);
}

void ProjectDownloadViewModel::failListing(const std::string& requested, const std::string& message)
{
    loading = false;
    if (requested != path)
        return;
    error = message;
    // list() leaves the previous folder's rows in place, so they must go here or they would stand
    // under the new path.
    folders.clear();
}

std::string ProjectDownloadViewModel::startDownload()
{
    downloading = true;
    error.reset();
    saved.reset();
    return path;
}

void ProjectDownloadViewModel::finishDownload(std::filesystem::path destination)
{
    downloading = false;
    saved = std::move(destination);
}

void ProjectDownloadViewModel::failDownload(const std::optional<std::string>& message)
{
    downloading = false;
    error = message.value_or(cancelledText);
}

std::string ProjectDownloadViewModel::proposedName() const
{
    const auto segments = segmentsOf(path);
    return segments.empty() ? projectName : std::string(segments.back());
}

std::string ProjectDownloadViewModel::parentPath(std::string_view path)
{
    // "a//b/c" gives "a/b"; a single segment or the root gives the empty root path.
    auto segments = segmentsOf(path);
    if (!segments.empty())
        segments.pop_back();
    std::string parent;
    for (const auto segment : segments) {
        if (!parent.empty())
            parent += '/';
        parent += segment;
    }
    return parent;
}

std::vector<AmbrelProtocol::FileEntry> ProjectDownloadViewModel::openableFolders(const std::vector<FileEntry>& entries)
{
    std::vector<FileEntry> kept;
    for (const auto& entry : entries)
        if (entry.isDirectory && !AmbrelProtocol::ProjectSyncRules::excludes(entry.name))
            kept.push_back(entry);
    return kept;
}

} // namespace Ambrel::UI
