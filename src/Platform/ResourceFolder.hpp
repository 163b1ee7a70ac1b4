#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace Platform {

// The name of the folder of files the application carries with it, beside its programs.
inline constexpr std::string_view resourceFolderName = "resources";

// The resource folder beside a program file: the folder "resources" next to `executable`.
// Absent when nothing by that name is a folder there.
std::optional<std::filesystem::path> resourceFolderBeside(const std::filesystem::path& executable);

// The resource folder beside this running program; absent when the program's own file cannot
// be read or it has none.
std::optional<std::filesystem::path> ownResourceFolder();

} // namespace Platform
