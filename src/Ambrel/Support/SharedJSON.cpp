#include "Ambrel/Support/SharedJSON.hpp"

#include "Platform/AtomicFile.hpp"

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

} // namespace Ambrel::Support
