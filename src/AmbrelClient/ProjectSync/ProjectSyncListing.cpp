/*
 * Lists one project folder by reading its names through an open descriptor and examining each item
 * relative to that descriptor. list() first resolves the path, then opens the folder, sorts and
 * cuts the names, and turns the remaining ones into entries. The entries' paths are finally passed
 * to the project's exclusion rules, whose answer travels beside the entries and removes none of
 * them.
 */
#include "AmbrelClient/ProjectSync/ProjectSyncListing.hpp"

#include "AmbrelClient/ProjectSync/ProjectSourceFiles.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/UniqueFd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

namespace AmbrelClient::ProjectSyncListing {

namespace {

using AmbrelProtocol::FileEntry;
namespace fs = std::filesystem;

[[noreturn]] void throwListingError(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

struct FolderStreamCloser {
    void operator()(DIR* stream) const noexcept { ::closedir(stream); }
};

Platform::UniqueFd openListedFolder(const fs::path& root, const std::string& path)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY;
    // openFile() starts from the root and needs a path beneath it, so the root itself is opened
    // separately below.
    if (!path.empty())
        return ProjectSyncPaths::openFile(root, path, flags);
    const fs::path base = ProjectSyncPaths::standardized(root);
    Platform::UniqueFd folder(::open(base.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        throwListingError(errno, "Cannot open the project folder " + base.string());
    return folder;
}

bool isListable(std::string_view name)
{
    return name != "." && name != ".." && Foundation::UnicodeText::isValidUTF8(name)
        && !AmbrelProtocol::ProjectSyncRules::protects(name);
}

std::vector<std::string> listableNames(int folder, const std::string& path)
{
    // The stream takes over the descriptor it is given and closes it with closedir(). A duplicate
    // is handed over because the caller still needs its own for entryOf().
    Platform::UniqueFd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!copy)
        throwListingError(errno, "Cannot list " + path);
    std::unique_ptr<DIR, FolderStreamCloser> stream(::fdopendir(copy.get()));
    if (!stream)
        throwListingError(errno, "Cannot list " + path);
    // Given up only now that the stream owns it; on the failure above, copy still closes the
    // descriptor.
    copy.release();
    std::vector<std::string> names;
    while (true) {
        // readdir() returns null both at the end and on failure, and leaves errno alone at the
        // end. Clearing it before each call tells the two apart.
        errno = 0;
        const dirent* item = ::readdir(stream.get());
        if (!item && errno != 0)
            throwListingError(errno, "Cannot list " + path);
        if (!item)
            return names;
        if (isListable(item->d_name))
            names.emplace_back(item->d_name);
    }
}

// The entry of a folder or regular file; absent for other types and items gone since listed.
std::optional<FileEntry> entryOf(int folder, const std::string& name, const std::string& path)
{
    struct stat attributes {};
    // A link is examined itself, not its target, so it fails both type tests below and is left
    // out.
    if (::fstatat(folder, name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throwListingError(errno, "Cannot examine " + name + " in " + path);
    }
    if (!S_ISDIR(attributes.st_mode) && !S_ISREG(attributes.st_mode))
        return std::nullopt;
    FileEntry entry;
    entry.name = name;
    // In the folder "src", "a.cpp" becomes "src/a.cpp"; in the root it stays "a.cpp", without a
    // leading slash.
    entry.path = path.empty() ? name : path + "/" + name;
    entry.isDirectory = S_ISDIR(attributes.st_mode);
    entry.size = static_cast<std::int64_t>(attributes.st_size);
    entry.modifiedAt = Foundation::Date::fromTimespec(attributes.st_mtim);
    return entry;
}

AmbrelProtocol::ProjectSyncResult listingResult(std::vector<FileEntry> entries, std::vector<std::string> ignored,
    std::optional<bool> truncated)
{
    AmbrelProtocol::ProjectSyncResult result;
    result.entries = std::move(entries);
    result.ignoredPaths = std::move(ignored);
    result.truncated = truncated;
    return result;
}

bool isListedBefore(const FileEntry& first, const FileEntry& second)
{
    if (first.isDirectory != second.isDirectory)
        return first.isDirectory;
    return Foundation::UnicodeText::localizedStandardLess(first.name, second.name);
}

std::vector<std::string> ignoredAmong(const std::vector<FileEntry>& entries, const fs::path& root)
{
    if (entries.empty())
        return {};
    std::vector<std::string> paths;
    paths.reserve(entries.size());
    for (const auto& entry : entries)
        paths.push_back(entry.path);
    const std::set<std::string> ignored = ProjectSourceFiles::excludedPaths(paths, root);
    // The set gives the paths sorted by their bytes and without duplicates.
    return {ignored.begin(), ignored.end()};
}

} // namespace

AmbrelProtocol::ProjectSyncResult list(const fs::path& root, const std::string& path)
{
    const fs::path folderPath = path.empty() ? ProjectSyncPaths::standardized(root)
                                             : ProjectSyncPaths::resolve(path, root, true);
    // Checked before opening, because a missing folder is an ordinary answer here while
    // openListedFolder() would throw.
    if (!ProjectSyncPaths::attributesOf(folderPath))
        return listingResult({}, {}, std::nullopt);
    const Platform::UniqueFd folder = openListedFolder(root, path);
    std::vector<std::string> names = listableNames(folder.get(), path);
    // readdir() has no fixed order, so sorting before the cut makes the kept names predictable.
    std::sort(names.begin(), names.end(), [](const std::string& first, const std::string& second) {
        return Foundation::UnicodeText::localizedStandardLess(first, second);
    });
    // Taken before the cut and before types are known. Of 1200 names, 1000 are kept and truncated
    // is true; if 10 of those are links, 990 entries result. A folder late in name order can be
    // cut while earlier files stay.
    const bool truncated = names.size() > maxEntries;
    names.resize(std::min(names.size(), maxEntries));
    std::vector<FileEntry> entries;
    for (const auto& name : names) {
        if (auto entry = entryOf(folder.get(), name, path))
            entries.push_back(std::move(*entry));
    }
    std::vector<std::string> ignored = ignoredAmong(entries, root);
    // The first sort knew only names; this one can put the folders first.
    std::sort(entries.begin(), entries.end(), isListedBefore);
    return listingResult(std::move(entries), std::move(ignored), truncated);
}

} // namespace AmbrelClient::ProjectSyncListing
