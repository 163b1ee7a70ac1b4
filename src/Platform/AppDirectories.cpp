/*
 * Finds the user's folders from environment variables, with the password database and fixed paths
 * as fallbacks, and shortens paths below the home folder.
 */
#include "Platform/AppDirectories.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace Platform::AppDirectories {

namespace {

std::filesystem::path absoluteFromEnvironment(const char* name, const char* fallbackBelowHome)
{
    const char* value = std::getenv(name);
    // The XDG rules have relative paths ignored, so such a value counts as unset.
    if (value && value[0] == '/')
        return value;
    return home() / fallbackBelowHome;
}

} // namespace

std::filesystem::path home()
{
    if (const char* value = std::getenv("HOME"); value && value[0] != '\0')
        return value;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

std::string homeRelativePath(const std::string& path)
{
    return homeRelativePath(path, home().string());
}

std::string homeRelativePath(const std::string& path, const std::string& home)
{
    std::string folder = home;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // A home of "/" would match every absolute path, so it shortens nothing.
    if (folder.empty() || folder == "/" || !path.starts_with(folder))
        return path;
    if (path.size() > folder.size() && path[folder.size()] != '/')
        return path;
    // With the home "/home/dev/", "/home/dev/app" gives "~/app" and "/home/dev" gives "~".
    return "~" + path.substr(folder.size());
}

std::filesystem::path dataHome()
{
    return absoluteFromEnvironment("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path configHome()
{
    return absoluteFromEnvironment("XDG_CONFIG_HOME", ".config");
}

} // namespace Platform::AppDirectories
