#pragma once

#include "Ambrel/UIModels/Kit/MarkdownBlock.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::UI {

// The blocks of a reply that grows at its end. Given a text that extends the last one, only
// the blocks that the new text can still change are read again: those from the line before the
// last one, as a line is read with the line after it. A code block still open grows by the
// lines that came, and a table by its rows from the last one, so a long code block or table
// costs what arrived, not what it holds. Any other text is parsed whole. The blocks are always those MarkdownBlock::parse gives for the whole text.
class MarkdownStream {
public:
    // Takes the whole text so far and returns the index of the first block that may differ
    // from the blocks held before.
    std::size_t setText(std::string_view markdown);
    const std::vector<MarkdownBlock>& blocks() const { return blocks_; }
    // Whether the last setText extended the text before it.
    bool appended() const { return appended_; }

private:
    void parseWhole();
    std::size_t parseFrom(std::size_t line);
    std::size_t continueCode(std::size_t line);
    bool tableReaches(std::size_t line) const;
    std::size_t continueTable(std::size_t line);
    void noteOpenCode();
    std::string_view line(std::size_t index) const;

    std::string text_;
    // The offset of each line's first byte.
    std::vector<std::size_t> lineStarts_;
    std::vector<MarkdownBlock> blocks_;
    MarkdownBlock::Layout layout_;
    // An open code block's text through its last line ended by a newline, and how many such lines.
    std::size_t codeKept_ = 0;
    std::size_t codeLines_ = 0;
    bool appended_ = false;
};

} // namespace Ambrel::UI
