#include "Ambrel/UIModels/Kit/InlineStream.hpp"

#include "Foundation/UnicodeText.hpp"

#include <algorithm>
#include <cctype>

namespace Ambrel::UI {

namespace {

bool sameStyle(const InlineSpan& first, const InlineSpan& second)
{
    return first.emphasis == second.emphasis && first.strong == second.strong
        && first.strikethrough == second.strikethrough && first.code == second.code && first.link == second.link;
}

bool isPlain(const InlineSpan& span) { return sameStyle(span, InlineSpan{}); }

bool isAsciiAlnum(char character) { return std::isalnum(static_cast<unsigned char>(character)) != 0; }

// Whether shown text holds what a later delimiter, bracket or entity could still take up: an
// unmatched emphasis or strikethrough mark, a backtick, a bracket, an angle bracket, an
// ampersand or a backslash. An underscore inside a word opens nothing. Bidirectional
// embeddings, overrides and isolates are closed per run, so none may be open at a cut either.
bool holdsOpener(std::string_view text)
{
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char character = text[index];
        if (std::string_view("*~`[]<&\\").find(character) != std::string_view::npos)
            return true;
        if (character == '_' && !(index > 0 && isAsciiAlnum(text[index - 1]) && index + 1 < text.size() && isAsciiAlnum(text[index + 1])))
            return true;
        // U+202A to U+202E and U+2066 to U+2069 in UTF-8.
        if (character == '\xE2' && index + 2 < text.size() && text[index + 1] == '\x80' && text[index + 2] >= '\xAA'
            && text[index + 2] <= '\xAE')
            return true;
        if (character == '\xE2' && index + 2 < text.size() && text[index + 1] == '\x81' && text[index + 2] >= '\xA6'
            && text[index + 2] <= '\xA9')
            return true;
    }
    return false;
}

} // namespace

const std::vector<InlineSpan>& InlineStream::extend(std::string_view text)
{
    // A long paragraph takes only what came, not a copy of all it holds.
    if (text.size() >= text_.size() && text.starts_with(text_)) {
        text_.append(text.substr(text_.size()));
    } else {
        settled_ = 0;
        text_.assign(text);
    }
    unsettled_ = MarkdownInline::spans(std::string_view(text_).substr(settled_));
    return unsettled_;
}

std::vector<InlineSpan> InlineStream::settle()
{
    const std::string_view rest = std::string_view(text_).substr(settled_);
    // The last space before a letter: the word after it may still grow.
    std::size_t cut = rest.empty() ? 0 : rest.size() - 1;
    while (cut > 0 && !(rest[cut - 1] == ' ' && std::isalpha(static_cast<unsigned char>(rest[cut])) != 0))
        --cut;
    std::size_t end = cut;
    while (end > 0 && (rest[end - 1] == ' ' || rest[end - 1] == '\t'))
        --end;
    // cmark reads ill-formed bytes by sequences, which a cut could split.
    if (end == 0 || !Foundation::UnicodeText::isValidUTF8(rest.substr(0, cut)))
        return {};
    // Read alone, as the text's end: a paragraph's trailing blanks drop, so they are added back.
    auto spans = MarkdownInline::spans(rest.substr(0, end));
    for (const auto& span : spans)
        if (!span.code && holdsOpener(span.text))
            return {};
    const std::string blanks(rest.substr(end, cut - end));
    if (!spans.empty() && isPlain(spans.back()))
        spans.back().text += blanks;
    else
        spans.push_back(InlineSpan{blanks, false, false, false, false, std::nullopt});
    // The part read alone must begin what the whole gave. What follows the cut reads alone as it
    // reads after it: it starts with a letter after a blank, and nothing before it is open.
    const std::size_t last = spans.size() - 1;
    if (spans.size() > unsettled_.size() || !std::equal(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(last), unsettled_.begin())
        || !sameStyle(spans[last], unsettled_[last]) || !unsettled_[last].text.starts_with(spans[last].text))
        return {};
    settled_ += cut;
    unsettled_[last].text.erase(0, spans[last].text.size());
    unsettled_.erase(unsettled_.begin(), unsettled_.begin() + static_cast<std::ptrdiff_t>(unsettled_[last].text.empty() ? last + 1 : last));
    return spans;
}

} // namespace Ambrel::UI
