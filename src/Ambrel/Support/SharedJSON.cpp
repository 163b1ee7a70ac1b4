#include "Ambrel/Support/SharedJSON.hpp"

#include "Ambrel/Support/Loggers.hpp"
#include "Platform/AtomicFile.hpp"

#include <exception>

namespace Ambrel::Support {

std::string sharedJSONText(const nlohmann::json& document)
{
    // nlohmann keeps object keys sorted and never escapes the solidus.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void writePrivateFileAtomically(const std::filesystem::path& path, std::string_view content)
{
    Platform::writeFileAtomically(path, content, 0600);
}

void writeEncodedFile(const std::filesystem::path& path, const std::function<std::string()>& encode)
{
    try {
        writePrivateFileAtomically(path, encode());
    } catch (const std::exception& error) {
        appLogger().error("Failed to write " + path.filename().string() + ": " + error.what());
    }
}

} // namespace Ambrel::Support
