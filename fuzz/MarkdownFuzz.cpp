// Reads arbitrary bytes as an agent's Markdown reply: into blocks, and each block's text into
// inline spans through cmark-gfm. Neither may fail; code blocks keep their text verbatim, and
// every table row is as wide as its header.
#include "Ambrel/UIModels/Kit/MarkdownBlock.hpp"
#include "Ambrel/UIModels/Kit/MarkdownInline.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using Ambrel::UI::MarkdownBlock;

void readInline(std::string_view text)
{
    for (const auto& span : Ambrel::UI::MarkdownInline::spans(text))
        if (span.text.empty())
            std::abort();
}

struct BlockChecks {
    std::string_view markdown;
    void operator()(const MarkdownBlock::Heading& heading) const
    {
        if (heading.level < 1 || heading.level > 6)
            std::abort();
        readInline(heading.text);
    }
    void operator()(const MarkdownBlock::Paragraph& paragraph) const { readInline(paragraph.text); }
    void operator()(const MarkdownBlock::List& list) const
    {
        for (const auto& item : list.items)
            readInline(item);
    }
    void operator()(const MarkdownBlock::Quote& quote) const { readInline(quote.text); }
    void operator()(const MarkdownBlock::Code& code) const
    {
        if (markdown.find(code.text) == std::string_view::npos && markdown.find('\r') == std::string_view::npos)
            std::abort();
    }
    void operator()(const MarkdownBlock::Table& table) const
    {
        for (const auto& row : table.rows)
            if (row.size() != table.header.size())
                std::abort();
        for (const auto& cell : table.header)
            readInline(cell);
    }
    void operator()(const MarkdownBlock::Rule&) const {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view markdown(reinterpret_cast<const char*>(data), size);
    for (const auto& block : MarkdownBlock::parse(markdown))
        std::visit(BlockChecks{markdown}, block.value);
    return 0;
}
