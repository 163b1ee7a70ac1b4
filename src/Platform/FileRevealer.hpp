#pragma once

#include <filesystem>

namespace Platform {

// Shows a file or folder in the desktop's file manager, selected where the file manager can.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // Returns at once; whether the file manager came up is not reported.
    virtual void reveal(const std::filesystem::path& item) = 0;
};

} // namespace Platform
