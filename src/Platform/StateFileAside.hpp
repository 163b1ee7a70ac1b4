#pragma once

#include "Platform/Logger.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace Platform {

// The whole content of a file; absent when it does not exist. Throws std::system_error when it
// exists but does not read (no permission, a folder, an I/O error).
std::optional<std::string> readExistingFile(const std::filesystem::path& path);

// The name "<file>.corrupt-<UTC yyyyMMddTHHmmssZ>" under which a state file that does not read
// is kept out of the way of the next write.
std::filesystem::path corruptFileAside(const std::filesystem::path& file);

// Keeps a state file that did not read, for the user to recover, out of the way of the next
// write: renames it to its corruptFileAside name, never over an existing file, and logs one
// error line, "<problem>; renamed it to <new name>". Returns the new path; absent when the
// rename failed, which is logged as well ("... so it is left in place"): the caller must then
// not replace the file.
std::optional<std::filesystem::path> setFileAside(
    const std::filesystem::path& file, const std::string& problem, const Logger& log);

// Removes the copies of the file set aside under corruptFileAside names but the newest `keep`,
// so that a file damaged again and again does not fill its folder. Returns how many went.
std::size_t removeOlderCopiesAside(const std::filesystem::path& file, std::size_t keep);

} // namespace Platform
