/*
 * Feeds tables of text to visibleLine, visibleName, visibleLines and boundedBody and compares the
 * results exactly. The first two put everything on one line, so line breaks and tabs become
 * written-out escapes; the last two leave line feeds, CRLF pairs and tabs in place. In all four,
 * control characters and bidirectional controls turn into readable codes, while markup passes
 * through as typed.
 */
#include "Ambrel/UIModels/Kit/OutsideText.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace Ambrel::UI;

namespace OutsideTextTests {

// U+2066 opens a left-to-right isolate and U+2069 closes it. Only visibleName adds the pair,
// around a name with right-to-left letters; the same characters arriving in the input are written
// out as codes, so an outside name cannot close the wrapper early.
const std::string lri = "\u2066";
const std::string pdi = "\u2069";

} // namespace OutsideTextTests

using namespace OutsideTextTests;

TEST(OutsideText, NamesShowWhatTheyHoldAndNothingTheyAskTheLayoutToDo)
{
    const struct {
        std::string text;
        std::string line;
        std::string name;
    } cases[] = {
        {"report-2.pdf", "report-2.pdf", "report-2.pdf"},
        {"Café Zoë", "Café Zoë", "Café Zoë"},
        {"设计稿 最终版.txt", "设计稿 最终版.txt", "设计稿 最终版.txt"},
        {"", "", ""},
        // Looks like HTML, is shown as typed: escaping for Qt is the widgets' business.
        {"<h2>Big</h2><img src=\"/x.png\">&amp;", "<h2>Big</h2><img src=\"/x.png\">&amp;",
            "<h2>Big</h2><img src=\"/x.png\">&amp;"},
        {"two\nlines.txt", "two\\nlines.txt", "two\\nlines.txt"},
        {"a\r\nb\tc", "a\\r\\nb\\tc", "a\\r\\nb\\tc"},
        {std::string("bell\x07 esc\x1b[2J del\x7f nul\0", 23), "bell\\u0007 esc\\u001B[2J del\\u007F nul\\u0000",
            "bell\\u0007 esc\\u001B[2J del\\u007F nul\\u0000"},

        {"nel\u0085 csi\u009B", "nel\\u0085 csi\\u009B", "nel\\u0085 csi\\u009B"},
        {"p\u2028q\u2029", "p\\u2028q\\u2029", "p\\u2028q\\u2029"},
        {"invoice\u202Efdp.exe", "invoice\\u202Efdp.exe", "invoice\\u202Efdp.exe"},
        {"\u202A\u202B\u202C\u202D", "\\u202A\\u202B\\u202C\\u202D", "\\u202A\\u202B\\u202C\\u202D"},
        {"\u2066x\u2067y\u2068z\u2069", "\\u2066x\\u2067y\\u2068z\\u2069", "\\u2066x\\u2067y\\u2068z\\u2069"},
        {"\u200Eltr \u200Frtl \u061Calm", "\\u200Eltr \\u200Frtl \\u061Calm", "\\u200Eltr \\u200Frtl \\u061Calm"},
        {"caf\xC3\xA9 \xFF\xC3", "caf\xC3\xA9 \\xFF\\xC3", "caf\xC3\xA9 \\xFF\\xC3"},
        // Joiners and tag characters build emoji and words; they stay.
        {"\U0001F469\u200D\U0001F4BB \u200Cok \U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
            "\U0001F469\u200D\U0001F4BB \u200Cok \U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
            "\U0001F469\u200D\U0001F4BB \u200Cok \U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"},
        {"C:\\new", "C:\\new", "C:\\new"},
        // A right-to-left name is laid out whole, left to right, apart from what follows it.
        {"שלום.txt", "שלום.txt", lri + "שלום.txt" + pdi},
        {"ملف\u202E.txt", "ملف\\u202E.txt", lri + "ملف\\u202E.txt" + pdi},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(visibleLine(entry.text), entry.line) << entry.text;
        EXPECT_EQ(visibleName(entry.text), entry.name) << entry.text;
    }
}

// A carriage return survives only as part of CRLF; alone it becomes \r in writing. Isolates and
// embeddings are written out even when they are properly closed.
TEST(OutsideText, LinesAndBodiesKeepTheirLineBreaks)
{
    const struct {
        std::string text;
        std::string lines;
    } cases[] = {
        {"one\ntwo\r\n\tthree", "one\ntwo\r\n\tthree"},
        {"lone\rreturn\x1b", "lone\\rreturn\\u001B"},
        // Prose follows the rule of names: its bidirectional controls show and are not applied.
        {"a\u202Eb\nc", "a\\u202Eb\nc"},
        {"\u2067x\u202Dy\nz", "\\u2067x\\u202Dy\nz"},
        {"\u202Bx\u202C\u2068y\u2069\n\u200F", "\\u202Bx\\u202C\\u2068y\\u2069\n\\u200F"},
        {"\u202Ax\u2066\u202Ey\u2069\u202Cz\n", "\\u202Ax\\u2066\\u202Ey\\u2069\\u202Cz\n"},
        {"<h1>Title</h1>", "<h1>Title</h1>"},
        // Right-to-left letters keep their natural order.
        {"שלום world", "שלום world"},
    };
    // Both functions share one expected column, so for these short texts a change to one has to be
    // made in the other.
    for (const auto& entry : cases) {
        EXPECT_EQ(visibleLines(entry.text), entry.lines) << entry.text;
        EXPECT_EQ(boundedBody(entry.text), entry.lines) << entry.text;
    }
}
