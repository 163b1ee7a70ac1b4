#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::Host {

// The guide for agents working in the default workspace, kept as "CLAUDE.md" in its folder.
extern const std::string_view workspaceGuideText;

// The normalised digest of a guide: CRLF pairs made LF, white space trimmed at both ends,
// SHA-256 in lower-case hexadecimal.
std::string workspaceGuideDigest(std::string_view text);

// Digests of the guides this application wrote; a file with one of them was not edited.
const std::vector<std::string>& legacyGuideHashes();

// Whether `path`, relative to a project's folder, is a guide this application wrote there and
// nobody edited: a change the agent did not make.
bool isUneditedWorkspaceGuide(const std::filesystem::path& folder, std::string_view path);

// Removes the changes of such a guide from a list of changes with a `path` each.
template <typename Change>
void eraseUneditedWorkspaceGuide(std::vector<Change>& changes, const std::filesystem::path& folder)
{
    std::erase_if(changes, [&folder](const Change& change) { return isUneditedWorkspaceGuide(folder, change.path); });
}

// Creates the folder and writes the guide into it when there is none, or replaces one this
// application wrote and nobody edited. A guide the user changed, anything that is not a
// regular file and text that is not UTF-8 stay as they are. Failures end the refresh quietly.
void refreshWorkspaceGuide(const std::filesystem::path& folder);

// The guide for an execution component in a virtual machine: base64 of the compact JSON
// {"text": the guide without its final line feed, "legacyHashes": [...]}.
std::string workspaceGuidePayload();

} // namespace Ambrel::Host
