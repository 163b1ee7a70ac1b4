/*
 * Turns a block's text into styled runs in three steps: the text is rewritten so that cmark-gfm
 * finds one paragraph in it, the parsed tree's events go in order to a collector that tracks which
 * styles are open, and the placeholders for leading blanks are then turned back into spaces. The
 * line checks decide where the rewrite needs a backslash: one too few lets a line leave the
 * paragraph, one too many turns live inline markup into plain text. The test of link targets
 * stands apart and works on the target string alone.
 */
#include "Ambrel/UIModels/Kit/MarkdownInline.hpp"

#include "Ambrel/UIModels/Kit/CmarkTree.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <memory>

namespace Ambrel::UI::MarkdownInline {

namespace {

// Two bytes in UTF-8, and not indentation to cmark. Both the rewrite before parsing and the
// restoring after it use this constant, so they must keep agreeing on it.
constexpr std::string_view noBreakSpace = "\u00A0";

struct IteratorFree {
    void operator()(cmark_iter* iterator) const noexcept { cmark_iter_free(iterator); }
};
using IteratorPtr = std::unique_ptr<cmark_iter, IteratorFree>;

bool isBlank(char character) { return character == ' ' || character == '\t'; }

// The end of the line counts as a blank, so a lone "-" or "#" is a mark too.
bool endsMark(std::string_view line, std::size_t at) { return at >= line.size() || isBlank(line[at]); }

// A thematic break: three or more of the mark, blanks between them allowed.
bool isThematicBreak(std::string_view line, char mark)
{
    std::size_t count = 0;
    for (char character : line) {
        if (character == mark)
            ++count;
        else if (!isBlank(character))
            return false;
    }
    return count >= 3;
}

// A setext underline: a run of "=" or of "-", then only blanks.
bool isUnderline(std::string_view line, char mark)
{
    // The caller has already matched the first character, so the run is never empty here.
    std::size_t end = line.find_first_not_of(mark);
    return end == std::string_view::npos || line.find_first_not_of(" \t", end) == std::string_view::npos;
}

// A code fence: three or more backticks with no backtick after them, or three or more tildes.
bool isFence(std::string_view line, char mark)
{
    std::size_t run = std::min(line.find_first_not_of(mark), line.size());
    if (run < 3)
        return false;
    // "```a`b" is no fence but may hold inline code, so it must stay unescaped; tildes have no
    // such limit.
    return mark == '~' || line.find('`', run) == std::string_view::npos;
}

bool isAutolinkStart(std::string_view line)
{
    std::size_t close = line.find('>');
    if (close == std::string_view::npos)
        return false;
    std::string_view inside = line.substr(1, close - 1);
    if (inside.find_first_of(" <") != std::string_view::npos)
        return false;
    std::size_t colon = inside.find(':');
    // A scheme has at least two characters, so "<c:x>" does not count. The test on the colon also
    // guards inside[0], as "<>" leaves nothing inside.
    return (colon != std::string_view::npos && colon >= 2 && std::isalpha(static_cast<unsigned char>(inside[0])))
        || inside.find('@') != std::string_view::npos;
}

bool isLinkDefinitionStart(std::string_view line)
{
    // The first "]" without a backslash decides: "[a\]b]: x" starts a definition, "[a] b: x" does
    // not.
    for (std::size_t index = 1; index < line.size(); ++index) {
        if (line[index] == '\\')
            ++index;
        else if (line[index] == ']')
            return index + 1 < line.size() && line[index + 1] == ':';
    }
    return false;
}

// Where a backslash keeps a line without leading blanks from opening a block of its own
// (heading, quote, rule, setext underline, list item, fence, HTML block, link definition),
// so that every line stays text of the one paragraph; none when the line opens nothing.
std::optional<std::size_t> blockMarkEscape(std::string_view line)
{
    if (line.empty())
        return std::nullopt;
    char first = line.front();
    switch (first) {
    case '#': {
        std::size_t hashes = line.find_first_not_of('#');
        hashes = hashes == std::string_view::npos ? line.size() : hashes;
        // Seven or more hashes, or hashes with text right after them as in "#tag", make no
        // heading.
        return hashes <= 6 && endsMark(line, hashes) ? std::optional<std::size_t>(0) : std::nullopt;
    }
    case '>':
        return 0;
    case '-':
    case '*':
    case '+':
    case '_':
    case '=': {
        // "*a*" passes none of the three tests, so its emphasis survives, while "***" is a rule
        // and "--" an underline that would make the lines above it a heading.
        bool bullet = (first == '-' || first == '*' || first == '+') && endsMark(line, 1);
        bool rule = first != '+' && first != '=' && isThematicBreak(line, first);
        bool underline = (first == '=' || first == '-') && isUnderline(line, first);
        return bullet || rule || underline ? std::optional<std::size_t>(0) : std::nullopt;
    }
    case '`':
    case '~':
        return isFence(line, first) ? std::optional<std::size_t>(0) : std::nullopt;
    case '<':
        if (line.size() > 1 && !isAutolinkStart(line)
            && (std::isalpha(static_cast<unsigned char>(line[1])) || std::string_view("/!?").find(line[1]) != std::string_view::npos))
            return 0;
        return std::nullopt;
    case '[':
        return isLinkDefinitionStart(line) ? std::optional<std::size_t>(0) : std::nullopt;
    default:
        break;
    }
    std::size_t digits = line.find_first_not_of("0123456789");
    // cmark takes at most nine digits as a list number, so a longer run needs no escape.
    if (digits == 0 || digits == std::string_view::npos || digits > 9)
        return std::nullopt;
    if ((line[digits] == '.' || line[digits] == ')') && endsMark(line, digits + 1))
        return digits;
    return std::nullopt;
}

// The lines as cmark ends them: at a line feed, a carriage return, or the two together.
std::vector<std::string_view> sourceLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '\n' && text[index] != '\r')
            continue;
        lines.push_back(text.substr(start, index - start));
        if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n')
            ++index;
        start = index + 1;
    }
    // The rest is added even when empty, so a text ending in a line break has an empty last line
    // and an empty text has one line.
    lines.push_back(text.substr(start));
    return lines;
}

// The text made one paragraph for cmark: leading blanks become no-break spaces (so no line is
// indented code and none loses its indent), an empty line holds one (so it is no paragraph
// break), and a mark that would open a block is escaped.
std::string asOneParagraph(std::string_view text)
{
    std::string result;
    result.reserve(text.size() + text.size() / 8);
    bool firstLine = true;
    for (std::string_view line : sourceLines(text)) {
        if (!firstLine)
            result += '\n';
        firstLine = false;
        std::size_t blanks = std::min(line.find_first_not_of(" \t"), line.size());
        for (std::size_t index = 0; index < blanks; ++index)
            result += noBreakSpace;
        if (line.empty())
            result += noBreakSpace;
        line.remove_prefix(blanks);
        // After a leading blank the line already starts with a no-break space, so no mark can open
        // a block there and a backslash is not needed.
        if (auto escape = blanks == 0 ? blockMarkEscape(line) : std::nullopt) {
            result += line.substr(0, *escape);
            result += '\\';
            line.remove_prefix(*escape);
        }
        result += line;
    }
    return result;
}

// Collects the runs of a parsed paragraph, merging neighbours of one style.
class SpanCollector {
public:
    // Style and link nodes come twice, on entering and on leaving, and the counters stay right
    // when one style nests in itself. Leaf nodes come once, on entering.
    void visit(cmark_node* node, cmark_event_type event)
    {
        bool entering = event == CMARK_EVENT_ENTER;
        int step = entering ? 1 : -1;
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_EMPH:
            emphasis_ += step;
            return;
        case CMARK_NODE_STRONG:
            strong_ += step;
            return;
        case CMARK_NODE_LINK:
            // An entry is pushed even without a URL, so that the pop on leaving always has its
            // match.
            if (entering)
                links_.emplace_back(cmark_node_get_url(node) ? cmark_node_get_url(node) : "");
            else
                links_.pop_back();
            return;
        case CMARK_NODE_PARAGRAPH:
        case CMARK_NODE_HEADING:
            // Should the tree hold more than one such block, a line break keeps their texts apart.
            if (entering && seenBlock_)
                add("\n", false);
            seenBlock_ = true;
            return;
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_CODE_BLOCK:
            add(literal(node), false);
            return;
        case CMARK_NODE_CODE:
            add(literal(node), true);
            return;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            add("\n", false);
            return;
        default:
            // The extension's node type is given out at run time, so it cannot be a case label and
            // is matched by name. Other nodes land here too and add nothing themselves; their
            // children are still visited.
            if (std::strcmp(cmark_node_get_type_string(node), "strikethrough") == 0)
                strikethrough_ += step;
            return;
        }
    }

    // Empties the collector, so it is called once, after the walk.
    std::vector<InlineSpan> take() { return std::move(spans_); }

private:
    static std::string literal(cmark_node* node)
    {
        const char* text = cmark_node_get_literal(node);
        return text ? text : "";
    }

    void add(const std::string& text, bool code)
    {
        if (text.empty())
            return;
        InlineSpan span{{}, emphasis_ > 0, strong_ > 0, strikethrough_ > 0, code, {}};
        if (!links_.empty())
            span.link = links_.back();
        // cmark may split plain text into several nodes, as around a "_" that opens nothing;
        // joining them here keeps adjacent runs different.
        if (!spans_.empty() && sameStyle(spans_.back(), span)) {
            spans_.back().text += text;
            return;
        }
        span.text = text;
        spans_.push_back(std::move(span));
    }

    static bool sameStyle(const InlineSpan& first, const InlineSpan& second)
    {
        return first.emphasis == second.emphasis && first.strong == second.strong
            && first.strikethrough == second.strikethrough && first.code == second.code && first.link == second.link;
    }

    int emphasis_ = 0;
    int strong_ = 0;
    int strikethrough_ = 0;
    std::vector<std::string> links_;
    bool seenBlock_ = false;
    std::vector<InlineSpan> spans_;
};

// The no-break spaces that stand for a line's leading blanks become spaces again, so that
// copied text has the agent's indent.
void restoreLeadingBlanks(std::vector<InlineSpan>& spans)
{
    // Kept across spans, since a line break may end one span and the next line's blanks start
    // another. A no-break space after other text on a line is left as it is.
    bool lineStart = true;
    for (auto& span : spans) {
        std::string& text = span.text;
        std::string restored;
        restored.reserve(text.size());
        for (std::size_t index = 0; index < text.size();) {
            if (lineStart && text.compare(index, noBreakSpace.size(), noBreakSpace) == 0) {
                restored += ' ';
                index += noBreakSpace.size();
                continue;
            }
            lineStart = text[index] == '\n';
            restored += text[index++];
        }
        text = std::move(restored);
    }
}

} // namespace

std::vector<InlineSpan> spans(std::string_view blockText)
{
    const std::string source = asOneParagraph(blockText);
    const auto document = CmarkTree::parse(source, CMARK_OPT_VALIDATE_UTF8, {"strikethrough", "autolink"});
    SpanCollector collector;
    // Declared after the document, so it is freed before the tree it walks.
    IteratorPtr iterator(cmark_iter_new(document.get()));
    for (auto event = cmark_iter_next(iterator.get()); event != CMARK_EVENT_DONE; event = cmark_iter_next(iterator.get()))
        collector.visit(cmark_iter_get_node(iterator.get()), event);
    auto result = collector.take();
    restoreLeadingBlanks(result);
    return result;
}

bool isClickableLink(std::string_view target)
{
    std::size_t colon = target.find(':');
    // A target without a scheme, such as a relative path, is refused.
    if (colon == std::string_view::npos)
        return false;
    std::string scheme(target.substr(0, colon));
    // Case does not matter, so "HTTPS:" passes. The parameter is unsigned because std::tolower is
    // undefined for negative values other than EOF.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

} // namespace Ambrel::UI::MarkdownInline
