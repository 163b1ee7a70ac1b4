#pragma once

#include <filesystem>
#include <string_view>

namespace Ambrel::Execution {

// A private folder (0700, under a fresh name) for the files of one operation, so that no other
// account can swap them between a check and their use; removed with its content when it goes,
// ignoring errors.
class ProxyEnvironmentWorkFolder {
public:
    // Makes `parent` when missing, then the folder `prefix` + a fresh upper-case UUID inside it.
    // Throws std::system_error when the folder cannot be made.
    ProxyEnvironmentWorkFolder(const std::filesystem::path& parent, std::string_view prefix);
    ~ProxyEnvironmentWorkFolder();
    ProxyEnvironmentWorkFolder(const ProxyEnvironmentWorkFolder&) = delete;
    ProxyEnvironmentWorkFolder& operator=(const ProxyEnvironmentWorkFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace Ambrel::Execution
