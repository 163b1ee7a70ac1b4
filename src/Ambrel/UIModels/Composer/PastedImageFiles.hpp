#pragma once

#include "Ambrel/UIModels/Composer/ComposerAttachment.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

namespace Ambrel::UI {

// The private copies of image data pasted into composers, which the prompt's tiles open: files
// "ambrel-paste-<UUID>.png|jpg", mode 0600, in a folder of mode 0700 that is this user's alone.
class PastedImageFiles {
public:
    // "ambrel/attachments" in $XDG_RUNTIME_DIR when that is set and absolute, else
    // "attachments" in the data root.
    static std::filesystem::path defaultFolder();

    // An empty folder stands for defaultFolder(), found when first needed.
    explicit PastedImageFiles(std::filesystem::path folder);

    const std::filesystem::path& folder() const;

    // Writes the image into the folder (made when missing); absent when that fails.
    std::optional<std::filesystem::path> write(const PreparedImage& image) const;

    // Removes the pasted images last changed more than `maxAge` ago; other files stay.
    void removeOlderThan(std::chrono::seconds maxAge) const;

private:
    mutable std::filesystem::path folder_;
};

} // namespace Ambrel::UI
