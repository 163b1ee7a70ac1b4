#include "Ambrel/Support/DataRoot.hpp"

#include "Ambrel/Support/CurrentMacRole.hpp"
#include "Platform/AppDirectories.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace Ambrel::Support {

std::filesystem::path dataRootFor(AmbrelProtocol::MacRole role, const std::filesystem::path& dataHome)
{
    return dataHome / (role == AmbrelProtocol::MacRole::Proxy ? "Ambrel" : "AmbrelClient");
}

void createPrivateDirectory(const std::filesystem::path& path)
{
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored))
        return;
    std::filesystem::path partial;
    for (const auto& component : path) {
        partial /= component;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return; // The first file operation inside reports the failure.
    }
}

const std::filesystem::path& appDataRoot()
{
    static const std::filesystem::path root = [] {
        auto path = dataRootFor(currentMacRole(), Platform::AppDirectories::dataHome());
        createPrivateDirectory(path);
        return path;
    }();
    return root;
}

std::filesystem::path appDataDirectory(std::string_view name)
{
    auto path = appDataRoot() / name;
    createPrivateDirectory(path);
    return path;
}

std::filesystem::path attachmentsDirectory()
{
    return appDataDirectory("attachments");
}

} // namespace Ambrel::Support
