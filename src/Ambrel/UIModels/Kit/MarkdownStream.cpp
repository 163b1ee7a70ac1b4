#include "Ambrel/UIModels/Kit/MarkdownStream.hpp"

#include "Foundation/UnicodeText.hpp"

#include <algorithm>
#include <cctype>

namespace Ambrel::UI {

namespace {

using Layout = MarkdownBlock::Layout;
using Top = Layout::Top;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Parses a text that starts at a line where no block is under way. cmark skips a byte-order
// mark at the start of a document only; anywhere else it is text, so a blank line goes first.
std::vector<MarkdownBlock> parseAt(std::string_view text, bool documentStart, Layout& layout)
{
    if (documentStart || !text.starts_with(byteOrderMark))
        return MarkdownBlock::parse(text, layout);
    auto blocks = MarkdownBlock::parse("\n" + std::string(text), layout);
    for (auto& line : layout.topLines)
        --line;
    for (auto& top : layout.tops) {
        --top.startLine;
        --top.openingLine;
        --top.endLine;
    }
    return blocks;
}

std::string_view withoutLeadingBlanks(std::string_view line)
{
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    return line;
}

} // namespace

std::size_t MarkdownStream::setText(std::string_view markdown)
{
    appended_ = !text_.empty() && markdown.size() >= text_.size() && markdown.starts_with(text_);
    if (!appended_) {
        text_.assign(markdown);
        lineStarts_.assign(1, 0);
        addLineStarts(0);
        blocks_.clear();
        topLines_.clear();
        tops_.clear();
        parseFrom(0);
        return 0;
    }
    if (markdown.size() == text_.size())
        return blocks_.size();
    const std::size_t cut = lineStarts_.size() - 1;
    const std::size_t oldSize = text_.size();
    text_.append(markdown.substr(oldSize));
    addLineStarts(oldSize);
    // A block begun on the line that was cut short may turn out to continue the one before: a
    // lone "|" after a table is a paragraph until the rest of its row comes.
    if (tops_.size() >= 2 && tops_.back().startLine == cut)
        dropFrom(cut);
    if (growParagraph(cut, markdown.substr(oldSize)))
        return blocks_.size() - 1;
    if (auto index = growCode(cut))
        return *index;
    if (auto index = growTable(cut))
        return *index;
    // A closed code block cannot change: what follows it is read from the line after its fence.
    std::size_t resume = tops_.empty() ? 0 : tops_.back().startLine;
    if (!tops_.empty() && tops_.back().kind == Top::Kind::FencedCode && tops_.back().closed && tops_.back().endLine < cut)
        resume = tops_.back().endLine + 1;
    const std::size_t kept = dropFrom(resume);
    parseFrom(resume);
    return kept;
}

// Drops the blocks of the top-level blocks from a line on and returns how many stay.
std::size_t MarkdownStream::dropFrom(std::size_t line)
{
    const auto kept = static_cast<std::size_t>(
        std::find_if(topLines_.begin(), topLines_.end(), [line](std::size_t top) { return top >= line; }) - topLines_.begin());
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(kept), blocks_.end());
    topLines_.resize(kept);
    while (!tops_.empty() && tops_.back().startLine >= line)
        tops_.pop_back();
    return kept;
}

// Lines end as cmark ends them: at a line feed, a carriage return or the two together, which
// may come in two pieces.
void MarkdownStream::addLineStarts(std::size_t from)
{
    if (from > 0 && text_[from - 1] == '\r' && from < text_.size() && text_[from] == '\n')
        lineStarts_.back() = ++from;
    for (std::size_t index = from; index < text_.size(); ++index) {
        if (text_[index] == '\r' && index + 1 < text_.size() && text_[index + 1] == '\n')
            ++index;
        else if (text_[index] != '\n' && text_[index] != '\r')
            continue;
        lineStarts_.push_back(index + 1);
    }
}

std::string_view MarkdownStream::line(std::size_t index) const
{
    const std::size_t start = lineStarts_[index];
    std::string_view text = std::string_view(text_).substr(start);
    if (index + 1 < lineStarts_.size())
        text = text.substr(0, lineStarts_[index + 1] - start);
    while (text.ends_with('\n') || text.ends_with('\r'))
        text.remove_suffix(1);
    return text;
}

// Reads the text from a line where no block is under way and appends its blocks.
void MarkdownStream::parseFrom(std::size_t line)
{
    Layout layout;
    auto parsed = parseAt(std::string_view(text_).substr(lineStarts_[line]), line == 0, layout);
    take(parsed, layout, false, [line](std::size_t parsedLine) { return line + parsedLine; });
    noteCode();
}

// A code block read anew: what it holds through the line before the last cannot change.
void MarkdownStream::noteCode()
{
    if (!lastBlockIsLastTop() || tops_.back().kind != Top::Kind::FencedCode)
        return;
    const auto& text = std::get<MarkdownBlock::Code>(blocks_.back().value).text;
    std::size_t complete = std::min(tops_.back().codeLines, lineStarts_.size() - 2 - tops_.back().openingLine);
    codeKept_ = 0;
    for (; complete > 0; --complete)
        codeKept_ = std::min(text.find('\n', codeKept_), text.size()) + 1;
}

template <typename MapLine>
void MarkdownStream::take(std::vector<MarkdownBlock>& parsed, const Layout& layout, bool continuesLast, MapLine mapLine)
{
    for (std::size_t index = continuesLast ? 1 : 0; index < parsed.size(); ++index) {
        blocks_.push_back(std::move(parsed[index]));
        topLines_.push_back(mapLine(layout.topLines[index]));
    }
    for (std::size_t index = 0; index < layout.tops.size(); ++index) {
        Top top = layout.tops[index];
        top.startLine = mapLine(top.startLine);
        top.openingLine = mapLine(top.openingLine);
        top.endLine = mapLine(top.endLine);
        if (index == 0 && continuesLast) {
            top.startLine = tops_.back().startLine;
            tops_.back() = top;
        } else {
            tops_.push_back(top);
        }
    }
}

bool MarkdownStream::lastMayJoinTheOneBefore() const
{
    const std::size_t last = lineStarts_.size() - 1;
    return tops_.size() >= 2 && tops_.back().startLine == last && tops_[tops_.size() - 2].endLine + 1 == last;
}

bool MarkdownStream::lastBlockIsLastTop() const
{
    return !tops_.empty() && !blocks_.empty() && topLines_.back() == tops_.back().startLine;
}

// A paragraph's last line that starts with a letter is text of the paragraph whatever follows it
// on the line, unless the paragraph starts with a link definition, which such a line may end.
bool MarkdownStream::growParagraph(std::size_t cut, std::string_view added)
{
    if (!lastBlockIsLastTop() || tops_.back().kind != Top::Kind::Paragraph || tops_.back().endLine != cut
        || added.find_first_of("\r\n") != std::string_view::npos)
        return false;
    auto* paragraph = std::get_if<MarkdownBlock::Paragraph>(&blocks_.back().value);
    std::string_view lastLine = withoutLeadingBlanks(line(cut));
    lastLine.remove_suffix(Foundation::UnicodeText::cutCharacterLength(lastLine));
    if (!paragraph || lastLine.empty() || !std::isalpha(static_cast<unsigned char>(lastLine.front()))
        || withoutLeadingBlanks(line(tops_.back().startLine)).starts_with('[') || lastLine.find('\0') != std::string_view::npos
        || !Foundation::UnicodeText::isValidUTF8(lastLine))
        return false;
    std::string& text = paragraph->text;
    const std::size_t newline = text.rfind('\n');
    text.resize(newline == std::string::npos ? 0 : newline + 1);
    text += MarkdownBlock::paragraphText(lastLine);
    return true;
}

// Reads on inside a code block from the line that may have been cut short, after its fence
// alone: each line of a code block reads the same whatever lines came before it.
std::optional<std::size_t> MarkdownStream::growCode(std::size_t cut)
{
    // A fence that was cut short may have been given its language since.
    if (!lastBlockIsLastTop() || tops_.back().kind != Top::Kind::FencedCode || tops_.back().openingLine >= cut
        || (tops_.back().closed && tops_.back().endLine < cut))
        return std::nullopt;
    auto* code = std::get_if<MarkdownBlock::Code>(&blocks_.back().value);
    const std::size_t fence = tops_.back().openingLine;
    std::string probe(line(fence));
    probe += '\n';
    probe += std::string_view(text_).substr(lineStarts_[cut]);
    Layout layout;
    auto parsed = parseAt(probe, fence == 0, layout);
    const auto* more = parsed.empty() ? nullptr : std::get_if<MarkdownBlock::Code>(&parsed.front().value);
    if (!code || !more || layout.tops.front().kind != Top::Kind::FencedCode || more->language != code->language)
        return std::nullopt;
    // The text kept as cmark gives it, with the newline after its last line, then the new lines.
    std::string& text = code->text;
    if (codeKept_ > text.size())
        text += '\n';
    else
        text.resize(codeKept_);
    const std::size_t keptSize = text.size();
    const std::size_t added = layout.tops.front().codeLines;
    if (added > 0) {
        text += more->text;
        text += '\n';
    }
    // What the next text keeps: the lines before the last, which may still be cut short.
    std::size_t complete = std::min(added, lineStarts_.size() - 1 - cut);
    codeKept_ = keptSize;
    for (; complete > 0; --complete)
        codeKept_ = text.find('\n', codeKept_) + 1;
    if (!text.empty())
        text.pop_back();
    const std::size_t index = blocks_.size() - 1;
    take(parsed, layout, true, [fence, cut](std::size_t parsedLine) { return parsedLine == 0 ? fence : cut + parsedLine - 1; });
    if (layout.tops.size() > 1)
        noteCode();
    else
        tops_.back().codeLines = cut - fence - 1 + added;
    return index;
}

// Reads on inside a table from the line that may have been cut short, after its header and
// separator alone: each row reads the same whatever rows came before it.
std::optional<std::size_t> MarkdownStream::growTable(std::size_t cut)
{
    if (!lastBlockIsLastTop() || tops_.back().kind != Top::Kind::Table)
        return std::nullopt;
    const std::size_t header = tops_.back().openingLine;
    auto* table = std::get_if<MarkdownBlock::Table>(&blocks_.back().value);
    if (!table || header + 2 > cut || cut > tops_.back().endLine + 1)
        return std::nullopt;
    // The header may have been a paragraph's last line, which its leading blanks do not indent.
    const std::string_view headerLine = withoutLeadingBlanks(line(header));
    std::string probe(headerLine);
    probe += '\n';
    probe += line(header + 1);
    probe += '\n';
    probe += std::string_view(text_).substr(lineStarts_[cut]);
    Layout layout;
    auto parsed = parseAt(probe, headerLine.data() == text_.data(), layout);
    auto* more = parsed.empty() ? nullptr : std::get_if<MarkdownBlock::Table>(&parsed.front().value);
    if (!more || more->header != table->header)
        return std::nullopt;
    table->rows.resize(cut - header - 2);
    table->rows.insert(table->rows.end(), std::make_move_iterator(more->rows.begin()), std::make_move_iterator(more->rows.end()));
    const std::size_t index = blocks_.size() - 1;
    take(parsed, layout, true, [header, cut](std::size_t parsedLine) { return parsedLine < 2 ? header + parsedLine : cut + parsedLine - 2; });
    if (layout.tops.size() > 1)
        noteCode();
    return index;
}

} // namespace Ambrel::UI
