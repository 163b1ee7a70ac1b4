/*
 * Writes and reads the application's state files as text. Both encoding writers run the caller's
 * encoder and then the atomic replacement inside one try block, and differ in whether the caller
 * learns of a failure. Reading reports failure as an absent value, leaving decoding to the caller.
 */
#include "Ambrel/Support/SharedJSON.hpp"

#include "Ambrel/Support/Loggers.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/StorageFailure.hpp"
#include "Platform/UserFacingError.hpp"

#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

namespace Ambrel::Support {

// Invalid UTF-8 in a string becomes the replacement character; the library's default handler would
// throw instead.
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
        // `encode` finishes before the file is touched, so an encoder that throws leaves the
        // previous content in place.
        writePrivateFileAtomically(path, encode());
    } catch (const std::exception& error) {
        appLogger().error("Failed to write " + path.filename().string() + ": " + error.what());
    }
}

void writeEncodedFileOrRefuse(const std::filesystem::path& path, const std::function<std::string()>& encode)
{
    try {
        // Inside the try block, so a folder that cannot be made is also logged and refused.
        createPrivateDirectory(path.parent_path());
        writePrivateFileAtomically(path, encode());
    } catch (const std::exception& error) {
        appLogger().error("Failed to write " + path.filename().string() + ": " + error.what());
        throw Platform::UserFacingError(Platform::unsavedChangeSentence(error));
    }
}

std::optional<std::string> readStateFileText(const std::filesystem::path& file)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::nullopt;
    // An empty file gives an empty string, which is distinct from the absent value of a file that
    // cannot be opened.
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad())
        return std::nullopt;
    return text;
}

void logDecodeFailure(const std::filesystem::path& file, const std::exception& error)
{
    appLogger().error("Failed to decode " + file.filename().string() + ": " + error.what());
}

} // namespace Ambrel::Support
