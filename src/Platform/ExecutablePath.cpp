/*
 * Reads where a symbolic link points and returns that path without the kernel's mark for a deleted
 * file.
 */
#include "Platform/ExecutablePath.hpp"

#include <string>
#include <string_view>
#include <system_error>

namespace Platform {

namespace {

constexpr std::string_view deletedMark = " (deleted)";

} // namespace

std::optional<std::filesystem::path> ownExecutablePath(const std::filesystem::path& link)
{
    std::error_code error;
    std::string target = std::filesystem::read_symlink(link, error).string();
    if (error || target.empty())
        return std::nullopt;
    // "/opt/app (deleted)" shrinks from 18 characters to 8, "/opt/app"; a target that is nothing
    // but the mark stays whole.
    if (target.size() > deletedMark.size() && target.ends_with(deletedMark))
        target.resize(target.size() - deletedMark.size());
    return std::filesystem::path(target);
}

} // namespace Platform
