#pragma once

#include "Ambrel/UIModels/Kit/MarkdownBlock.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::UI {

// The blocks of a reply that grows at its end. Given a text that extends the last one, only the
// last top-level block can change (and the one before, while the last starts on the last line,
// which may yet turn out to continue it): it is parsed again from its first line, with what
// follows.
// A code block still open grows by the lines that came, a table by its rows from the last one,
// and a paragraph's last line, once it can turn into no other block, by the text that came, so
// that a long code block, table or paragraph costs what arrived, not what it holds. Any other
// text is parsed whole. The blocks are always those MarkdownBlock::parse gives for the whole
// text.
class MarkdownStream {
public:
    // Takes the whole text so far and returns the index of the first block that may differ
    // from the blocks held before.
    std::size_t setText(std::string_view markdown);
    const std::vector<MarkdownBlock>& blocks() const { return blocks_; }
    // Whether the last setText extended the text before it.
    bool appended() const { return appended_; }
    // Whether the last top-level block begins on the text's last line, right under the one
    // before, which the rest of the line may still make it part of.
    bool lastMayJoinTheOneBefore() const;

private:
    using Layout = MarkdownBlock::Layout;

    void addLineStarts(std::size_t from);
    std::string_view line(std::size_t index) const;
    void parseFrom(std::size_t line);
    // Appends parsed blocks, their lines given by `mapLine` from those of the parsed text; when
    // `continuesLast`, the first parsed block is the last one held, read on.
    template <typename MapLine>
    void take(std::vector<MarkdownBlock>& parsed, const Layout& layout, bool continuesLast, MapLine mapLine);
    std::size_t dropFrom(std::size_t line);
    bool growParagraph(std::size_t cut, std::string_view added);
    std::optional<std::size_t> growCode(std::size_t cut);
    std::optional<std::size_t> growTable(std::size_t cut);
    void noteCode();
    bool lastBlockIsLastTop() const;

    std::string text_;
    // The offset of each line's first byte; the last line may be empty.
    std::vector<std::size_t> lineStarts_;
    std::vector<MarkdownBlock> blocks_;
    // Each block's top-level block's first line.
    std::vector<std::size_t> topLines_;
    // The top-level blocks, as the layout of a parse gives them.
    std::vector<Layout::Top> tops_;
    // An open code block's text, as cmark gives it with a newline after each line, through the
    // line before the last.
    std::size_t codeKept_ = 0;
    bool appended_ = false;
};

} // namespace Ambrel::UI
