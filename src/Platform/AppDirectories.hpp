#pragma once

#include <filesystem>

namespace Platform::AppDirectories {

// The user's home folder: $HOME, else the password database's entry.
std::filesystem::path home();

// Where applications keep their data: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share. Read afresh on every call.
std::filesystem::path dataHome();

// Where applications keep their settings: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::filesystem::path configHome();

} // namespace Platform::AppDirectories
