#include "Ambrel/UIModels/Kit/InlineStream.hpp"
#include "StreamedPrefixes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Ambrel::UI::InlineSpan;
using Ambrel::UI::InlineStream;

namespace {

// Spans one after the other, neighbours of one style joined, as a whole reading gives them.
std::vector<InlineSpan> joined(std::vector<InlineSpan> spans, const std::vector<InlineSpan>& more)
{
    for (const auto& span : more) {
        if (!spans.empty()) {
            auto& last = spans.back();
            if (last.emphasis == span.emphasis && last.strong == span.strong && last.strikethrough == span.strikethrough
                && last.code == span.code && last.link == span.link) {
                last.text += span.text;
                continue;
            }
        }
        spans.push_back(span);
    }
    return spans;
}

} // namespace

// Whatever the cut, the settled spans and those of the rest are the spans of the whole text.
TEST(InlineStream, EveryPrefixGivesTheSpansOfAWholeReading)
{
    InlineStream stream;
    std::vector<InlineSpan> settled;
    UITest::streamEachText({
        "Sentence 1 says *why* the change to `module` matters. Sentence 2 says *why* the change to `module` matters. ",
        // Emphasis, strikethrough and a code span that close many words later, or never.
        "a *b c d e f g h* m and **bold *nested* words** and ***triple*** then ~~struck over words~~ b ~one~ c",
        "x `code with spaces and more` y and `unclosed code that never closes at all",
        // Links, autolinks and mail addresses, which end only at a blank.
        "see [the docs for this thing](https://example.com/a) and www.example.com/path here, mail someone@example.com "
        "soon or <https://x.y/z> now and [a shortcut] and ![alt text](p.png) end",
        // Underscores inside words, emphasis by underscores, entities and escapes.
        "snake_case words and _real emphasis over words_ end entity &copy; and &amp; and \\* escaped star and more",
        // An embedding closed only words later, lines, indents and marks at a line's start.
        "right \u202Bembedded text words\u202C after words\nline two with words\n  indented line\n- not a list\n# nor this",
        // An unmatched mark early: nothing after it can settle, and the spans stay right.
        "2 * 3 = 6 and then *emph later* and more words",
        // A tab among the blanks before a word, and ill-formed bytes that cmark reads by sequence.
        "| a \t b | and \tc then words",
        // A blank that starts a line: the part before it read alone loses its line break.
        "words end a line\n then a blank starts the next",
        "#3\xf1 | b |\n|-|:-:|\n| c \xc2 | d",
        // Lone carriage returns end lines too: marks after them open no block.
        "# - \r- p words | b #\n||:---|:\n 02 $| root echo\n* more words\r* and more",
    },
        [&] {
            stream = InlineStream();
            settled.clear();
        },
        [&](const std::string& prefix) {
            const auto& rest = stream.extend(prefix);
            ASSERT_EQ(joined(settled, rest), Ambrel::UI::MarkdownInline::spans(prefix)) << "at " << prefix.size();
            settled = joined(settled, stream.settle());
        });
}

// A long paragraph settles as it streams, so each chunk reads only its last words again.
TEST(InlineStream, ALongParagraphSettlesAsItGrows)
{
    std::string text;
    for (int sentence = 0; sentence < 200; ++sentence)
        text += "Sentence " + std::to_string(sentence) + " says *why* the change to `module` matters. ";
    InlineStream stream;
    std::size_t longestRest = 0;
    for (std::size_t end = 30; end < text.size(); end += 30) {
        stream.extend(std::string_view(text).substr(0, end));
        stream.settle();
        longestRest = std::max(longestRest, end - stream.settledBytes());
    }
    EXPECT_LT(longestRest, 100U);

    // A text that does not extend the last one is read whole.
    EXPECT_EQ(stream.extend("*other*"), Ambrel::UI::MarkdownInline::spans("*other*"));
    EXPECT_EQ(stream.settledBytes(), 0U);
}
