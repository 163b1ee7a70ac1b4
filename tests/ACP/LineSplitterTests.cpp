/*
 * Checks that LineSplitter joins chunks into lines, drops blank ones and enforces a length limit,
 * holding an unfinished line between appends.
 */
#include "ACP/LineSplitter.hpp"

#include <gtest/gtest.h>

namespace LineSplitterTests {

using namespace ACP;

namespace {
using Lines = std::vector<std::string>;
}

TEST(LineSplitter, DeliversNonBlankLinesUnchanged)
{
    LineSplitter splitter;
    // Only the line feed ends a line; the carriage return stays in the text, and the last two
    // bytes wait.
    EXPECT_EQ(splitter.append("{}\r\n\r\n  \n{}"), Lines{"{}\r"});
    EXPECT_EQ(splitter.pendingBytes(), 2u);
    EXPECT_EQ(splitter.append("\n"), Lines{"{}"});

    // Spaces and carriage returns alone make a line blank; a lone tab is delivered.
    EXPECT_EQ(splitter.append("\t\n \r \n a\rb \n"), (Lines{"\t", " a\rb "}));
    EXPECT_TRUE(splitter.append("no line feed\r").empty());
    EXPECT_EQ(splitter.append(" yet\n"), Lines{"no line feed\r yet"});
}

TEST(LineSplitter, RefusesLinesPastTheLimit)
{
    LineSplitter atLimit(8);
    EXPECT_EQ(atLimit.append("12345678\n"), Lines{"12345678"});
    EXPECT_TRUE(atLimit.append("1234").empty());
    EXPECT_EQ(atLimit.append("5678\n"), Lines{"12345678"});

    LineSplitter whole(8);
    EXPECT_THROW(whole.append("123456789\n"), LineTooLongError);

    // 5 + 4 bytes exceed 8, so the append fails before any line feed arrives.
    LineSplitter growing(8);
    EXPECT_TRUE(growing.append("12345").empty());
    EXPECT_THROW(growing.append("6789"), LineTooLongError);
}

} // namespace LineSplitterTests
