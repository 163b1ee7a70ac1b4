/*
 * Compares the inline spans that MarkdownInline::spans reads with those the cmark-gfm program
 * reads, then pins the texts that the program would split into blocks. programSpans runs the
 * program through a Python fixture and parses its JSON, and asJSON puts our own spans in the same
 * shape, so one equality check covers a whole case. Where the program sees more than one paragraph
 * there is nothing to compare with, and the expected spans are written out by hand.
 */
#include "Ambrel/UIModels/Kit/MarkdownInline.hpp"
#include "TestSupport.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

using namespace Ambrel::UI;

namespace Ambrel::UI {
void PrintTo(const InlineSpan& span, std::ostream* out)
{
    *out << "'" << span.text << "'" << (span.emphasis ? " em" : "") << (span.strong ? " strong" : "")
         << (span.strikethrough ? " struck" : "") << (span.code ? " code" : "") << (span.link ? " -> " + *span.link : "");
}
} // namespace Ambrel::UI

namespace {

// The spans that the cmark-gfm program reads in a text, through a fixture that reads its XML;
// null when the program reads more than one paragraph.
nlohmann::json programSpans(const std::string& markdown)
{
    TestSupport::TemporaryFolder folder;
    auto input = folder.path() / "input.md";
    TestSupport::writeFile(input, markdown);
    std::string command = "/usr/bin/python3 " + TestSupport::fixturePath("markdown/cmark_spans.py").string() + " "
        + input.string();
    // With pclose as the deleter, the stream is closed and the child process waited for on every
    // way out, also when the parse below throws.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    EXPECT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer{};
    // EXPECT_NE does not leave the function, so the loop tests the pipe itself before reading.
    // fgets hands over at most 4095 characters at a time; a longer line arrives in pieces that are
    // joined here.
    while (pipe && std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get()))
        output += buffer.data();
    // Empty output is not valid JSON and throws, so a fixture that prints nothing cannot pass for
    // the null that means "more than one paragraph".
    return nlohmann::json::parse(output);
}

nlohmann::json asJSON(const std::vector<InlineSpan>& spans)
{
    auto list = nlohmann::json::array();
    // Each span becomes an array of six values whose order has to match what the fixture prints:
    // text, emphasis, strong, strikethrough, code, link. A span without a link gets null in the
    // last place, not an empty string.
    for (const auto& span : spans)
        list.push_back({span.text, span.emphasis, span.strong, span.strikethrough, span.code,
            span.link ? nlohmann::json(*span.link) : nlohmann::json()});
    return list;
}

InlineSpan plain(std::string text)
{
    InlineSpan span;
    span.text = std::move(text);
    return span;
}

} // namespace

TEST(MarkdownInline, OneParagraphReadsAsTheCmarkProgramReadsIt)
{
    for (const char* markdown : {
             "plain words",
             "*em* and _em_ and **strong** and __strong__ and ***both***",
             "use `a code span` here",
             "a code span holding a pipe: `x | y` and ``two ` ticks``",
             "~~struck~~ and ~one~",
             "[t](https://a.test) and [titled](https://b.test \"T\")",
             "<https://a.test> and <me@a.test> and www.a.test and https://c.test/x",
             "\\*not em\\* \\`not code\\` \\[not a link\\](x) \\\\",
             "**strong with [a link](https://a.test) and `code`** then *em ~~struck~~*",
             "line one  \nline two\\\nline three\nline four",
             "raw <b>html</b> &amp; &copy; entities",
             "an image ![alt *text*](https://img.test/a.png) stays text",
             "[file](file:///etc/passwd) and [pair](ambrel://pair?x)",
             "snake_case_word and 2*3*4",
         }) {
        SCOPED_TRACE(markdown);
        auto expected = programSpans(markdown);
        // A null here would only show up as a confusing mismatch in the comparison below. The
        // assertion ends the whole test, so the cases after a bad one do not run.
        ASSERT_FALSE(expected.is_null()) << "the case must be one paragraph for the program too";
        EXPECT_EQ(asJSON(MarkdownInline::spans(markdown)), expected);
    }
}

TEST(MarkdownInline, EveryLineStaysTextOfTheOneParagraph)
{
    // Proves that this text is one where the two readings part: the program finds a second block,
    // while spans keeps the line feed, the indent and the number as plain text.
    EXPECT_TRUE(programSpans("a\n  1. c").is_null()) << "the program makes a list here";
    EXPECT_EQ(MarkdownInline::spans("a\n  1. c"), std::vector{plain("a\n  1. c")});

    struct Case {
        const char* markdown;
        std::vector<InlineSpan> spans;
    };
    // Block marks stay in the text as written, but an empty line comes out as a single space:
    // "a\n\nb" gives "a\n \nb". A line feed between two styled pieces is a plain span of its own,
    // as between the code and the emphasis in the case with `x` and *y*.
    const Case cases[] = {
        {"a\n  \u2022 b\n  1. c", {plain("a\n  \u2022 b\n  1. c")}},
        {"    indented code?", {plain("    indented code?")}},
        {"a\n# b", {plain("a\n# b")}},
        {"a\n> b", {plain("a\n> b")}},
        {"a\n---", {plain("a\n---")}},
        {"a\n===", {plain("a\n===")}},
        {"a\n- b\n* c\n+ d", {plain("a\n- b\n* c\n+ d")}},
        {"a\n1. b\n2) c", {plain("a\n1. b\n2) c")}},
        {"a\n```\nb", {plain("a\n```\nb")}},
        {"a\n~~~\nb", {plain("a\n~~~\nb")}},
        {"a\n<div>\nb", {plain("a\n<div>\nb")}},
        {"[x]: /u\nb", {plain("[x]: /u\nb")}},
        {"a\n\nb", {plain("a\n \nb")}},
        {"a\n* * *", {plain("a\n* * *")}},
        // A carriage return ends a line for cmark, alone or before a line feed.
        {"a\r- b\r\n# c\r\r> d", {plain("a\n- b\n# c\n \n> d")}},
        {"`x`\n*y*", {InlineSpan{"x", false, false, false, true, {}}, plain("\n"), InlineSpan{"y", true, false, false, false, {}}}},
        {"<https://a.test>\n<b>", {InlineSpan{"https://a.test", false, false, false, false, "https://a.test"}, plain("\n<b>")}},
    };
    for (const auto& [markdown, spans] : cases) {
        SCOPED_TRACE(markdown);
        EXPECT_EQ(MarkdownInline::spans(markdown), spans);
    }
}

TEST(MarkdownInline, OnlyWebAndMailLinksAreClickable)
{
    for (const char* target : {"http://a.test", "https://a.test/x?y", "HTTPS://A.TEST", "mailto:me@a.test"})
        EXPECT_TRUE(MarkdownInline::isClickableLink(target)) << target;
    // "https" without a colon and "httpsx:" are both refused, so comparing only the first letters
    // of the scheme would not do. Case does not matter, as the accepted HTTPS target above shows.
    for (const char* target : {"file:///etc/passwd", "ambrel://pair?x", "javascript:alert(1)", "ftp://a.test",
             "https", "/relative", "", "data:text/html,x", "httpsx://a.test"})
        EXPECT_FALSE(MarkdownInline::isClickableLink(target)) << target;
}

TEST(MarkdownInline, IllFormedBytesBecomeReplacementCharacters)
{
    // The literal is split because "\xffb" would be read as one longer hex escape. The byte 0xFF
    // never occurs in UTF-8, and one such byte gives exactly one U+FFFD while its neighbours stay.
    EXPECT_EQ(MarkdownInline::spans("a\xff" "b"), std::vector{plain("a\uFFFD" "b")});
}
