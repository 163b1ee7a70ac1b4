#pragma once

#include "Platform/UniqueFd.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace Platform {

// Opens `relative` beneath the folder that the descriptor `folder` refers to, following no
// symbolic link in any component, so that a component swapped for a link after the caller
// checked the path cannot lead anywhere else. `relative` is made of plain names; "." is
// allowed, ".." and an absolute path are refused. `flags` are open(2) flags; O_CLOEXEC is
// added. Uses openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, and walks the path with
// openBeneathByWalking where the kernel lacks openat2. Returns an invalid descriptor when the
// open fails, errno telling why.
UniqueFd openBeneath(int folder, const std::filesystem::path& relative, int flags);

// The same by opening one component after the other with O_NOFOLLOW, for kernels before 5.6.
UniqueFd openBeneathByWalking(int folder, const std::filesystem::path& relative, int flags);

// A regular file or a folder opened by openEntryBeneath.
struct OpenedEntry {
    UniqueFd descriptor;
    bool isFolder = false;
    // The size when opened.
    std::int64_t size = 0;
};

// Opens `relative` beneath `folder` for reading as openBeneath does, its last component not
// followed either, and without waiting: a FIFO in the place of a file opens at once and is
// refused instead of holding the caller until someone writes to it. Absent when the open
// fails or what it found is neither a regular file nor a folder (a FIFO, a socket, a device).
std::optional<OpenedEntry> openEntryBeneath(int folder, const std::filesystem::path& relative);

enum class LastLink { Follow, Refuse };

// Opens the regular file `file` for reading, without waiting, for files outside any project
// (logs, transcripts, credentials): a FIFO, a socket or a device in its place is refused at once
// instead of holding the reader until someone writes to it. `size` is the size when opened; a
// caller that reads the whole file checks it against its own limit. Absent when the open fails
// or what it found is not a regular file.
std::optional<OpenedEntry> openRegularFile(const std::filesystem::path& file, LastLink lastLink = LastLink::Follow);

} // namespace Platform
