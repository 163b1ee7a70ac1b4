#include "Ambrel/UIModels/Kit/MarkdownBlock.hpp"

#include <gtest/gtest.h>

#include <ostream>

using namespace Ambrel::UI;
using Block = MarkdownBlock;

namespace Ambrel::UI {
// Readable failures: the block kind and its texts.
void PrintTo(const MarkdownBlock& block, std::ostream* out)
{
    struct Printer {
        std::ostream& out;
        void operator()(const Block::Heading& heading) { out << "heading " << heading.level << " '" << heading.text << "'"; }
        void operator()(const Block::Paragraph& paragraph) { out << "paragraph '" << paragraph.text << "'"; }
        void operator()(const Block::List& list)
        {
            out << (list.ordered ? "ordered list from " : "bullet list from ") << list.start;
            for (const auto& item : list.items)
                out << " '" << item << "'";
        }
        void operator()(const Block::Quote& quote) { out << "quote '" << quote.text << "'"; }
        void operator()(const Block::Code& code)
        {
            out << "code (" << code.language.value_or("none") << ") '" << code.text << "'";
        }
        void operator()(const Block::Table& table)
        {
            out << "table";
            for (const auto& cell : table.header)
                out << " [" << cell << "]";
            for (const auto& row : table.rows) {
                out << " /";
                for (const auto& cell : row)
                    out << " [" << cell << "]";
            }
        }
        void operator()(const Block::Rule&) { out << "rule"; }
    };
    std::visit(Printer{*out}, block.value);
}
} // namespace Ambrel::UI

namespace {

Block paragraph(std::string text) { return {Block::Paragraph{std::move(text)}}; }
Block bullets(std::vector<std::string> items) { return {Block::List{false, 1, std::move(items)}}; }
Block numbers(int start, std::vector<std::string> items) { return {Block::List{true, start, std::move(items)}}; }
Block code(std::optional<std::string> language, std::string text) { return {Block::Code{std::move(language), std::move(text)}}; }
const Block rule{Block::Rule{}};

} // namespace

TEST(MarkdownBlock, ParsesEachRuleInItsOrder)
{
    struct Case {
        const char* markdown;
        std::vector<Block> blocks;
    };
    const Case cases[] = {
        {"", {}},
        {"\n\n", {}},
        {"a\r\nb", {paragraph("a\nb")}},
        {"a\rb", {paragraph("a\rb")}},
        {"a\nb\n\nc", {paragraph("a\nb"), paragraph("c")}},
        {"  a  \n", {paragraph("a")}},
        // Fences: language, empty, unclosed, the other fence kind inside, a longer closing line.
        {"```python\nx = 1\n```", {code("python", "x = 1")}},
        {"```\n```", {code(std::nullopt, "")}},
        {"```\na\n\n  b", {code(std::nullopt, "a\n\n  b")}},
        {"para\n```sh\n~~~\n  ```` tail\nafter", {paragraph("para"), code("sh", "~~~"), paragraph("after")}},
        {"~~~\n```\n~~~", {code(std::nullopt, "```")}},
        // Headings.
        {"## Title ##", {{Block::Heading{2, "Title ##"}}}},
        {"###### six", {{Block::Heading{6, "six"}}}},
        {"####### x", {paragraph("####### x")}},
        {"#x", {paragraph("#x")}},
        {"#\tx", {paragraph("#\tx")}},
        {"#", {paragraph("#")}},
        {"a\n# b\nc", {paragraph("a"), {Block::Heading{1, "b"}}, paragraph("c")}},
        // Rules.
        {"---", {rule}},
        {"***", {rule}},
        {"___", {rule}},
        {"- - -", {rule}},
        {"* * *", {rule}},
        {"--", {paragraph("--")}},
        {"-\t-\t-", {paragraph("-\t-\t-")}},
        {"-_-", {paragraph("-_-")}},
        // Tables: short and long rows, no outer pipes, escaped pipes, pipes in code.
        {"| a | b |\n|---|:-:|\n| 1 |\n| 2 | 3 | 4 |",
            {{Block::Table{{"a", "b"}, {{"1", ""}, {"2", "3"}}}}}},
        {"a | b\n---", {{Block::Table{{"a", "b"}, {}}}}},
        {"| x \\| y | `p|q` |\n| - | - |\n| `a|b` | c |\nnext",
            {{Block::Table{{"x | y", "`p|q`"}, {{"`a|b`", "c"}}}}, paragraph("next")}},
        {"# a | b\n|-|-|", {{Block::Table{{"# a", "b"}, {}}}}},
        {"a | b\nno separator", {paragraph("a | b\nno separator")}},
        {"| a |\n|---|\n| 1 |\n\n| 2 |", {{Block::Table{{"a"}, {{"1"}}}}, paragraph("| 2 |")}},
        // Quotes.
        {"> one\n>two\n\n> three", {{Block::Quote{"one\ntwo"}}, {Block::Quote{"three"}}}},
        {">", {{Block::Quote{""}}}},
        // Lists.
        {"- a\n- b", {bullets({"a", "b"})}},
        {"+ a\n* b", {bullets({"a", "b"})}},
        {"3) x\n7) y", {numbers(3, {"x", "y"})}},
        {"- a\n  - b\n    1. c", {bullets({"a\n  \u2022 b\n  1. c"})}},
        {"- a\n  more\nafter", {bullets({"a more"}), paragraph("after")}},
        {"- a\n\tmore", {bullets({"a more"})}},
        {"- a\n\n- b", {bullets({"a"}), bullets({"b"})}},
        {"- a\n1. b", {bullets({"a"}), numbers(1, {"b"})}},
        {" - a\n  - b", {bullets({"a", "b"})}},
        {"1234. x", {paragraph("1234. x")}},
        {"1.x", {paragraph("1.x")}},
        {"-a", {paragraph("-a")}},
        {"\u0663. x", {paragraph("\u0663. x")}},
        {"1\u00BD. x", {paragraph("1\u00BD. x")}},
        {"- a  ", {bullets({"a  "})}},
    };
    for (const auto& [markdown, blocks] : cases) {
        SCOPED_TRACE(testing::Message() << "markdown: " << testing::PrintToString(std::string(markdown)));
        EXPECT_EQ(MarkdownBlock::parse(markdown), blocks);
    }
}

TEST(MarkdownBlock, ReadsAnyBytesWithoutFailing)
{
    for (std::string text : {std::string("\xff\xfe|\n|-\n"), std::string("- \xc3"), std::string(1, '\0'),
             std::string("```\xe2\x82"), std::string("#\xf0 x")})
        EXPECT_NO_THROW(MarkdownBlock::parse(text));
}
