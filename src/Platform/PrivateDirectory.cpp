/*
 * Creates private folders and makes changes to a folder's entries durable. The two functions treat
 * failure differently: creation stops silently, flushing throws.
 */
#include "Platform/PrivateDirectory.hpp"

#include "Platform/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Platform {

void createPrivateDirectory(const std::filesystem::path& path)
{
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored))
        return;
    std::filesystem::path partial;
    for (const auto& component : path) {
        partial /= component;
        // For a/b this tries a, then a/b. EEXIST passes over parents already there, whose mode
        // stays as it is.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return;
    }
}

void syncDirectory(const std::filesystem::path& path)
{
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || ::fsync(folder.get()) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot flush the folder " + path.string());
}

} // namespace Platform
