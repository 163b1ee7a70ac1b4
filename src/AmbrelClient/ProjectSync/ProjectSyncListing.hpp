#pragma once

#include "AmbrelProtocol/ProjectSyncResult.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

// The folder listing of project sync, in which the other Mac browses a project.
namespace AmbrelClient::ProjectSyncListing {

// The most entries one listing returns.
inline constexpr std::size_t maxEntries = 1000;

// The folders and regular files directly in the folder `path` of the project (the root itself
// when empty), folders first, each group in the order of a file browser by name; the listed
// paths that the project's rules leave out, in plain text order; and `truncated` when the
// folder holds more than maxEntries items. Protected names and names that are not UTF-8 are
// neither listed nor counted; links and other types are counted but not listed. A folder that
// does not exist gives empty lists and no `truncated`. Nothing is followed through a link: the
// folder is resolved as manual paths are and opened beneath the root. Throws the refusals of
// ProjectSyncPaths::resolve and of ProjectSourceFiles::excludedPaths, and std::system_error when
// the folder cannot be opened or read or an item cannot be examined.
AmbrelProtocol::ProjectSyncResult list(const std::filesystem::path& root, const std::string& path);

} // namespace AmbrelClient::ProjectSyncListing
