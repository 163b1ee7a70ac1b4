/*
 * Cuts one file's diff text into the rows to draw and classifies a row by its first characters;
 * the rows point into the patch text, which must outlive them.
 */
#include "Ambrel/UIModels/Chat/PatchLines.hpp"

#include "Foundation/UnicodeText.hpp"

#include <algorithm>

namespace Ambrel::UI {

namespace {

bool isFileHeader(std::string_view line)
{
    return line.starts_with("diff --git") || line.starts_with("index ") || line.starts_with("--- ")
        || line.starts_with("+++ ");
}

} // namespace

std::vector<std::string_view> PatchLines::of(std::string_view patch)
{
    using namespace Foundation::UnicodeText;
    std::vector<std::string_view> rows;
    bool inHunks = false;
    for (std::string_view line : split(patch, '\n', EmptyPieces::Keep)) {
        inHunks = inHunks || line.starts_with("@@");
        if (!inHunks && isFileHeader(line))
            continue;
        rows.push_back(line);
        // Counted after the skip, so file header lines do not use up the limit.
        if (rows.size() == maxRows)
            break;
    }
    return rows;
}

PatchLineKind PatchLines::kind(std::string_view line)
{
    // Judges the line without its place in the patch: "--- x" is a Deletion, which suits rows from
    // of().
    if (line.starts_with("+"))
        return PatchLineKind::Addition;
    if (line.starts_with("-"))
        return PatchLineKind::Deletion;
    if (line.starts_with("@@"))
        return PatchLineKind::HunkHeader;
    return PatchLineKind::Context;
}

} // namespace Ambrel::UI
