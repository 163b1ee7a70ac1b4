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

TEST(MarkdownBlock, ReadsEachKindOfBlock)
{
    struct Case {
        const char* markdown;
        std::vector<Block> blocks;
    };
    const Case cases[] = {
        {"", {}},
        {"\n\n", {}},
        {"a\r\nb", {paragraph("a\nb")}},
        {"a\rb", {paragraph("a\nb")}},
        {"a\nb\n\nc", {paragraph("a\nb"), paragraph("c")}},
        {"  a  \n", {paragraph("a")}},
        // Fences: language, empty, unclosed, the other fence kind inside, a longer closing line.
        {"```python\nx = 1\n```", {code("python", "x = 1")}},
        {"```\n```", {code(std::nullopt, "")}},
        {"```\na\n\n  b", {code(std::nullopt, "a\n\n  b")}},
        // A closing fence takes no info string: "```` tail" is code.
        {"para\n```sh\n~~~\n  ```` tail\nafter", {paragraph("para"), code("sh", "~~~\n  ```` tail\nafter")}},
        {"```sh\nx\n  ````  \nafter", {code("sh", "x"), paragraph("after")}},
        {"~~~\n```\n~~~", {code(std::nullopt, "```")}},
        // Headings.
        {"## Title ##", {{Block::Heading{2, "Title"}}}},
        {"###### six", {{Block::Heading{6, "six"}}}},
        {"####### x", {paragraph("####### x")}},
        {"#x", {paragraph("#x")}},
        {"#\tx", {{Block::Heading{1, "x"}}}},
        {"#", {{Block::Heading{1, ""}}}},
        {"a\n# b\nc", {paragraph("a"), {Block::Heading{1, "b"}}, paragraph("c")}},
        // Rules.
        {"---", {rule}},
        {"***", {rule}},
        {"___", {rule}},
        {"- - -", {rule}},
        {"* * *", {rule}},
        {"--", {paragraph("--")}},
        {"-\t-\t-", {rule}},
        {"-_-", {paragraph("-_-")}},
        // Tables: short and long rows, no outer pipes, escaped pipes, pipes in code.
        {"| a | b |\n|---|:-:|\n| 1 |\n| 2 | 3 | 4 |",
            {{Block::Table{{"a", "b"}, {{"1", ""}, {"2", "3"}}, {Block::Table::Align::None, Block::Table::Align::Center}}}}},
        // A separator of one column is no table of two: the line under the paragraph makes it a heading.
        {"a | b\n---", {{Block::Heading{2, "a | b"}}}},
        {"a | b\n-|-", {{Block::Table{{"a", "b"}, {}, {}}}}},
        // The delimiter row's colons align the columns.
        {"l | c | r | n\n:-|:-:|-:|-\n1|2|3|4",
            {{Block::Table{{"l", "c", "r", "n"}, {{"1", "2", "3", "4"}},
                {Block::Table::Align::Left, Block::Table::Align::Center, Block::Table::Align::Right,
                    Block::Table::Align::None}}}}},
        // A pipe in a code span still splits cells, and a line without pipes is a row too.
        {"| x \\| y | `p\\|q` |\n| - | - |\n| `a|b` | c |\nnext",
            {{Block::Table{{"x | y", "`p|q`"}, {{"`a", "b`"}, {"next", ""}}, {}}}}},
        {"| x | `p|q` |\n| - | - |", {paragraph("| x | `p|q` |\n| - | - |")}},
        {"# a | b\n|-|-|", {{Block::Heading{1, "a | b"}}, paragraph("|-|-|")}},
        {"a | b\nno separator", {paragraph("a | b\nno separator")}},
        {"| a |\n|---|\n| 1 |\n\n| 2 |", {{Block::Table{{"a"}, {{"1"}}, {}}}, paragraph("| 2 |")}},
        // Quotes.
        {"> one\n>two\n\n> three", {{Block::Quote{"one\ntwo"}}, {Block::Quote{"three"}}}},
        {">", {{Block::Quote{""}}}},
        // Lists.
        {"- a\n- b", {bullets({"a", "b"})}},
        // Another bullet starts another list.
        {"+ a\n* b", {bullets({"a"}), bullets({"b"})}},
        {"3) x\n7) y", {numbers(3, {"x", "y"})}},
        {"- a\n  - b\n    1. c", {bullets({"a\n  \u2022 b\n    1. c"})}},
        // An unindented line goes on with the paragraph it follows.
        {"- a\n  more\nafter", {bullets({"a\nmore\nafter"})}},
        {"- a\n\nafter", {bullets({"a"}), paragraph("after")}},
        {"- a\n\tmore", {bullets({"a\nmore"})}},
        {"- a\n\n- b", {bullets({"a", "b"})}},
        {"- a\n1. b", {bullets({"a"}), numbers(1, {"b"})}},
        {" - a\n  - b", {bullets({"a", "b"})}},
        {"1234. x", {numbers(1234, {"x"})}},
        {"1234567890. x", {paragraph("1234567890. x")}},
        {"1.x", {paragraph("1.x")}},
        {"-a", {paragraph("-a")}},
        {"\u0663. x", {paragraph("\u0663. x")}},
        {"1\u00BD. x", {paragraph("1\u00BD. x")}},
        {"- a  ", {bullets({"a"})}},
    };
    for (const auto& [markdown, blocks] : cases) {
        SCOPED_TRACE(testing::Message() << "markdown: " << testing::PrintToString(std::string(markdown)));
        EXPECT_EQ(MarkdownBlock::parse(markdown), blocks);
    }
}

// The cases where a small reader of lines goes wrong, read as cmark-gfm reads them.
TEST(MarkdownBlock, ReadsCommonMarkAsCmarkGfmDoes)
{
    struct Case {
        const char* markdown;
        std::vector<Block> blocks;
    };
    const Case cases[] = {
        // Lone carriage returns end lines.
        {"a\r\rb", {paragraph("a"), paragraph("b")}},
        {"# h\rtext\r---\r", {{Block::Heading{1, "h"}}, {Block::Heading{2, "text"}}}},
        {"```\rx\r```\rafter", {code(std::nullopt, "x"), paragraph("after")}},
        {"- a\r  - b", {bullets({"a\n  \u2022 b"})}},
        // Lazy continuation of quotes and list items, which a blank line or a new mark ends.
        {"> a\nb", {{Block::Quote{"a\nb"}}}},
        {"> a\n\nb", {{Block::Quote{"a"}}, paragraph("b")}},
        {"> a\n>\n> b", {{Block::Quote{"a\n\nb"}}}},
        {"> - a\nb", {{Block::Quote{"\u2022 a\n  b"}}}},
        {"1. a\nb\n# c", {numbers(1, {"a\nb"}), {Block::Heading{1, "c"}}}},
        // Nested lists fold into their item, indented by depth and numbered from their start.
        {"- a\n  - b\n    - c\n- d", {bullets({"a\n  \u2022 b\n    \u2022 c", "d"})}},
        {"3. a\n\n   7. b\n   8. c\n4. d", {numbers(3, {"a\n  7. b\n  8. c", "d"})}},
        {"3. a\n   7. b", {numbers(3, {"a\n7. b"})}},
        {"- a\n\n  more\n- b", {bullets({"a\n\nmore", "b"})}},
        // A fence inside a list item ends the list there; the list goes on after it.
        {"1. Run:\n   ```sh\n   make\n   ```\n2. Then", {numbers(1, {"Run:"}), code("sh", "make"), numbers(2, {"Then"})}},
        {"- a\n  ```\n  x\n  ```\n  after\n- b", {bullets({"a"}), code(std::nullopt, "x"), paragraph("after"), bullets({"b"})}},
        {"- ```\n  x", {bullets({""}), code(std::nullopt, "x")}},
        {"> ```\n> x\n> ```", {code(std::nullopt, "x")}},
        {"> q\n>\n>     indented", {{Block::Quote{"q"}}, code(std::nullopt, "indented")}},
        // Tables with escaped pipes, in a list item, and after a paragraph.
        {"| a | b |\n|---|---|\n| `x\\|y` | c \\| d |", {{Block::Table{{"a", "b"}, {{"`x|y`", "c | d"}}, {}}}}},
        {"| a |\n|---|\n| \\\\| x |", {{Block::Table{{"a"}, {{"\\| x"}}, {}}}}},
        {"- x\n\n  | a |\n  |---|\n  | 1 |", {bullets({"x"}), {Block::Table{{"a"}, {{"1"}}, {}}}}},
        {"intro\n| a | b |\n|---|---|\n| 1 | 2 |", {paragraph("intro"), {Block::Table{{"a", "b"}, {{"1", "2"}}, {}}}}},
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
