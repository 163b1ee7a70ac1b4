#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// What the folder chooser shows of one folder: its absolute path and the names of the folders in
// it (hidden ones left out, sorted as a person reads them), or why it cannot be shown.
struct FolderListing {
    std::filesystem::path folder;
    std::vector<std::string> subfolders;
    // Set when the list stopped at its bound.
    bool cut = false;
    std::optional<std::string> error;

    // A typed path as a folder: "~" and "~/…" start at `home`, a relative path at `from`; the
    // result is absolute and normal, links left as they are.
    static std::filesystem::path resolve(const std::string& typed, const std::filesystem::path& from,
        const std::filesystem::path& home);
    // Reads `folder` (which may take a while on a slow disk: not on the GUI thread).
    static FolderListing read(const std::filesystem::path& folder, std::size_t limit = 10'000);
    // Makes the folder `name` in `parent`; gives the error to show, or nothing once it exists.
    static std::optional<std::string> make(const std::filesystem::path& parent, const std::string& name);
};

inline constexpr const char* noFolderText = "There is no folder at this path.";

} // namespace Ambrel::UI
