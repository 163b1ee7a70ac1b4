#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace Platform {

// Whether a write waits for its bytes to reach the disk: a scratch file, gone after a crash
// anyway, need not.
enum class Durability { Flushed, Scratch };

// Replaces the file with the content in one step: writes a temporary file beside it with the
// given mode, flushes it to disk unless it is scratch, and renames it over the target. Throws
// std::system_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode,
    Durability durability = Durability::Flushed);

// Removes the temporary files that writes cut short by a crash left in the folder (not in its
// subfolders): regular files named as writeFileAtomically names them. Returns how many went;
// a folder that cannot be listed gives none. Only for a folder no other process writes in.
std::size_t removeInterruptedWrites(const std::filesystem::path& folder);

// While one lives, every writeFileAtomically in the process fails with the error (an errno
// value) once the temporary file holds the content, as a failing or read-only disk would make
// it fail. For tests of what a failed write leaves.
class InjectedWriteFailure {
public:
    explicit InjectedWriteFailure(int error);
    ~InjectedWriteFailure();
    InjectedWriteFailure(const InjectedWriteFailure&) = delete;
    InjectedWriteFailure& operator=(const InjectedWriteFailure&) = delete;
};

} // namespace Platform
