/*
 * Reads file bytes at a given offset and sets the close-on-exec flag, both by direct system calls.
 */
#include "Platform/UniqueFd.hpp"

#include <fcntl.h>

#include <cerrno>

namespace Platform {

std::string readAt(int descriptor, std::uintmax_t offset, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::pread(descriptor, bytes.data() + filled, count - filled, static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file and a negative count a failure; either way the bytes read
        // so far are returned.
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

void setCloseOnExec(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC))
        ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

} // namespace Platform
