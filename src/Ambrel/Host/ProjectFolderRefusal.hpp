#pragma once

#include "Platform/AppDirectories.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace Ambrel::Host {

// The folder as projects keep it: in standard form with its links resolved. A folder that does
// not exist is only standardised.
std::filesystem::path resolvedProjectFolder(const std::filesystem::path& folder);

// Why `folder` may not become a project or workspace folder, or none when it may. The whole
// disk and the home folder are refused: a project opens its files to every paired device.
// Both sides are compared in standard form with their links resolved, so a link to the home
// folder, or a path to it through "..", is refused too. A folder that does not exist is only
// standardised.
std::optional<std::string> projectFolderRefusal(
    const std::filesystem::path& folder, const std::filesystem::path& home = Platform::AppDirectories::home());

} // namespace Ambrel::Host
