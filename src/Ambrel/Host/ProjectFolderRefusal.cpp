/*
 * Brings folders to one resolved form before comparing, so that different spellings of a refused
 * folder are still recognised.
 */
#include "Ambrel/Host/ProjectFolderRefusal.hpp"

#include "Ambrel/Host/HostConfig.hpp"

#include <system_error>

namespace Ambrel::Host {

namespace {

constexpr const char* refusal = "Choose a project folder, not your home folder or the whole disk.";

} // namespace

std::filesystem::path resolvedProjectFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    auto real = std::filesystem::weakly_canonical(folder, error);
    // When resolving fails, for instance on a loop of links, the folder as given is standardised
    // instead.
    return standardizedPath(error ? folder : real);
}

std::optional<std::string> projectFolderRefusal(const std::filesystem::path& folder, const std::filesystem::path& home)
{
    const std::filesystem::path path = resolvedProjectFolder(folder);
    // Only equality refuses: with the home at /home/a, a plain folder /home/a/work passes.
    if (path == "/" || path == resolvedProjectFolder(home))
        return refusal;
    return std::nullopt;
}

} // namespace Ambrel::Host
