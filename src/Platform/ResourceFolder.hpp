#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace Platform {

// The name of the folder of files the application carries with it, beside its programs.
inline constexpr std::string_view resourceFolderName = "resources";

// The programs find what they carry in one of two layouts: beside themselves, as a build tree
// has it, or in the folders an installation gives them (bin/, libexec/ambrel/, share/ambrel/).
// Each look-up tries the build tree's place first.

// The resource folder of a program file: "resources" next to `executable`, else
// "libexec/ambrel/resources" of its installation. Absent when neither is a folder.
std::optional<std::filesystem::path> resourceFolderBeside(const std::filesystem::path& executable);

// The resource folder beside this running program; absent when the program's own file cannot
// be read or it has none.
std::optional<std::filesystem::path> ownResourceFolder();

// A helper program of a program file: `name` next to `executable`, else in
// "libexec/ambrel" of its installation. Absent when neither is a file.
std::optional<std::filesystem::path> helperProgramBeside(
    const std::filesystem::path& executable, std::string_view name);

// A helper program of this running program.
std::optional<std::filesystem::path> ownHelperProgram(std::string_view name);

// A folder of architecture-independent files of a program file: `name` in its resource folder
// beside it, else in "share/ambrel" of its installation. Absent when neither is a folder.
std::optional<std::filesystem::path> sharedFolderBeside(
    const std::filesystem::path& executable, std::string_view name);

// A shared folder of this running program.
std::optional<std::filesystem::path> ownSharedFolder(std::string_view name);

} // namespace Platform
