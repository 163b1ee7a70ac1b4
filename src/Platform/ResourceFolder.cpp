/*
 * Finds the folders and helper programs that a program carries by testing two candidate paths
 * built from the folder of its file. The look-ups that take an executable build both candidates
 * and leave the choice to firstOf; those without one ask for this process's own path first and
 * then go the same way, answering nullopt when that path is unknown. Nothing is cached, so each
 * call looks at the disk again.
 */
#include "Platform/ResourceFolder.hpp"

#include "InstallLayout.hpp"
#include "Platform/ExecutablePath.hpp"

#include <system_error>

namespace Platform {

namespace {

bool isFolder(const std::filesystem::path& path)
{
    // With the error_code overload a path that cannot be examined counts as absent instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

bool isFile(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// The first of the two places that `exists` takes.
template <typename Exists>
std::optional<std::filesystem::path> firstOf(
    const std::filesystem::path& inBuildTree, const std::filesystem::path& installed, Exists exists)
{
    if (exists(inBuildTree))
        return inBuildTree;
    // Normalising only edits the text, folding "bin/../share" into "share", and resolves no
    // symbolic links.
    if (exists(installed))
        return installed.lexically_normal();
    return std::nullopt;
}

std::filesystem::path helperFolder(const std::filesystem::path& executable)
{
    // The layout's part must be relative, since operator/ drops the left side when the right one
    // is absolute.
    return executable.parent_path() / InstallLayout::helpersFromPrograms;
}

} // namespace

std::optional<std::filesystem::path> resourceFolderBeside(const std::filesystem::path& executable)
{
    return firstOf(executable.parent_path() / resourceFolderName, helperFolder(executable) / resourceFolderName,
        isFolder);
}

std::optional<std::filesystem::path> ownResourceFolder()
{
    const auto executable = ownExecutablePath();
    if (!executable)
        return std::nullopt;
    return resourceFolderBeside(*executable);
}

std::optional<std::filesystem::path> helperProgramBeside(
    const std::filesystem::path& executable, std::string_view name)
{
    // Only the file type is tested here, not whether the file may be executed.
    return firstOf(executable.parent_path() / name, helperFolder(executable) / name, isFile);
}

std::optional<std::filesystem::path> ownHelperProgram(std::string_view name)
{
    const auto executable = ownExecutablePath();
    if (!executable)
        return std::nullopt;
    return helperProgramBeside(*executable, name);
}

std::optional<std::filesystem::path> sharedFolderBeside(
    const std::filesystem::path& executable, std::string_view name)
{
    return firstOf(executable.parent_path() / resourceFolderName / name,
        executable.parent_path() / InstallLayout::sharedFromPrograms / name, isFolder);
}

std::optional<std::filesystem::path> ownSharedFolder(std::string_view name)
{
    const auto executable = ownExecutablePath();
    if (!executable)
        return std::nullopt;
    return sharedFolderBeside(*executable, name);
}

} // namespace Platform
