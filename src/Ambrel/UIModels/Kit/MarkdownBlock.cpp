#include "Ambrel/UIModels/Kit/MarkdownBlock.hpp"

#include "Ambrel/UIModels/Kit/CmarkTree.hpp"
#include "Foundation/UnicodeText.hpp"

#include <cmark-gfm-core-extensions.h>

#include <algorithm>
#include <cstring>

namespace Ambrel::UI {

namespace {

using Layout = MarkdownBlock::Layout;
using Top = Layout::Top;

const char* const bulletMarker = "\u2022 ";

// The raw text of a block that holds inline text. A block with no inline nodes may hold an
// unwritten buffer with no terminating NUL (an empty heading, a cell added to fill a short row).
std::string_view contentOf(cmark_node* node)
{
    if (!cmark_node_first_child(node))
        return "";
    const char* content = cmark_node_get_string_content(node);
    return content ? content : "";
}

std::string_view literalOf(cmark_node* node)
{
    const char* literal = cmark_node_get_literal(node);
    return literal ? literal : "";
}

bool isFenced(cmark_node* node)
{
    int length = 0;
    int offset = 0;
    char character = 0;
    return cmark_node_get_fenced(node, &length, &offset, &character) != 0;
}

bool isNamed(cmark_node* node, const char* name) { return std::strcmp(cmark_node_get_type_string(node), name) == 0; }

// The line a node ends on, from 0.
std::size_t endLine(cmark_node* node) { return static_cast<std::size_t>(std::max(cmark_node_get_end_line(node), 1) - 1); }

void trimEnd(std::string& text)
{
    while (!text.empty() && std::string_view(" \t\n\r\f\v").find(text.back()) != std::string_view::npos)
        text.pop_back();
}

std::string inlineText(std::string_view content) { return MarkdownBlock::paragraphText(content); }

// Raw HTML shows as its text, with its lines' indents.
std::string htmlText(cmark_node* node)
{
    std::string text(literalOf(node));
    trimEnd(text);
    return text;
}

MarkdownBlock::Code codeOf(cmark_node* node)
{
    MarkdownBlock::Code code;
    const char* info = cmark_node_get_fence_info(node);
    if (info && *info)
        code.language = info;
    std::string_view literal = literalOf(node);
    if (literal.ends_with('\n'))
        literal.remove_suffix(1);
    code.text = literal;
    return code;
}

std::vector<std::string> cellsOf(cmark_node* row, std::size_t width)
{
    std::vector<std::string> cells;
    for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell))
        cells.push_back(inlineText(contentOf(cell)));
    if (width > 0)
        cells.resize(width);
    return cells;
}

// What a list item or a quote has folded into its text so far.
struct Fold {
    enum class Kind { ListItem, Quote };
    explicit Fold(Kind foldKind)
        : kind(foldKind)
    {
    }
    Kind kind;
    std::string text;
    // Something was put out of the item or quote under way as a block of its own.
    bool hoisted = false;
    // A list's items since the last block put out of it, and the current item's number.
    MarkdownBlock::List list;
    int number = 1;
};

class TreeReader {
public:
    TreeReader(std::vector<MarkdownBlock>& blocks, Layout& layout)
        : blocks_(blocks)
        , layout_(layout)
    {
    }

    void read(cmark_node* document)
    {
        for (cmark_node* node = cmark_node_first_child(document); node; node = cmark_node_next(node)) {
            topLine_ = startLine(node);
            layout_.tops.push_back({Top::Kind::Other, topLine_, topLine_, endLine(node), false, 0});
            readTopLevel(node);
        }
    }

private:
    // A paragraph whose last line became a table's header has no position: the table starts
    // where it did.
    static std::size_t startLine(cmark_node* node)
    {
        for (; node; node = cmark_node_next(node))
            if (cmark_node_get_start_line(node) > 0)
                return static_cast<std::size_t>(cmark_node_get_start_line(node) - 1);
        return 0;
    }

    void readTopLevel(cmark_node* node)
    {
        auto& last = layout_.tops.back();
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH:
            last.kind = Top::Kind::Paragraph;
            if (auto text = inlineText(contentOf(node)); !text.empty())
                append(MarkdownBlock::Paragraph{std::move(text)});
            return;
        case CMARK_NODE_CODE_BLOCK:
            if (isFenced(node)) {
                last.kind = Top::Kind::FencedCode;
                std::string_view literal = literalOf(node);
                last.codeLines = static_cast<std::size_t>(std::count(literal.begin(), literal.end(), '\n'));
                // Open, its text holds every line after the fence; closed, all but the last.
                last.closed = last.endLine > last.openingLine && last.codeLines + 1 == last.endLine - last.openingLine;
            }
            append(codeOf(node));
            return;
        case CMARK_NODE_BLOCK_QUOTE: {
            Fold quote(Fold::Kind::Quote);
            foldChildren(quote, node, 0, "", "");
            if (!quote.text.empty() || !quote.hoisted)
                append(MarkdownBlock::Quote{std::move(quote.text)});
            return;
        }
        case CMARK_NODE_LIST:
            readList(node);
            return;
        default:
            if (isNamed(node, "table")) {
                readTable(node);
                return;
            }
            if (auto block = leafBlock(node))
                appendBlock(std::move(*block));
            return;
        }
    }

    // A heading, a rule or raw HTML; none for what the view does not show.
    static std::optional<MarkdownBlock> leafBlock(cmark_node* node)
    {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_HEADING:
            return MarkdownBlock{MarkdownBlock::Heading{cmark_node_get_heading_level(node), inlineText(contentOf(node))}};
        case CMARK_NODE_THEMATIC_BREAK:
            return MarkdownBlock{MarkdownBlock::Rule{}};
        case CMARK_NODE_HTML_BLOCK:
            if (auto text = htmlText(node); !text.empty())
                return MarkdownBlock{MarkdownBlock::Paragraph{std::move(text)}};
            return std::nullopt;
        default:
            return std::nullopt;
        }
    }

    // A table's last row, and its header row: the header's own position is that of a paragraph
    // it may have ended, so it is found two lines above the first row, or just above the
    // separator that ends a table of no rows.
    void readTable(cmark_node* node)
    {
        auto& last = layout_.tops.back();
        last.kind = Top::Kind::Table;
        std::optional<std::size_t> firstRow;
        for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
            if (cmark_gfm_extensions_get_table_row_is_header(row) != 0)
                continue;
            last.endLine = static_cast<std::size_t>(std::max(cmark_node_get_start_line(row), 1) - 1);
            firstRow = firstRow.value_or(last.endLine);
        }
        if (firstRow)
            last.openingLine = *firstRow - std::min<std::size_t>(*firstRow, 2);
        else
            last.openingLine = last.endLine - std::min<std::size_t>(last.endLine, 1);
        appendBlock(tableOf(node));
    }

    void readList(cmark_node* node)
    {
        Fold fold(Fold::Kind::ListItem);
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        fold.number = ordered ? cmark_node_get_list_start(node) : 1;
        fold.list = MarkdownBlock::List{ordered, fold.number, {}};
        for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item), ++fold.number) {
            fold.text.clear();
            fold.hoisted = false;
            foldChildren(fold, item, 2, "", "");
            if (!fold.hoisted)
                fold.list.items.push_back(std::move(fold.text));
            else if (!fold.text.empty())
                append(MarkdownBlock::Paragraph{std::move(fold.text)});
        }
        if (!fold.list.items.empty())
            append(std::move(fold.list));
    }

    // Puts a code block or table out of the list or quote under way: what came before it ends
    // there, and the item's or quote's rest goes on after it.
    void hoist(Fold& fold, MarkdownBlock block)
    {
        trimEnd(fold.text);
        if (fold.kind == Fold::Kind::ListItem && !fold.hoisted) {
            fold.list.items.push_back(std::move(fold.text));
            append(std::move(fold.list));
            fold.list.items.clear();
            fold.list.start = fold.list.ordered ? fold.number + 1 : 1;
        } else if (!fold.text.empty()) {
            if (fold.kind == Fold::Kind::Quote)
                append(MarkdownBlock::Quote{std::move(fold.text)});
            else
                append(MarkdownBlock::Paragraph{std::move(fold.text)});
        }
        appendBlock(std::move(block));
        fold.text.clear();
        fold.hoisted = true;
    }

    // Adds a piece's lines to the fold's text: the first after `first`, the others after `rest`.
    static void addText(Fold& fold, std::string_view piece, const std::string& first, const std::string& rest, bool blankLineBefore)
    {
        if (!fold.text.empty())
            fold.text += blankLineBefore ? "\n\n" : "\n";
        for (std::size_t start = 0; start <= piece.size();) {
            const std::size_t end = std::min(piece.find('\n', start), piece.size());
            fold.text += start == 0 ? first : rest;
            fold.text += piece.substr(start, end - start);
            if (end < piece.size())
                fold.text += '\n';
            start = end + 1;
        }
    }

    // Folds what an item or quote holds into text; a nested list's items become lines `indent`
    // spaces in, each after its marker.
    void foldChildren(Fold& fold, cmark_node* container, std::size_t indent, const std::string& first, const std::string& rest)
    {
        bool previousWasText = false;
        bool firstPiece = true;
        for (cmark_node* child = cmark_node_first_child(container); child; child = cmark_node_next(child)) {
            const std::string& lead = firstPiece ? first : rest;
            firstPiece = false;
            bool isText = false;
            switch (cmark_node_get_type(child)) {
            case CMARK_NODE_PARAGRAPH:
            case CMARK_NODE_HEADING:
                addText(fold, inlineText(contentOf(child)), lead, rest, previousWasText);
                isText = true;
                break;
            case CMARK_NODE_HTML_BLOCK:
                addText(fold, htmlText(child), lead, rest, previousWasText);
                isText = true;
                break;
            case CMARK_NODE_CODE_BLOCK:
                hoist(fold, MarkdownBlock{codeOf(child)});
                break;
            case CMARK_NODE_BLOCK_QUOTE:
                foldChildren(fold, child, indent, lead, rest);
                break;
            case CMARK_NODE_LIST:
                foldList(fold, child, indent);
                break;
            default:
                if (isNamed(child, "table"))
                    hoist(fold, tableOf(child));
                break;
            }
            previousWasText = isText;
        }
    }

    void foldList(Fold& fold, cmark_node* list, std::size_t indent)
    {
        const bool ordered = cmark_node_get_list_type(list) == CMARK_ORDERED_LIST;
        int number = ordered ? cmark_node_get_list_start(list) : 1;
        for (cmark_node* item = cmark_node_first_child(list); item; item = cmark_node_next(item), ++number) {
            const std::string marker = ordered ? std::to_string(number) + ". " : std::string(bulletMarker);
            const std::string first = std::string(indent, ' ') + marker;
            const std::string rest(indent + 2, ' ');
            if (!cmark_node_first_child(item))
                addText(fold, "", first, rest, false);
            foldChildren(fold, item, indent + 2, first, rest);
        }
    }

    static MarkdownBlock tableOf(cmark_node* node)
    {
        MarkdownBlock::Table table;
        for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
            if (cmark_gfm_extensions_get_table_row_is_header(row) != 0)
                table.header = cellsOf(row, 0);
            else
                table.rows.push_back(cellsOf(row, table.header.size()));
        }
        const std::uint8_t* marks = cmark_gfm_extensions_get_table_alignments(node);
        const std::size_t columns = cmark_gfm_extensions_get_table_columns(node);
        using Align = MarkdownBlock::Table::Align;
        for (std::size_t column = 0; column < table.header.size(); ++column) {
            const char mark = marks && column < columns ? static_cast<char>(marks[column]) : '\0';
            table.align.push_back(mark == 'l' ? Align::Left
                    : mark == 'c'             ? Align::Center
                    : mark == 'r'             ? Align::Right
                                              : Align::None);
        }
        if (std::all_of(table.align.begin(), table.align.end(), [](Align align) { return align == Align::None; }))
            table.align.clear();
        return MarkdownBlock{std::move(table)};
    }

    // A block put in place of an empty one: moving a temporary MarkdownBlock that holds it made
    // g++ 12 take the variant's other alternatives for read uninitialised (-Wmaybe-uninitialized).
    template <typename Block>
    void append(Block block)
    {
        blocks_.push_back(MarkdownBlock{MarkdownBlock::Rule{}});
        blocks_.back().value.template emplace<Block>(std::move(block));
        layout_.topLines.push_back(topLine_);
    }

    void appendBlock(MarkdownBlock block)
    {
        std::visit([this](auto& value) { append(std::move(value)); }, block.value);
    }

    std::vector<MarkdownBlock>& blocks_;
    Layout& layout_;
    std::size_t topLine_ = 0;
};

} // namespace

std::string MarkdownBlock::paragraphText(std::string_view lines)
{
    std::string text;
    text.reserve(lines.size());
    for (std::size_t start = 0; start <= lines.size();) {
        const std::size_t end = std::min(lines.find('\n', start), lines.size());
        std::string_view line = lines.substr(start, end - start);
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        if (start > 0)
            text += '\n';
        text += line;
        start = end + 1;
    }
    trimEnd(text);
    return text;
}

std::vector<MarkdownBlock> MarkdownBlock::parse(std::string_view markdown)
{
    Layout layout;
    return parse(markdown, layout);
}

std::vector<MarkdownBlock> MarkdownBlock::parse(std::string_view markdown, Layout& layout)
{
    layout = {};
    std::vector<MarkdownBlock> blocks;
    // A character cut short at the end may be whole with the next text: left out, not replaced.
    markdown.remove_suffix(Foundation::UnicodeText::cutCharacterLength(markdown));
    // The inline extensions are left to each block's inline reading, which attaches them.
    const auto document = CmarkTree::parse(markdown, CMARK_OPT_VALIDATE_UTF8, {"table"});
    TreeReader(blocks, layout).read(document.get());
    return blocks;
}

} // namespace Ambrel::UI
