#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::UI {

// A run of inline text with one style. Adjacent runs differ in style or link.
struct InlineSpan {
    std::string text;
    bool emphasis = false;
    bool strong = false;
    bool strikethrough = false;
    bool code = false;
    // The target of the link the text lies in, whatever its scheme: only isClickableLink
    // targets may be opened.
    std::optional<std::string> link;
    bool operator==(const InlineSpan&) const = default;
};

namespace MarkdownInline {

// The inline spans of one block's text, read by cmark-gfm with the strikethrough and autolink
// extensions and no smart punctuation. The text is read as one paragraph whatever its lines
// look like: each "\n" stays a line break and each line keeps its leading blanks. Raw HTML
// shows as its text; an image shows its alt text. Ill-formed UTF-8 becomes U+FFFD.
std::vector<InlineSpan> spans(std::string_view blockText);

// Whether a link target may be opened: http, https and mailto only, so that an agent cannot
// plant a file or pairing link.
bool isClickableLink(std::string_view target);

} // namespace MarkdownInline

} // namespace Ambrel::UI
