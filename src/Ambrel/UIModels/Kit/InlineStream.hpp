#pragma once

#include "Ambrel/UIModels/Kit/MarkdownInline.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::UI {

// The inline spans of a block's text that grows at its end, read again only from the last point
// that no later text can change: a space before a letter, with every emphasis, strikethrough,
// code span, link, entity and bidirectional embedding before it closed. A long paragraph that
// streams then costs what arrived, not what it holds. The settled spans followed by those of the
// unsettled end are the spans of the whole text, but for adjacent spans of one style at the
// joint.
class InlineStream {
public:
    // Takes the whole text so far, which extends the text given before (any text the first
    // time), and returns the spans of what follows the settled part.
    const std::vector<InlineSpan>& extend(std::string_view text);
    // Moves the longest start of the unsettled part that no later text can change into the
    // settled part, and returns its spans (none when nothing can settle yet).
    std::vector<InlineSpan> settle();
    std::size_t settledBytes() const { return settled_; }

private:
    std::string text_;
    std::size_t settled_ = 0;
    std::vector<InlineSpan> unsettled_;
};

} // namespace Ambrel::UI
