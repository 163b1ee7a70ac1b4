#pragma once

#include <filesystem>
#include <string_view>

namespace Ambrel::Support {

// A private folder (0700, under a fresh name) for the files of one operation, so that no other
// account can place, read or swap anything in it between a check and its use; removed with its
// content when it goes, ignoring errors (a leftover folder does no harm).
class ScratchFolder {
public:
    // The folder `prefix` + a fresh upper-case UUID in the system's temporary folder.
    explicit ScratchFolder(std::string_view prefix);
    // The same inside `parent`, which is made first when missing. Both throw std::system_error
    // when the folder cannot be made.
    ScratchFolder(const std::filesystem::path& parent, std::string_view prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace Ambrel::Support
