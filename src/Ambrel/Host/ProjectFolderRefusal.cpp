#include "Ambrel/Host/ProjectFolderRefusal.hpp"

#include "Ambrel/Host/HostConfig.hpp"

#include <system_error>

namespace Ambrel::Host {

namespace {

constexpr const char* refusal = "Choose a project folder, not your home folder or the whole disk.";

std::string resolved(const std::filesystem::path& folder)
{
    std::error_code error;
    auto real = std::filesystem::weakly_canonical(folder, error);
    return standardizedPath(error ? folder : real);
}

} // namespace

std::optional<std::string> projectFolderRefusal(const std::filesystem::path& folder, const std::filesystem::path& home)
{
    const std::string path = resolved(folder);
    if (path == "/" || path == resolved(home))
        return refusal;
    return std::nullopt;
}

} // namespace Ambrel::Host
