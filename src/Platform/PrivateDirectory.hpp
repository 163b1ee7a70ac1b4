#pragma once

#include <filesystem>

namespace Platform {

// Creates a private folder and any missing parents with mode 0700; reports no failure, so the
// first file operation inside reports its own.
void createPrivateDirectory(const std::filesystem::path& path);

// Flushes a folder's entries to disk, so that a rename inside it survives a crash. Throws
// std::system_error.
void syncDirectory(const std::filesystem::path& path);

} // namespace Platform
