#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace Platform {

// Replaces the file with the content in one step: writes a temporary file beside it with the
// given mode, flushes it to disk and renames it over the target. Throws std::system_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode);

} // namespace Platform
