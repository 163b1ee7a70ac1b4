/*
 * Encodes a session to JSON text, derives its file's path from the identifier and replaces the
 * file on disk; it also picks out the last agent reply as a short preview. writeSessionFile checks
 * the identifier and encodes before writeSessionFileText touches the disk, so a failure in either
 * step leaves the existing file as it was.
 */
#include "Ambrel/Store/SessionFile.hpp"

#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/SharedJSON.hpp"
#include "Foundation/FieldIO.hpp"
#include "Foundation/UnicodeText.hpp"

#include <stdexcept>
#include <variant>

namespace Ambrel::Store {

void mapping(Foundation::FieldIO& io, SessionFile& file)
{
    io.required("record", file.record);
    io.required("items", file.items);
}

std::optional<std::string> lastAgentMessage(const std::vector<AmbrelProtocol::TimelineItem>& items)
{
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        if (const auto* reply = std::get_if<AmbrelProtocol::TimelineBody::Agent>(&item->body.value))
            return Foundation::UnicodeText::prefixCharacters(reply->text, AmbrelProtocol::lastMessagePreviewCharacters);
    }
    return std::nullopt;
}

std::filesystem::path sessionsDirectory()
{
    return Support::appDataDirectory("sessions");
}

std::filesystem::path sessionFilePath(const std::filesystem::path& directory, std::string_view sessionId)
{
    // The explicit length of 2 keeps the NUL in the searched set; a plain literal would end at it
    // and match "/" alone.
    if (sessionId.empty() || sessionId.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        throw std::invalid_argument("Not a session identifier: \"" + std::string(sessionId) + "\"");
    return directory / (std::string(sessionId) + ".json");
}

void writeSessionFile(const SessionFile& file, const std::filesystem::path& directory)
{
    writeSessionFileText(sessionFilePath(directory, file.record.id), Support::sharedJSONEncode(file));
}

void writeSessionFileText(const std::filesystem::path& path, std::string_view text)
{
    Support::createPrivateDirectory(path.parent_path());
    Support::writePrivateFileAtomically(path, text);
}

} // namespace Ambrel::Store
