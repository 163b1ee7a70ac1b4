#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// What the folder chooser shows of one folder: its absolute path and the names of the folders in
// it, and of its files when asked (hidden ones left out, sorted as a person reads them), or why it
// cannot be shown.
struct FolderListing {
    std::filesystem::path folder;
    std::vector<std::string> subfolders;
    std::vector<std::string> files;
    // Set when the list stopped at its bound.
    bool cut = false;
    std::optional<std::string> error;

    // A typed path as a folder: "~" and "~/…" start at `home`, a relative path at `from`; the
    // result is absolute and normal, links left as they are.
    static std::filesystem::path resolve(const std::string& typed, const std::filesystem::path& from,
        const std::filesystem::path& home);
    // Reads `folder` (which may take a while on a slow disk: not on the GUI thread); `limit`
    // bounds the folders and files together.
    static FolderListing read(const std::filesystem::path& folder, std::size_t limit = 10'000, bool withFiles = false);
    // Why `file` cannot be chosen as a file, or nothing when it is a regular one (links followed).
    static std::optional<std::string> checkFile(const std::filesystem::path& file);
    // Makes the folder `name` in `parent`; gives the error to show, or nothing once it exists.
    static std::optional<std::string> make(const std::filesystem::path& parent, const std::string& name);
};

inline constexpr const char* noFolderText = "There is no folder at this path.";
inline constexpr const char* noFileText = "There is no file at this path.";

} // namespace Ambrel::UI
