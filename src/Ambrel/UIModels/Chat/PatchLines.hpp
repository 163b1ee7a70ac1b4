#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace Ambrel::UI {

// How a row of a unified diff is drawn.
enum class PatchLineKind { Addition, Deletion, HunkHeader, Context };

// The rows of one file's unified diff, as a patch view draws them.
struct PatchLines {
    // A patch shows at most this many rows; the rest are not drawn, with no notice.
    static constexpr std::size_t maxRows = 1500;

    // The rows of the patch, as views into it: every line-feed-separated piece (an empty patch
    // gives one empty row, a final line feed an empty last row) without git's file header
    // ("diff --git", "index ", "--- ", "+++ ") before the first hunk, at most maxRows. After the
    // first "@@" line every line is a row, so a removed line "-- x" (written "--- x") stays.
    static std::vector<std::string_view> of(std::string_view patch);

    static PatchLineKind kind(std::string_view line);
};

} // namespace Ambrel::UI
