// Reads arbitrary bytes as an agent's Markdown reply: into blocks, and each block's text into
// inline spans, both through cmark-gfm. Neither may fail, and every table row is as wide as its
// header. Streamed in chunks, the reply gives the same blocks, and a paragraph the same spans,
// as read whole.
#include "Ambrel/UIModels/Kit/InlineStream.hpp"
#include "Ambrel/UIModels/Kit/MarkdownBlock.hpp"
#include "Ambrel/UIModels/Kit/MarkdownInline.hpp"
#include "Ambrel/UIModels/Kit/MarkdownStream.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

using Ambrel::UI::MarkdownBlock;

void readInline(std::string_view text)
{
    for (const auto& span : Ambrel::UI::MarkdownInline::spans(text))
        if (span.text.empty())
            std::abort();
}

struct BlockChecks {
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
    void operator()(const MarkdownBlock::Code&) const {}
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

// Spans one after the other, neighbours of one style joined, as a whole reading gives them.
void join(std::vector<Ambrel::UI::InlineSpan>& spans, const std::vector<Ambrel::UI::InlineSpan>& more)
{
    for (const auto& span : more) {
        if (!spans.empty() && spans.back().emphasis == span.emphasis && spans.back().strong == span.strong
            && spans.back().strikethrough == span.strikethrough && spans.back().code == span.code
            && spans.back().link == span.link)
            spans.back().text += span.text;
        else
            spans.push_back(span);
    }
}

void streamInChunks(std::string_view markdown, std::size_t chunk)
{
    Ambrel::UI::MarkdownStream blocks;
    Ambrel::UI::InlineStream spans;
    std::vector<Ambrel::UI::InlineSpan> settled;
    for (std::size_t end = chunk;; end += chunk) {
        const std::string_view prefix = markdown.substr(0, std::min(end, markdown.size()));
        blocks.setText(prefix);
        if (blocks.blocks() != MarkdownBlock::parse(prefix))
            std::abort();
        auto shown = settled;
        join(shown, spans.extend(prefix));
        if (shown != Ambrel::UI::MarkdownInline::spans(prefix))
            std::abort();
        join(settled, spans.settle());
        if (end >= markdown.size())
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view markdown(reinterpret_cast<const char*>(data), size);
    for (const auto& block : MarkdownBlock::parse(markdown))
        std::visit(BlockChecks{}, block.value);
    // Chunks of one byte would make a long input quadratic.
    for (std::size_t chunk : {3U, 17U})
        streamInChunks(markdown, std::max<std::size_t>(chunk, size / 64));
    return 0;
}
