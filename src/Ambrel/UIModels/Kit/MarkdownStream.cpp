#include "Ambrel/UIModels/Kit/MarkdownStream.hpp"

#include "Foundation/UnicodeText.hpp"

#include <algorithm>

namespace Ambrel::UI {

std::size_t MarkdownStream::setText(std::string_view markdown)
{
    appended_ = !text_.empty() && markdown.size() >= text_.size() && markdown.starts_with(text_);
    if (!appended_) {
        text_.assign(markdown);
        parseWhole();
        return 0;
    }
    if (markdown.size() == text_.size())
        return blocks_.size();
    const std::size_t last = lineStarts_.size() - 1;
    const std::size_t oldSize = text_.size();
    text_.append(markdown.substr(oldSize));
    for (std::size_t index = text_.find('\n', oldSize); index != std::string::npos; index = text_.find('\n', index + 1))
        lineStarts_.push_back(index + 1);
    if (layout_.openFence && layout_.lines.back().first < last)
        return continueCode(last);
    if (tableReaches(last))
        return continueTable(last);
    // A block is settled when neither its lines nor the line after its end (read ahead for a
    // table's separator) is the last line, which may have been cut short.
    std::size_t kept = 0;
    while (kept < blocks_.size() && layout_.lines[kept].end + 1 < last)
        ++kept;
    const std::size_t resume = kept == 0 ? 0 : layout_.lines[kept - 1].end;
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(kept), blocks_.end());
    layout_.lines.resize(kept);
    layout_.openFence.reset();
    parseFrom(resume);
    return kept;
}

void MarkdownStream::parseWhole()
{
    lineStarts_.assign(1, 0);
    for (std::size_t index = text_.find('\n'); index != std::string::npos; index = text_.find('\n', index + 1))
        lineStarts_.push_back(index + 1);
    blocks_.clear();
    layout_ = {};
    parseFrom(0);
}

// Reads the text from a line where no block is under way and appends its blocks.
std::size_t MarkdownStream::parseFrom(std::size_t line)
{
    const std::size_t first = blocks_.size();
    MarkdownBlock::Layout layout;
    auto blocks = MarkdownBlock::parse(std::string_view(text_).substr(lineStarts_[line]), layout);
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        blocks_.push_back(std::move(blocks[index]));
        layout_.lines.push_back({layout.lines[index].first + line, layout.lines[index].end + line});
    }
    layout_.openFence = std::move(layout.openFence);
    noteOpenCode();
    return first;
}

// Whether the last block is a table whose header and separator lie before the line that may
// have been cut short, and which ran on to that line.
bool MarkdownStream::tableReaches(std::size_t line) const
{
    return !blocks_.empty() && std::holds_alternative<MarkdownBlock::Table>(blocks_.back().value)
        && layout_.lines.back().first + 2 <= line && layout_.lines.back().end >= line;
}

// Reads on inside a table from the line that may have been cut short: its header and separator
// with the lines from there are parsed again, so its rows are read as a whole parse reads them.
std::size_t MarkdownStream::continueTable(std::size_t from)
{
    const std::size_t index = blocks_.size() - 1;
    const std::size_t first = layout_.lines.back().first;
    std::string probe(line(first));
    probe += '\n';
    probe += line(first + 1);
    probe += '\n';
    probe += std::string_view(text_).substr(lineStarts_[from]);
    MarkdownBlock::Layout layout;
    auto parsed = MarkdownBlock::parse(probe, layout);
    auto& rows = std::get<MarkdownBlock::Table>(blocks_.back().value).rows;
    rows.resize(from - first - 2);
    auto& more = std::get<MarkdownBlock::Table>(parsed.front().value).rows;
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    const std::size_t end = from + layout.lines.front().end - 2;
    layout_.lines.back().end = end;
    if (end < lineStarts_.size())
        parseFrom(end);
    return index;
}

std::string_view MarkdownStream::line(std::size_t index) const
{
    const std::size_t start = lineStarts_[index];
    if (index + 1 == lineStarts_.size())
        return std::string_view(text_).substr(start);
    std::string_view text = std::string_view(text_).substr(start, lineStarts_[index + 1] - 1 - start);
    // A line ended by "\r\n" reads without the "\r", as the parser does.
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    return text;
}

// An open code block: what its lines ended by a newline hold cannot change any more.
void MarkdownStream::noteOpenCode()
{
    if (!layout_.openFence)
        return;
    const auto& code = std::get<MarkdownBlock::Code>(blocks_.back().value);
    const std::size_t contentLines = lineStarts_.size() - 1 - layout_.lines.back().first;
    codeLines_ = contentLines == 0 ? 0 : contentLines - 1;
    codeKept_ = codeLines_ == 0 ? 0 : code.text.size() - line(lineStarts_.size() - 1).size() - 1;
}

// Reads on inside an open code block from the line that may have been cut short.
std::size_t MarkdownStream::continueCode(std::size_t from)
{
    const std::size_t index = blocks_.size() - 1;
    auto& code = std::get<MarkdownBlock::Code>(blocks_.back().value);
    code.text.resize(codeKept_);
    const std::string fence = *layout_.openFence;
    const std::size_t lineCount = lineStarts_.size();
    for (std::size_t next = from; next < lineCount; ++next) {
        std::string_view text = line(next);
        if (Foundation::UnicodeText::trimmed(text, Foundation::UnicodeText::Spaces::Horizontal).starts_with(fence)) {
            layout_.lines.back().end = next + 1;
            layout_.openFence.reset();
            if (next + 1 < lineCount)
                parseFrom(next + 1);
            return index;
        }
        if (next > layout_.lines.back().first + 1)
            code.text += '\n';
        code.text += text;
        if (next + 1 < lineCount) {
            ++codeLines_;
            codeKept_ = code.text.size();
        }
    }
    layout_.lines.back().end = lineCount;
    return index;
}

} // namespace Ambrel::UI
