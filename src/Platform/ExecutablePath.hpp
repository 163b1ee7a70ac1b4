#pragma once

#include <filesystem>
#include <optional>

namespace Platform {

// The running program's own executable file, read from the link "/proc/self/exe" (or from
// `link`, for tests). Absent when the link cannot be read. When the file was replaced or
// removed since the start, the kernel appends " (deleted)" to the link; that mark is dropped,
// so the path names where the program was installed.
std::optional<std::filesystem::path> ownExecutablePath(const std::filesystem::path& link = "/proc/self/exe");

} // namespace Platform
