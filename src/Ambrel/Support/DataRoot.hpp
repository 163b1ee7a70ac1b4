#pragma once

#include "AmbrelProtocol/MacRole.hpp"

#include <filesystem>
#include <string_view>

namespace Ambrel::Support {

// The application's data root: "Ambrel" (proxy role) or "AmbrelClient" (client role) in the
// user's data folder ($XDG_DATA_HOME, by default ~/.local/share). Computed and created
// (mode 0700) on first use, then fixed for the life of the process.
const std::filesystem::path& appDataRoot();

// The named folder inside the data root, created with its intermediate folders (mode 0700)
// when missing. Never fails: a folder that cannot be created is still returned, and the
// first file operation inside reports its own error.
std::filesystem::path appDataDirectory(std::string_view name);

// appDataDirectory("attachments").
std::filesystem::path attachmentsDirectory();

// The data root for a role under a given data folder; creates nothing.
std::filesystem::path dataRootFor(AmbrelProtocol::MacRole role, const std::filesystem::path& dataHome);

// Creates a private folder and any missing parents with mode 0700; reports no failure.
void createPrivateDirectory(const std::filesystem::path& path);

} // namespace Ambrel::Support
