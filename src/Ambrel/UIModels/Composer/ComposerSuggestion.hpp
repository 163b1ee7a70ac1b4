#pragma once

#include "Ambrel/Support/ProjectFileIndex.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace ACP {
struct AvailableCommand;
}

namespace Ambrel::UI {

// One row of the composer's suggestion list: a project file or folder to mention after "@",
// or a slash command after a leading "/".
struct ComposerSuggestion {
    // A mention's full path; a command's "/" + name.
    std::string id;
    // The file or folder name; "/" + the command name.
    std::string title;
    // A mention's path below its root (a folder's ends in "/"); a command's description.
    std::optional<std::string> detail;
    // Only mentions have one.
    std::optional<std::filesystem::path> url;
    bool isDirectory = false;
    // What accepting a command writes: "/" + name + " ".
    std::optional<std::string> insert;

    static ComposerSuggestion mention(const Support::ProjectFileIndex::Entry& entry);
    static ComposerSuggestion command(const ACP::AvailableCommand& command);

    bool operator==(const ComposerSuggestion&) const = default;
};

} // namespace Ambrel::UI
