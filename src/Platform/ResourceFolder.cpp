#include "Platform/ResourceFolder.hpp"

#include "Platform/ExecutablePath.hpp"

#include <system_error>

namespace Platform {

std::optional<std::filesystem::path> resourceFolderBeside(const std::filesystem::path& executable)
{
    const auto folder = executable.parent_path() / resourceFolderName;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> ownResourceFolder()
{
    const auto executable = ownExecutablePath();
    if (!executable)
        return std::nullopt;
    return resourceFolderBeside(*executable);
}

} // namespace Platform
