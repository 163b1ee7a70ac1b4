/*
 * Brings folders and mentioned paths to one compared form and keeps the mentions that lie in a
 * folder. The compared form serves only the test; the kept mentions are copies of the input.
 */
#include "Ambrel/Dispatch/FileMentions.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Ambrel::Dispatch {

namespace {

// The path in its compared form; absent when it cannot be resolved.
std::optional<std::string> mentionComparedPath(const std::string& path, PathForm form)
{
    if (path.empty())
        return std::nullopt;
    // Works on the text alone, without touching the disk: "/w/a/../b" becomes "/w/b".
    if (form == PathForm::Lexical)
        return std::filesystem::path(path).lexically_normal().string();
    std::error_code error;
    // Accepts a path whose last parts do not exist yet. The error code form reports a file system
    // failure without throwing.
    auto resolved = std::filesystem::weakly_canonical(path, error);
    if (error)
        return std::nullopt;
    return resolved.string();
}

bool mentionLiesInside(const std::string& path, const std::string& folder)
{
    if (path == folder)
        return true;
    // The root folder already ends in a slash; adding another would give "//", which no normal
    // path starts with.
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    return path.starts_with(prefix);
}

} // namespace

std::optional<std::vector<AmbrelProtocol::PromptInput::FileMention>> fileMentions(
    const std::optional<std::vector<AmbrelProtocol::PromptInput::FileMention>>& mentions,
    const std::vector<std::string>& folders, PathForm form)
{
    if (!mentions)
        return std::nullopt;
    std::vector<std::string> roots;
    // A folder that cannot be resolved is left out, and the others still count.
    for (const auto& folder : folders)
        if (auto root = mentionComparedPath(folder, form))
            roots.push_back(std::move(*root));
    std::vector<AmbrelProtocol::PromptInput::FileMention> kept;
    for (const auto& mention : *mentions) {
        const auto path = mentionComparedPath(mention.path, form);
        if (path && std::ranges::any_of(roots, [&](const std::string& root) { return mentionLiesInside(*path, root); }))
            kept.push_back(mention);
    }
    if (kept.empty())
        return std::nullopt;
    return kept;
}

} // namespace Ambrel::Dispatch
