#pragma once

// Turns the before and after text of one file into a FileDiff: its change kind, added and
// deleted line counts, and a unified patch with three lines of context. Pure functions.

#include "AmbrelProtocol/ToolCallItem.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::Store::LineDiff {

// One step of an edit script, with the text of one line without its line break.
struct Op {
    enum class Kind { Equal, Insert, Delete };

    Kind kind = Kind::Equal;
    // For Equal, the old text's line.
    std::string text;
    bool operator==(const Op&) const = default;
};

// A changed middle with more old plus new lines than this is not searched: all its old lines
// are deleted, then all its new lines inserted.
inline constexpr std::size_t maxSearchedLines = 20'000;

// The memory the search's trace may take. A search that would need more ends with the same
// block replacement, so that an agent's edit of two large unrelated texts cannot exhaust memory;
// every search that fits gives the same steps as one without the bound.
inline constexpr std::size_t maxTraceBytes = std::size_t{64} << 20;

// The lines of a text, split at each "\n" (a "\r" stays in its line); a final empty piece is
// dropped, so "" has no lines, "a\nb" and "a\nb\n" both have two, and "\n" has one empty line.
std::vector<std::string> lines(std::string_view text);

// The steps that turn the old lines into the new ones, in file order: common leading and
// trailing lines are equal steps, the middle between them is editScript's.
std::vector<Op> diff(std::span<const std::string> oldLines, std::span<const std::string> newLines);

// A shortest edit script by the greedy forward search of Myers' O(ND) algorithm, backtracked;
// within a run of replaced lines deletions come before insertions. A middle beyond
// maxSearchedLines, or whose search passes maxTraceBytes, is replaced as a block.
std::vector<Op> editScript(std::span<const std::string> oldLines, std::span<const std::string> newLines);

// The unified diff of the steps: the "---" and "+++" header, then hunks with `context` equal
// lines around the changes ("@@ -start,count +start,count @@", counts always written). No
// marker for a missing line end. The header alone when nothing changed.
std::string unified(std::span<const Op> steps, std::string_view oldName, std::string_view newName, std::size_t context);

// The diff of one file edit: `oldText` absent means the file is new (change added, old name
// "/dev/null"), else change modified with old name "a/" + path; the new name is "b/" + path.
// The patch has three lines of context and is cut to whole characters within `limitBytes`
// UTF-8 bytes, `truncated` telling whether it was.
AmbrelProtocol::FileDiff fileDiff(
    std::string path, const std::optional<std::string>& oldText, std::string_view newText, std::size_t limitBytes);

} // namespace Ambrel::Store::LineDiff
