#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Which files of a project are source: the sync exclusion file at the project root and the
// rules the system adds by itself. The rules are in git's ignore-pattern format and only git
// applies them; nothing here parses a pattern. Stateless; any thread may call.
namespace AmbrelClient::ProjectSourceFiles {

// The name of the sync exclusion file, which counts only at the project root.
inline constexpr std::string_view ignoreFile = ".ambrelignore";

// The greatest size of the exclusion file, on disk and as text.
inline constexpr std::size_t maxRulesBytes = 64 * 1024;

// The rules every project gets: log files, in-flight transfer files and backup folders.
const std::vector<std::string>& commonRules();

// The path with a backslash before each character that git's patterns treat specially
// (backslash, "*", "?", "[", "]", "!", "#" and space), so that git takes it literally.
std::string escapedLiterally(std::string_view path);

// The rules for one folder chosen by the names directly inside it (a build file such as
// "package.json" or "go.mod" brings its tools' caches), each anchored to that folder.
// `relative` is the folder's path from the project root without leading or trailing "/", empty
// for the root. Names compare exactly.
std::vector<std::string> scopedRules(std::string_view relative, const std::set<std::string>& names);

// The text of the root's exclusion file, or `override` in its place (the file is then not
// read): empty when there is no file. Throws the refusals of ProjectSyncPaths::resolve (also
// with an override); RPCErrorInfo (invalid, "Sync exclusion rules exceed 64 KiB.") for a file
// larger than 64 KiB on disk; std::system_error (EILSEQ) for text that is not UTF-8, and for
// every failure to read; RPCErrorInfo (invalid, "Sync rules must be UTF-8 text under 64 KiB.")
// for text longer than 64 KiB or holding a NUL.
std::string readRules(const std::filesystem::path& root, const std::optional<std::string>& override = std::nullopt);

// Excludes (`ignored` true) or re-includes one file or folder by rewriting the exclusion file:
// the path's earlier rule lines go, its exact rule is appended, and a re-include first
// re-includes each folder above it, shallowest first. Keeps the file's mode (0644 for a new
// file) and replaces it in one step. Throws the errors of ProjectSyncRules::validate (not
// manual) and of readRules; RPCErrorInfo (invalid, "Ignore rule files cannot be excluded.
// Names with line breaks require excluding their parent instead.") for the root's exclusion
// file, a ".gitignore" at any depth and a path holding a line break; std::system_error when
// writing fails, leaving the old file whole.
void setIgnored(bool ignored, const std::string& path, bool directory, const std::filesystem::path& root);

} // namespace AmbrelClient::ProjectSourceFiles
