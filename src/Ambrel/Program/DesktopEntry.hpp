#pragma once

#include <filesystem>
#include <string>

namespace Ambrel::Program {

// The desktop entry that makes the program the handler of "ambrel:" addresses. It names the
// program by `program`, an absolute path, since the program need not be on PATH; the path is
// quoted by the rules of the entry's Exec key.
std::string desktopEntryText(const std::filesystem::path& program);

// The mimeapps.list text with the program as the default handler of "ambrel:" addresses:
// the line set in the "[Default Applications]" group (added when missing), every other line
// kept as it was.
std::string withDefaultHandler(const std::string& mimeApps);

// Whether `text` is an entry that desktopEntryText wrote, for whatever program.
bool isOwnEntryText(const std::string& text);

// The desktop entry that the installation of `program` brings: "applications/ambrel.desktop"
// in the data folder of its prefix.
std::filesystem::path installedEntryOf(const std::filesystem::path& program);

// Writes "applications/ambrel.desktop" for `program` under the data folder and the default
// handler into "mimeapps.list" under the settings folder, each only when its text changes.
// An installed program has its package's entry: it writes none, and removes one that an
// earlier run from a build tree left, which would hide the package's.
// Throws std::filesystem::filesystem_error when a file cannot be written.
void installDesktopEntry(
    const std::filesystem::path& dataHome, const std::filesystem::path& configHome, const std::filesystem::path& program);

} // namespace Ambrel::Program
