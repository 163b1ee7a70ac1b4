/*
 * Keeps a guide in a workspace's CLAUDE.md and recognises copies that still hold a text listed
 * here. Recognition goes by digest: the file's text is normalised, hashed and looked up in
 * legacyGuideHashes. The refresh uses the lookup to decide whether it may overwrite, the change
 * filter to leave out the application's own file, and the payload carries the same hashes beside
 * the text.
 */
#include "Ambrel/Host/WorkspaceGuide.hpp"

#include "Foundation/Bytes.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/SHA256.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace Ambrel::Host {

// When this text changes, the digest of the old one must stay in legacyGuideHashes, or unedited
// copies on disk would count as edited and no longer be refreshed.
const std::string_view workspaceGuideText =
    "# Ambrel Workspace\n"
    "\n"
    "This is Ambrel's default workspace for tasks started without selecting a project.\n"
    "\n"
    "- For a new project, create a subfolder named after the project using lowercase letters and dashes,\n"
    "  for example `2048-game`, and do all work inside that folder.\n"
    "- If a matching folder already exists and belongs to the same project, continue working there.\n"
    "- For questions, conversations or research, do not create files unless the task asks for them.\n"
    "- Do not modify other project folders unless the user explicitly requests it.\n";

std::string workspaceGuideDigest(std::string_view text)
{
    std::string normalised;
    normalised.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        // Drops only the CR of a pair: "a\r\nb" becomes "a\nb", while a lone CR inside the text
        // stays and changes the digest.
        if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n')
            continue;
        normalised.push_back(text[index]);
    }
    const auto trimmed = Foundation::UnicodeText::trimmed(normalised, Foundation::UnicodeText::Spaces::White);
    return Foundation::hexText(Platform::sha256(Foundation::textBytes(trimmed)));
}

const std::vector<std::string>& legacyGuideHashes()
{
    // The current text is listed too, so that a later text replaces a guide nobody edited.
    static const std::vector<std::string> hashes{workspaceGuideDigest(workspaceGuideText)};
    return hashes;
}

bool isUneditedWorkspaceGuide(const std::filesystem::path& folder, std::string_view path)
{
    // Only the guide directly in the folder counts; "sub/CLAUDE.md" does not match.
    if (path != "CLAUDE.md")
        return false;
    std::error_code error;
    // The status does not follow links, so a link to an unedited guide is no match, and neither is
    // a missing file.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / path, error)))
        return false;
    std::ifstream stream(folder / path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    // Reading through buffer iterators does not set the stream's end or fail state, so a complete
    // read still passes; a file that did not open fails here.
    return stream && !stream.bad() && std::ranges::find(legacyGuideHashes(), workspaceGuideDigest(text)) != legacyGuideHashes().end();
}

void refreshWorkspaceGuide(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const auto guide = folder / "CLAUDE.md";
    const auto status = std::filesystem::symlink_status(guide, error);
    // The type is tested before the error, since a missing file may set the error as well and must
    // still lead to the write.
    if (status.type() != std::filesystem::file_type::not_found) {
        if (error || status.type() != std::filesystem::file_type::regular)
            return;
        std::ifstream stream(guide, std::ios::binary);
        if (!stream)
            return;
        const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
        // A copy that differs only in CRLF line ends passes this test, matches by digest below and
        // is rewritten with the exact text.
        if (stream.bad() || !Foundation::UnicodeText::isValidUTF8(text) || text == workspaceGuideText)
            return;
        if (std::ranges::find(legacyGuideHashes(), workspaceGuideDigest(text)) == legacyGuideHashes().end())
            return;
    }
    try {
        Platform::writeFileAtomically(guide, workspaceGuideText, 0644);
    } catch (const std::exception&) {
        // The guide only helps agents; nothing depends on it being written.
    }
}

std::string workspaceGuidePayload()
{
    std::string text(workspaceGuideText);
    // The digest trims white space at the ends, so a guide written without this line feed still
    // matches its listed hash.
    text.pop_back();
    const nlohmann::json payload{{"text", text}, {"legacyHashes", legacyGuideHashes()}};
    return Foundation::base64Encode(payload.dump());
}

} // namespace Ambrel::Host
