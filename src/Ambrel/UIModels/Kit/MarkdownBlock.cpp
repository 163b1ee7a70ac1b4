#include "Ambrel/UIModels/Kit/MarkdownBlock.hpp"

#include "Foundation/UnicodeText.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Ambrel::UI {

namespace {

using Foundation::UnicodeText::Spaces;
using Foundation::UnicodeText::trimmed;

std::string_view trimmedLine(std::string_view line) { return trimmed(line, Spaces::Horizontal); }

// A list item read from one line.
struct Marker {
    bool ordered = false;
    int number = 1;
    std::size_t indent = 0;
    std::string_view text;
};

// The heading level of a trimmed line: 1 to 6 hashes followed by a space and more text.
std::optional<int> headingLevel(std::string_view line)
{
    std::size_t count = line.find_first_not_of('#');
    if (count == std::string_view::npos || count == 0 || count > 6)
        return std::nullopt;
    if (line[count] != ' ')
        return std::nullopt;
    return static_cast<int>(count);
}

bool isRule(std::string_view line)
{
    // The mark first: counting a long line's characters would read it whole.
    char mark = line.front();
    if (mark != '-' && mark != '*' && mark != '_')
        return false;
    if (Foundation::UnicodeText::characterCount(line) <= 2)
        return false;
    return std::all_of(line.begin(), line.end(), [mark](char byte) { return byte == mark || byte == ' '; });
}

bool isUnicodeNumber(UChar32 character)
{
    auto type = u_charType(character);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// "12. x" or "3) x": the number must be one to three ASCII digits; a longer run of digits, or
// one holding digits of another script or fractions, is no marker.
std::optional<Marker> numberMarker(std::string_view rest, std::size_t indent)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(rest.data());
    const auto length = static_cast<std::int32_t>(rest.size());
    std::int32_t end = 0;
    int count = 0;
    bool ascii = true;
    while (end < length) {
        std::int32_t next = end;
        UChar32 character = 0;
        U8_NEXT(bytes, next, length, character);
        if (character < 0 || !isUnicodeNumber(character))
            break;
        ascii = ascii && character >= '0' && character <= '9';
        ++count;
        end = next;
    }
    if (count < 1 || count > 3 || !ascii)
        return std::nullopt;
    auto digits = static_cast<std::size_t>(end);
    if (rest.size() < digits + 2 || (rest[digits] != '.' && rest[digits] != ')') || rest[digits + 1] != ' ')
        return std::nullopt;
    return Marker{true, std::stoi(std::string(rest.substr(0, digits))), indent, rest.substr(digits + 2)};
}

std::optional<Marker> listMarker(std::string_view line)
{
    std::size_t indent = line.find_first_not_of(" \t");
    if (indent == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line.substr(indent);
    bool bullet = rest[0] == '-' || rest[0] == '*' || rest[0] == '+';
    if (bullet && rest.size() >= 2 && rest[1] == ' ')
        return Marker{false, 1, indent, rest.substr(2)};
    return numberMarker(rest, indent);
}

bool isTableSeparator(std::string_view line)
{
    std::string_view text = trimmedLine(line);
    if (text.find('-') == std::string_view::npos)
        return false;
    if (text.find('|') == std::string_view::npos && text.front() != '-')
        return false;
    return text.find_first_not_of("|-: ") == std::string_view::npos;
}

std::string withoutEscapedPipes(std::string_view cell)
{
    std::string result;
    result.reserve(cell.size());
    for (std::size_t index = 0; index < cell.size(); ++index) {
        if (cell[index] == '\\' && index + 1 < cell.size() && cell[index + 1] == '|')
            continue;
        result += cell[index];
    }
    return result;
}

// A pipe splits cells unless it stands in a code span or after a backslash.
std::vector<std::string> tableCells(std::string_view line)
{
    std::string_view text = trimmedLine(line);
    if (text.starts_with("|"))
        text.remove_prefix(1);
    if (!text.empty() && text.back() == '|')
        text.remove_suffix(1);
    std::vector<std::string> cells;
    std::size_t cellStart = 0;
    bool inCode = false;
    char previous = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        char character = text[index];
        if (character == '`')
            inCode = !inCode;
        if (character == '|' && !inCode && previous != '\\') {
            cells.push_back(withoutEscapedPipes(trimmedLine(text.substr(cellStart, index - cellStart))));
            cellStart = index + 1;
        }
        previous = character;
    }
    cells.push_back(withoutEscapedPipes(trimmedLine(text.substr(cellStart))));
    return cells;
}

class BlockReader {
public:
    BlockReader(std::string_view markdown, MarkdownBlock::Layout& layout)
        : layout_(layout)
        , text_(normalizedLineEnds(markdown))
        , lines_(Foundation::UnicodeText::split(text_, '\n', Foundation::UnicodeText::EmptyPieces::Keep))
    {
    }

    std::vector<MarkdownBlock> run()
    {
        while (index_ < lines_.size())
            readLine();
        flush();
        return std::move(blocks_);
    }

private:
    static std::string normalizedLineEnds(std::string_view markdown)
    {
        if (markdown.find('\r') == std::string_view::npos)
            return std::string(markdown);
        std::string result;
        result.reserve(markdown.size());
        for (std::size_t index = 0; index < markdown.size(); ++index) {
            if (markdown[index] == '\r' && index + 1 < markdown.size() && markdown[index + 1] == '\n')
                continue;
            result += markdown[index];
        }
        return result;
    }

    void flush()
    {
        const std::size_t first = pendingFirst_;
        const std::size_t end = first + pending_.size();
        std::string joined;
        for (std::size_t line = 0; line < pending_.size(); ++line) {
            if (line > 0)
                joined += '\n';
            joined += pending_[line];
        }
        pending_.clear();
        std::string_view text = trimmed(joined, Spaces::White);
        if (!text.empty())
            append(MarkdownBlock::Paragraph{std::string(text)}, first, end);
    }

    // A block of the lines [first, end), put in place of an empty one: moving a temporary
    // MarkdownBlock that holds it made g++ 12 take the variant's other alternatives for read uninitialised
    // (-Wmaybe-uninitialized).
    template <typename Block>
    void append(Block block, std::size_t first, std::size_t end)
    {
        blocks_.push_back(MarkdownBlock{MarkdownBlock::Rule{}});
        blocks_.back().value.template emplace<Block>(std::move(block));
        layout_.lines.push_back({first, end});
    }

    void readLine()
    {
        std::string_view line = lines_[index_];
        std::string_view text = trimmedLine(line);
        if (text.starts_with("```") || text.starts_with("~~~"))
            return readFence(text);
        if (text.empty()) {
            flush();
            ++index_;
            return;
        }
        if (text.find('|') != std::string_view::npos && index_ + 1 < lines_.size() && isTableSeparator(lines_[index_ + 1]))
            return readTable(text);
        if (auto level = headingLevel(text)) {
            flush();
            append(MarkdownBlock::Heading{*level, std::string(trimmedLine(text.substr(static_cast<std::size_t>(*level))))},
                index_, index_ + 1);
            ++index_;
            return;
        }
        if (isRule(text)) {
            flush();
            append(MarkdownBlock::Rule{}, index_, index_ + 1);
            ++index_;
            return;
        }
        if (text.starts_with(">"))
            return readQuote();
        if (auto marker = listMarker(line))
            return readList(*marker);
        if (pending_.empty())
            pendingFirst_ = index_;
        pending_.push_back(line);
        ++index_;
    }

    void readFence(std::string_view opening)
    {
        flush();
        const std::size_t first = index_;
        std::string_view fence = opening.substr(0, 3);
        std::string_view info = trimmedLine(opening.substr(3));
        MarkdownBlock::Code code;
        if (!info.empty())
            code.language = std::string(info);
        bool closed = false;
        for (++index_; index_ < lines_.size(); ++index_) {
            if (trimmedLine(lines_[index_]).starts_with(fence)) {
                ++index_;
                closed = true;
                break;
            }
            if (index_ > first + 1)
                code.text += '\n';
            code.text += lines_[index_];
        }
        if (!closed)
            layout_.openFence = std::string(fence);
        append(std::move(code), first, index_);
    }

    void readTable(std::string_view headerLine)
    {
        flush();
        const std::size_t first = index_;
        MarkdownBlock::Table table;
        table.header = tableCells(headerLine);
        for (index_ += 2; index_ < lines_.size(); ++index_) {
            std::string_view text = trimmedLine(lines_[index_]);
            if (text.empty() || text.find('|') == std::string_view::npos)
                break;
            auto cells = tableCells(text);
            cells.resize(table.header.size());
            table.rows.push_back(std::move(cells));
        }
        append(std::move(table), first, index_);
    }

    void readQuote()
    {
        flush();
        const std::size_t firstLine = index_;
        std::string text;
        for (bool first = true; index_ < lines_.size(); ++index_, first = false) {
            std::string_view line = trimmedLine(lines_[index_]);
            if (!line.starts_with(">"))
                break;
            if (!first)
                text += '\n';
            text += trimmedLine(line.substr(1));
        }
        append(MarkdownBlock::Quote{std::move(text)}, firstLine, index_);
    }

    // Siblings are compared with the first item's indent; deeper items fold into the current
    // item's text; indented lines continue it.
    void readList(const Marker& first)
    {
        flush();
        const std::size_t firstLine = index_;
        MarkdownBlock::List list{first.ordered, first.number, {}};
        std::string item(first.text);
        for (++index_; index_ < lines_.size(); ++index_) {
            std::string_view line = lines_[index_];
            auto marker = listMarker(line);
            if (marker && marker->ordered == first.ordered && marker->indent <= first.indent + 1) {
                list.items.push_back(std::move(item));
                item = std::string(marker->text);
            } else if (marker && marker->indent > first.indent) {
                item += "\n  ";
                item += marker->ordered ? std::to_string(marker->number) + ". " : std::string("\u2022 ");
                item += marker->text;
            } else if (!trimmedLine(line).empty() && (line.starts_with("  ") || line.starts_with("\t"))) {
                item += ' ';
                item += trimmedLine(line);
            } else {
                break;
            }
        }
        list.items.push_back(std::move(item));
        append(std::move(list), firstLine, index_);
    }

    MarkdownBlock::Layout& layout_;
    std::string text_;
    std::vector<std::string_view> lines_;
    std::size_t index_ = 0;
    std::vector<std::string_view> pending_;
    std::size_t pendingFirst_ = 0;
    std::vector<MarkdownBlock> blocks_;
};

} // namespace

std::vector<MarkdownBlock> MarkdownBlock::parse(std::string_view markdown)
{
    Layout layout;
    return parse(markdown, layout);
}

std::vector<MarkdownBlock> MarkdownBlock::parse(std::string_view markdown, Layout& layout)
{
    layout = {};
    return BlockReader(markdown, layout).run();
}

} // namespace Ambrel::UI
