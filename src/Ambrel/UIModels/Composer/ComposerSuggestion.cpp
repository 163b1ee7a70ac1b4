/*
 * Builds suggestion rows for project entries and slash commands, filling the aggregate by
 * position, so the values must stay in the order in which the struct declares its fields.
 */
#include "Ambrel/UIModels/Composer/ComposerSuggestion.hpp"

#include "ACP/SessionUpdate.hpp"

namespace Ambrel::UI {

ComposerSuggestion ComposerSuggestion::mention(const Support::ProjectFileIndex::Entry& entry)
{
    return {entry.url.string(), entry.url.filename().string(), entry.relative, entry.url, entry.isDirectory,
        std::nullopt};
}

ComposerSuggestion ComposerSuggestion::command(const ACP::AvailableCommand& command)
{
    const std::string slashed = "/" + command.name;
    return {slashed, slashed, command.description, std::nullopt, false, slashed + " "};
}

} // namespace Ambrel::UI
