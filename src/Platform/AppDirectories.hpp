#pragma once

#include <filesystem>
#include <string>

namespace Platform::AppDirectories {

// The user's home folder: $HOME, else the password database's entry.
std::filesystem::path home();

// A path inside the home folder written from "~" ("~/app"); any other path unchanged. Only
// whole folder names match, so a neighbour whose name begins like the home folder's
// ("/home/devx" beside "/home/dev") keeps its full path.
std::string homeRelativePath(const std::string& path);
// The same against a given home folder.
std::string homeRelativePath(const std::string& path, const std::string& home);

// Where applications keep their data: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share. Read afresh on every call.
std::filesystem::path dataHome();

// Where applications keep their settings: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::filesystem::path configHome();

} // namespace Platform::AppDirectories
