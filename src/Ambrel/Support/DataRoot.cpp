/*
 * Works out where the application keeps its data and creates the folders. The role picks the
 * root's name, so the two roles do not share a root.
 */
#include "Ambrel/Support/DataRoot.hpp"

#include "Ambrel/Support/CurrentMacRole.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/PrivateDirectory.hpp"

namespace Ambrel::Support {

std::filesystem::path dataRootFor(AmbrelProtocol::MacRole role, const std::filesystem::path& dataHome)
{
    return dataHome / (role == AmbrelProtocol::MacRole::Proxy ? "Ambrel" : "AmbrelClient");
}

void createPrivateDirectory(const std::filesystem::path& path)
{
    Platform::createPrivateDirectory(path);
}

const std::filesystem::path& appDataRoot()
{
    // A static's initializer runs once even when threads race here, so the folder is created
    // before a caller sees the path.
    static const std::filesystem::path root = [] {
        auto path = dataRootFor(currentMacRole(), Platform::AppDirectories::dataHome());
        createPrivateDirectory(path);
        return path;
    }();
    return root;
}

std::filesystem::path appDataDirectory(std::string_view name)
{
    // The name must be relative: given an absolute path, the / operator drops the root.
    auto path = appDataRoot() / name;
    createPrivateDirectory(path);
    return path;
}

std::filesystem::path attachmentsDirectory()
{
    return appDataDirectory("attachments");
}

} // namespace Ambrel::Support
