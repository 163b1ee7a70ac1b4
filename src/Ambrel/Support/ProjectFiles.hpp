#pragma once

#include "AmbrelProtocol/FileEntry.hpp"
#include "Platform/Async.hpp"
#include "Platform/UniqueFd.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Browsing and reading a project's files for a paired device.
namespace Ambrel::Support {

// The file a device's relative path names inside `root`, with symbolic links resolved.
// Throws RPCErrorInfo (forbidden, "The path is outside the project folder") when the path
// leads outside the root through ".." or a symbolic link, or holds a NUL byte. A sibling
// folder whose name merely begins with the root's name is outside. An empty path or "/" is
// the root itself.
std::filesystem::path resolveProjectPath(std::string_view relativePath, const std::filesystem::path& root);

// The entries of one folder of a project (empty or "/" lists the root), folders first, then
// by name in the natural order of people (numbers by value, case aside), without ".git" and
// ".DS_Store". Each carries its git mark: a file its own code, a folder "M" when anything
// below it is marked. Throws RPCErrorInfo: forbidden as resolveProjectPath, notFound
// ("Folder not found") when the folder cannot be read.
asio::awaitable<std::vector<AmbrelProtocol::FileEntry>> listFolder(std::filesystem::path root, std::string path);

// Git status codes of the paths inside `root`, by their path relative to `root` (also when
// `root` is a folder below the top of the work tree), through the read-only git runner. A
// submodule is marked when its commit changed, not for changes inside its own work tree.
// Never fails: no repository, no git or a time-out give an empty map.
asio::awaitable<std::map<std::string, std::string>> gitStatuses(std::filesystem::path root);

// The map from the output of "git status --porcelain=v1 -z": the code with its spaces
// trimmed ("M" for a blank code), the path after it; a rename's former path is skipped.
std::map<std::string, std::string> parseGitStatus(std::string_view porcelain);

// One file read for a device: at most `maxBytes` and never more than 8,000,000 bytes, as
// text when it is text (a character cut by the limit is left out), else as base64 data.
// `file` comes from resolveProjectPath with the same `root`; `path` is reported back
// unchanged. The file is opened beneath the root without following any symbolic link, so a
// component swapped for a link since the path was resolved is refused; only regular files are
// read. Throws RPCErrorInfo: forbidden as resolveProjectPath when `file` is not beneath the
// root, invalid ("This is a folder"), notFound ("File not found", also for anything but a
// regular file and for a link on the way). A negative `maxBytes` reads nothing.
AmbrelProtocol::FileContent readFileContent(const std::filesystem::path& root, const std::filesystem::path& file,
                                            std::string path, std::int64_t maxBytes);

// The regular file `file` (from resolveProjectPath with the same `root`) opened for reading
// beneath the root's descriptor without following any link on the way, so that no component
// can have been swapped for a link since the path was resolved; sets `size`. Throws as
// readFileContent does.
Platform::UniqueFd openProjectFile(const std::filesystem::path& root, const std::filesystem::path& file,
                                   std::int64_t& size);

} // namespace Ambrel::Support
