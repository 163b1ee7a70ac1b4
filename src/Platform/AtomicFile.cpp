#include "Platform/AtomicFile.hpp"

#include "Platform/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace Platform {

namespace {
[[noreturn]] void throwErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}
} // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode)
{
    std::string temporary = path.string() + ".tmp-XXXXXX";
    UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file)
        throwErrno("Cannot create a temporary file beside " + path.string());
    try {
        if (::fchmod(file.get(), mode) != 0)
            throwErrno("Cannot set the mode of " + temporary);
        std::size_t written = 0;
        while (written < content.size()) {
            const ssize_t count = ::write(file.get(), content.data() + written, content.size() - written);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                throwErrno("Cannot write " + temporary);
            written += static_cast<std::size_t>(count);
        }
        if (::fsync(file.get()) != 0)
            throwErrno("Cannot flush " + temporary);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            throwErrno("Cannot replace " + path.string());
    } catch (...) {
        ::unlink(temporary.c_str()); // Leave no half-written file behind; the error goes on.
        throw;
    }
}

} // namespace Platform
