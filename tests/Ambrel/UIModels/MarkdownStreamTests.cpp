#include "Ambrel/UIModels/Kit/MarkdownStream.hpp"
#include "StreamedPrefixes.hpp"

#include <gtest/gtest.h>

#include <string>

using Ambrel::UI::MarkdownBlock;
using Ambrel::UI::MarkdownStream;

// Whatever the cut, the blocks of the text so far are those of a whole parse.
TEST(MarkdownStream, EveryPrefixGivesTheBlocksOfAWholeParse)
{
    MarkdownStream stream;
    UITest::streamEachText({
        // A line read as a table header only once the separator under it is whole.
        "intro\na | b\n|-x\n|---|---|\n| 1 | 2 |\n| 3 | 4\n\nafter",
        // Code blocks open and closed, a fence cut in the middle, "\r\n" line ends.
        "# Title\r\n\r\n```py\r\nprint(1)\r\n``\r\n```\r\nmore\n~~~\nx\n```\n~~~\n\n- a\n- b\n  - c\n\n> q\n> r\n---\n",
        // An open fence that never closes, and lines that look like blocks inside it.
        "text\n\n```\n# not a heading\n| a | b |\n|---|---|\n\n- item",
        // A list item that turns into a table separator as it grows.
        "a | b\n- --|\nrest",
        // Tables that end by a blank line, by a line without a pipe (which a pipe may still
        // join), by a fence, or not at all; cells with escaped pipes and code spans.
        "| a | b |\r\n|---|---|\r\n| 1 | `x|y` |\r\n| 2 \\| 3 |\r\n\r\nafter\n\nh | i\n-|-\n| j |\nplain\nk | l\n|-|-|\n| m\n```\ncode\n```\nx | y\n|-|-|\n|last|row",
        // Paragraph lines that grow long: blanks and a split ideographic space at their end, a
        // line after a table that takes a pipe, a line of marks that turns to text, a line under
        // one with a pipe that turns into a separator.
        "A line that grows long enough  \t\u3000 and goes on \u3000\nsecond line of it, long too  \n\n"
        "| a | b |\n|---|---|\nafter the table a long line | joins it\n\n----------------- now text\n"
        "x | y\n:|:|:|:|:|:|:|:|:|-|\n\n  # indented heading mark, long\n1234. a number too long",
        // Lone carriage returns, which end a paragraph's lines and the paragraph, before a fence.
        "a paragraph\n\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r```sh\ncode\n```\ntext that goes on long\rand on",
        // Lists that hold fences and tables and take lazy lines, a quote that takes one, a code
        // block indented under its fence, and a fence closed by a longer one.
        "1. Run this:\n   ```sh\n   make all\n    make check\n   ```\n   then look.\n2. And\nlazily on\n\n- x\n\n  | a | b |\n"
        "  |---|---|\n  | 1 | 2 |\n> quoted\nlazy line\n\n  ~~~~ py\n   indented\n  ~~~~~\nafter",
        // A paragraph that starts with a link definition whose title ends on a later line, and
        // a byte-order mark at the start of a later line.
        "[a]: /url 'a title that\ngoes on' and more words\n\n\xEF\xBB\xBF# not a heading\nwords after it",
    },
        [&] { stream = MarkdownStream(); },
        [&](const std::string& prefix) {
            const auto before = stream.blocks();
            const std::size_t from = stream.setText(prefix);
            ASSERT_EQ(stream.blocks(), MarkdownBlock::parse(prefix)) << "at " << prefix.size();
            for (std::size_t index = 0; index < from; ++index)
                ASSERT_EQ(stream.blocks()[index], before.at(index)) << "a block said to be unchanged changed";
        });
}

TEST(MarkdownStream, AnyOtherTextIsParsedWhole)
{
    MarkdownStream stream;
    stream.setText("```\nlong code");
    EXPECT_FALSE(stream.appended());
    EXPECT_EQ(stream.setText("```\nlong code\nmore"), 0U);
    EXPECT_TRUE(stream.appended());
    EXPECT_EQ(stream.setText("other"), 0U);
    EXPECT_FALSE(stream.appended());
    EXPECT_EQ(stream.blocks(), MarkdownBlock::parse("other"));
    EXPECT_EQ(stream.setText(""), 0U);
    EXPECT_TRUE(stream.blocks().empty());
}
