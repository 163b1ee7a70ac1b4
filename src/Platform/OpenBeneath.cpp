/*
 * Opens files so that the path cannot lead to an unexpected place or kind of object. Relative
 * paths are first checked for plain names, then resolved by the kernel in one openat2 call or,
 * where that is unavailable, folder by folder. The entry functions build on this or on a plain
 * open, and judge the kind of object from the open descriptor, not from the path.
 */
#include "Platform/OpenBeneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

namespace {

// The names of the path in order, without "." and empty pieces; absent when the path is
// absolute or climbs with "..".
std::optional<std::vector<std::string>> plainNames(const std::filesystem::path& relative)
{
    if (relative.is_absolute())
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto& part : relative) {
        const std::string name = part.string();
        if (name == "..")
            return std::nullopt;
        // Iterating a path can yield empty pieces, as after a trailing slash: "a/./b/" gives a and
        // b.
        if (!name.empty() && name != ".")
            names.push_back(name);
    }
    return names;
}

} // namespace

UniqueFd openBeneath(int folder, const std::filesystem::path& relative, int flags)
{
    // The kernel allows ".." that stays beneath; refusing it keeps both ways alike.
    if (!plainNames(relative)) {
        errno = EXDEV;
        return {};
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    // The kernel rejects an empty path with ENOENT, so the folder itself is asked for as ".".
    const char* path = relative.empty() ? "." : relative.c_str();
    const long descriptor = ::syscall(SYS_openat2, folder, path, &how, sizeof how);
    if (descriptor >= 0)
        return UniqueFd(static_cast<int>(descriptor));
    // Older kernels lack the call; some container filters refuse it with EPERM instead.
    if (errno != ENOSYS && errno != EPERM)
        return {};
    return openBeneathByWalking(folder, relative, flags);
}

UniqueFd openBeneathByWalking(int folder, const std::filesystem::path& relative, int flags)
{
    const auto names = plainNames(relative);
    if (!names) {
        errno = EXDEV;
        return {};
    }
    if (names->empty())
        return UniqueFd(::openat(folder, ".", flags | O_CLOEXEC));
    // A link is not a folder, so O_DIRECTORY with O_NOFOLLOW refuses one in the middle.
    UniqueFd current;
    // For a/b/c this opens a from the folder, then b from a; the last name, c, is left for the
    // final open, which alone gets the caller's flags.
    for (std::size_t index = 0; index + 1 < names->size(); ++index) {
        // O_PATH needs no read permission on the folders in between, only the right to pass
        // through them.
        UniqueFd next(::openat(current ? current.get() : folder, (*names)[index].c_str(),
            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return {};
        current = std::move(next);
    }
    return UniqueFd(::openat(current ? current.get() : folder, names->back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<OpenedEntry> openEntryBeneath(int folder, const std::filesystem::path& relative)
{
    UniqueFd descriptor = openBeneath(folder, relative, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat status {};
    // Asking the descriptor and not the path means that a swap after the open cannot change the
    // answer.
    if (!descriptor || ::fstat(descriptor.get(), &status) != 0)
        return std::nullopt;
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        return std::nullopt;
    return OpenedEntry{std::move(descriptor), S_ISDIR(status.st_mode), static_cast<std::int64_t>(status.st_size)};
}

std::optional<OpenedEntry> openRegularFile(const std::filesystem::path& file, LastLink lastLink)
{
    // Affects the last component only; links among the parent folders are followed in both cases.
    const int noFollow = lastLink == LastLink::Refuse ? O_NOFOLLOW : 0;
    UniqueFd descriptor(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollow));
    struct stat status {};
    if (!descriptor || ::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return OpenedEntry{std::move(descriptor), false, static_cast<std::int64_t>(status.st_size)};
}

} // namespace Platform
