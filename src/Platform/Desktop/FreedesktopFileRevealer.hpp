#pragma once

#include "Platform/FileRevealer.hpp"

#include <string>

namespace Platform::Desktop {

// Asks the file manager on the session bus (org.freedesktop.FileManager1.ShowItems) to show the
// item selected; without one answering, opens the item's folder with "xdg-open". The call runs
// on a thread of its own, so a slow bus never holds the caller.
class FreedesktopFileRevealer final : public FileRevealer {
public:
    // By default "xdg-open" is searched on PATH at the time of each call.
    explicit FreedesktopFileRevealer(std::string searchPath = {});

    void reveal(const std::filesystem::path& item) override;

    // The file URI of an absolute path, its bytes other than unreserved ones and "/" escaped.
    static std::string fileURI(const std::filesystem::path& item);

private:
    std::string searchPath_;
};

} // namespace Platform::Desktop
