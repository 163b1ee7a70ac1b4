/*
 * Feeds Markdown to a MarkdownView and checks the widgets it builds, which are found by object
 * names such as replyText, codeText and tableText. Most checks read the QTextDocument inside those
 * widgets; others compare sizes, pictures, the clipboard or the links a RecordingBrowser was asked
 * to open. The streaming tests give one view growing prefixes of a text and a second view the
 * whole text, then require the two to agree. The last test drives a DocumentView alone and counts
 * the layout requests that measuring it causes.
 */
#include "Ambrel/UI/Kit/DocumentView.hpp"
#include "Ambrel/UI/Kit/MarkdownView.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Platform/BrowserOpener.hpp"
#include "WidgetTestSupport.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QTextBlock>
#include <QTextTable>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Ambrel::UI;

namespace {

// Keeps the addresses in the order they were opened and starts no real browser. Each test declares
// it before its views, so it outlives them.
class RecordingBrowser : public Platform::BrowserOpener {
public:
    void open(const std::string& url) override { opened.push_back(url); }
    std::vector<std::string> opened;
};

// One style for the views of these tests, so that a streamed view and a whole one can be compared
// by size and by pixel.
const MarkdownView::Style replyStyle{15, 12.5, 5, Palette::surface, Palette::border, Palette::secondary};

struct Anchor {
    QString text;
    QString href;
    QString toolTip;
    // Compares the three strings member by member, which lets EXPECT_EQ check a whole list of
    // links at once.
    bool operator==(const Anchor&) const = default;
};

// Walks the blocks in document order and, inside each, the fragments. A fragment is a run of one
// character format, so a link whose label mixes styles would give several entries with the same
// href.
std::vector<Anchor> anchorsOf(QTextDocument& document)
{
    std::vector<Anchor> anchors;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            auto format = it.fragment().charFormat();
            if (format.isAnchor())
                anchors.push_back({it.fragment().text(), format.anchorHref(), format.toolTip()});
        }
    return anchors;
}

// Each run of the text with its font, cells included.
std::vector<std::pair<QString, QString>> runsOf(QTextDocument& document)
{
    // QFont::key() turns the font's attributes into a string, so two runs match when text and font
    // match. Colours and link targets take no part in the comparison.
    std::vector<std::pair<QString, QString>> runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            runs.emplace_back(it.fragment().text(), it.fragment().charFormat().font().key());
    return runs;
}

// Clicks the middle of the character at a position of the view's text.
void clickCharacter(DocumentView& view, int position)
{
    // The caret's rectangle at a position is the left edge of that character, and at the next
    // position its right edge, so halfway between them is inside the character. This holds for
    // left-to-right text with both positions on one line. The rectangles are in viewport
    // coordinates, hence the click on viewport().
    QTextCursor cursor(view.document());
    cursor.setPosition(position);
    QRect before = view.cursorRect(cursor);
    cursor.setPosition(position + 1);
    QRect after = view.cursorRect(cursor);
    QPoint middle((before.x() + after.x()) / 2, before.center().y());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, middle);
}

// Puts the shared theme back to Light in its destructor, so that a test left early by a failed
// ASSERT does not pass a dark theme on to the next one. It sets Light whatever the choice was
// before.
struct LightAfterMarkdown {
    ~LightAfterMarkdown() { Theme::get().setChoice(AppearanceChoice::Light); }
};

} // namespace

TEST(MarkdownView, OnlyWebAndMailLinksAreClickable)
{
    RecordingBrowser browser;
    MarkdownView view(replyStyle, browser);
    // Three schemes, of which just https may become a link. The other two keep their label as
    // plain text, so the reader still sees all three words.
    view.setText("[a](https://a.test) [b](file:///etc/passwd) [c](ambrel://pair?x)");
    view.resize(500, 100);
    view.show();
    auto* text = UITest::child<DocumentView>(view, "replyText");
    ASSERT_NE(text, nullptr);
    const std::vector<Anchor> onlyA{{"a", "https://a.test", "https://a.test"}};
    EXPECT_EQ(anchorsOf(*text->document()), onlyA);
    EXPECT_EQ(text->toPlainText(), "a b c");

    // In "a b c" the labels are at 0, 2 and 4. The dead ones are clicked first, while the list
    // must stay empty; the click on 0 then shows that such clicks do reach the view.
    clickCharacter(*text, 2);
    clickCharacter(*text, 4);
    EXPECT_TRUE(browser.opened.empty());
    clickCharacter(*text, 0);
    EXPECT_EQ(browser.opened, std::vector<std::string>{"https://a.test"});
}

TEST(MarkdownView, OutsideHTMLShowsAsTextAndLinkTargetsAsTyped)
{
    RecordingBrowser browser;
    MarkdownView view(replyStyle, browser);
    // The target holds tags of its own, which would vanish from a tooltip that Qt reads as rich
    // text unless they were escaped.
    const std::string target = "https://evil.example/<h2>https://docs.python.org/3/</h2>";
    view.setText("<h1>Title</h1>\n\nSee <img src=\"/home/u/.ssh/id.png\"> and [docs](" + target
        + ")\n\nrtl \u202Eabc\nnext line\n\n```\ncode \u202Ex\nmore \x1b[2J\n```");
    view.resize(600, 300);
    view.show();
    auto* text = UITest::child<DocumentView>(view, "replyText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText().toStdString(),
        "<h1>Title</h1>\nSee <img src=\"/home/u/.ssh/id.png\"> and docs\nrtl \\u202Eabc\nnext line");
    const auto anchors = anchorsOf(*text->document());
    // One link only: neither the h1 tags nor the img tag made an anchor.
    ASSERT_EQ(anchors.size(), 1u);
    // The tooltip, the one place where the reader sees the real target, shows it as typed.
    QTextDocument tip;
    // Qt picks rich or plain display of a tooltip by this same test. It must hold here, or
    // setHtml() below would not read the tooltip the way the reader sees it.
    ASSERT_TRUE(Qt::mightBeRichText(anchors[0].toolTip));
    tip.setHtml(anchors[0].toolTip);
    EXPECT_EQ(tip.toPlainText().toStdString(), target);
    auto* code = UITest::child<DocumentView>(view, "codeText");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->toPlainText().toStdString(), "code \\u202Ex\nmore \\u001B[2J");
    UITest::saveArtifact(UITest::grab(view), "markdown-outside-html");
}

TEST(MarkdownView, TextBlocksShareOneSelectableTextAndBoxesStandApart)

{
    RecordingBrowser browser;
    MarkdownView view(replyStyle, browser);
    // The list starts at 3 and goes on with 9 and 10. The first number alone counts, so the items
    // show as 3, 4 and 5.
    view.setText("# One\n\nfirst *para*\nsecond line\n\n3. x\n9. y\n10. z\n\n> quote\n\n---\n\n```\ncode\n```\n\nafter");
    view.resize(500, 600);
    view.show();
    auto texts = view.findChildren<DocumentView*>("replyText");
    ASSERT_EQ(texts.size(), 2) << "the code box splits the text in two";
    auto* first = texts[0];
    EXPECT_EQ(first->toPlainText().toStdString(), "One\nfirst para\nsecond line\n3.\tx\n4.\ty\n5.\tz\nquote\n");
    // Seven blocks for eight lines: heading, paragraph, three items, quote and the rule. The
    // paragraph's line break stays inside its block, and the rule is an empty last block, which
    // explains the line feed that ends the text above.
    EXPECT_EQ(first->document()->blockCount(), 7);
    // One selection has to run across paragraph and quote, which works only while they share a
    // document.
    first->selectAll();
    EXPECT_TRUE(first->textCursor().selectedText().contains("para"));
    EXPECT_TRUE(first->textCursor().selectedText().contains("quote"));
    EXPECT_EQ(texts[1]->toPlainText(), "after");
    EXPECT_NE(view.findChild<QWidget*>("codeBlock"), nullptr);

    // A fence inside a list item stands between the list's parts, which go on numbering.
    view.setText("Steps:\n\n1. Build:\n   ```sh\n   make all\n   ```\n2. Check\n   - unit tests\n   - the *fuzzer*\n\n"
                 "| file | lines |\n|---|---|\n| `a\\|b.cpp` | 12 |\n| c.cpp | 7 |");
    // Looked up again, because setText() may have deleted the widgets found before. The table's
    // text is named tableText and so is not among these.
    texts = view.findChildren<DocumentView*>("replyText");
    ASSERT_EQ(texts.size(), 2);
    // The item after the fence is numbered 2, although it begins a new document that knows nothing
    // of item 1. Nested items are indented by two spaces.
    EXPECT_EQ(texts[1]->toPlainText().toStdString(), "2.\tCheck\n  \u2022 unit tests\n  \u2022 the fuzzer");
    EXPECT_NE(view.findChild<QWidget*>("tableGrid"), nullptr);
    QCoreApplication::processEvents();
    // No layout manages the view here, so the test gives it the height it asks for at that width;
    // otherwise the picture could cut off the lower blocks.
    view.resize(500, view.heightForWidth(500));
    QCoreApplication::processEvents();
    UITest::saveArtifact(UITest::grab(view), "markdown-blocks");

    // A heading with the font size in pixels and the space above it that its level should get.
    struct Case {
        const char* markdown;
        qreal pixels;
        qreal topMargin;
    };
    // Sizes fall by two pixels a level, 21, 19, 17, and stop at 15 from level four on. Only the
    // first two levels get a margin above.
    for (auto [markdown, pixels, topMargin] : {Case{"# h", 21, 4}, Case{"## h", 19, 4}, Case{"### h", 17, 0},
             Case{"#### h", 15, 0}, Case{"###### h", 15, 0}}) {
        view.setText(markdown);
        auto* heading = UITest::child<DocumentView>(view, "replyText");
        QTextBlock block = heading->document()->begin();
        // QFontInfo tells the size of the font that was really matched, which can differ a little
        // from the one requested, hence the tolerance of 0.6.
        EXPECT_NEAR(QFontInfo(block.begin().fragment().charFormat().font()).pixelSize(), pixels, 0.6) << markdown;
        EXPECT_EQ(block.blockFormat().topMargin(), topMargin) << markdown;
        EXPECT_EQ(block.begin().fragment().charFormat().fontWeight(), QFont::DemiBold) << markdown;
    }

    view.setText("");
    EXPECT_TRUE(view.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty()) << "no blocks, nothing drawn";
}

TEST(MarkdownView, AGrowingReplyRebuildsOnlyWhatChanged)
{
    RecordingBrowser browser;
    MarkdownView view(replyStyle, browser);
    view.setText("intro\n\n```\na\n```\n\nfirst");
    // A QPointer becomes null when its widget is deleted, so it can tell a kept box from one
    // rebuilt, even at the same address.
    QPointer<QWidget> code = view.findChild<QWidget*>("codeBlock");
    auto* intro = view.findChildren<DocumentView*>("replyText").value(0);
    // The text before the fence and the fence itself are unchanged, so their widgets must be the
    // same objects. Only the last text has grown, by two words and a list.
    view.setText("intro\n\n```\na\n```\n\nfirst words\n\n- item");
    EXPECT_EQ(view.findChild<QWidget*>("codeBlock"), code);
    auto texts = view.findChildren<DocumentView*>("replyText");
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], intro);
    EXPECT_EQ(texts[1]->toPlainText().toStdString(), "first words\n\u2022\titem");

    view.setText("intro\n\n```\nab\n```");
    // No events ran since setText(), so the old box has to be gone when that call returns, not at
    // some later turn of the event loop.
    EXPECT_TRUE(code.isNull()) << "a changed code block is built again";
    // The text after the fence is no longer in the reply, and its widget goes with it.
    EXPECT_EQ(view.findChildren<DocumentView*>("replyText").size(), 1);
}

// A streamed reply's code block and table take what came in place, and end as the whole text
// shown at once would.
TEST(MarkdownView, AStreamedCodeBlockAndTableGrowInPlace)
{
    RecordingBrowser browser;
    const std::string reply = "```cpp\nint a;\nint b;\n```\n\n| k | v |\n|---|---|\n| a | `1` |\n| b | 2 |\n\ndone";
    MarkdownView streamed(replyStyle, browser);
    QPointer<QWidget> code;
    QPointer<QWidget> grid;
    // One byte at a time puts a cut at every place: inside the opening fence, the language, the
    // delimiter row and each cell.
    for (std::size_t end = 1; end <= reply.size(); ++end) {
        streamed.setText(std::string_view(reply).substr(0, end));
        if (!code)
            code = streamed.findChild<QWidget*>("codeBlock");
        if (!grid)
            grid = streamed.findChild<QWidget*>("tableGrid");
        // Here the prefix is the 14 bytes "```cpp\nint a;\n". Its closing line feed must not show
        // as an empty second line.
        if (end == reply.find("int b")) {
            // Nothing after the last line feed is a line of the code yet.
            EXPECT_EQ(UITest::child<DocumentView>(*code, "codeText")->toPlainText(), "int a;");
        }
    }
    ASSERT_TRUE(code && grid) << "neither was built again";
    MarkdownView whole(replyStyle, browser);
    whole.setText(reply);
    // The parsed blocks have to agree as well as the widgets, so no trace of the partial parses
    // may stay behind.
    EXPECT_EQ(streamed.blocks(), whole.blocks());
    EXPECT_EQ(UITest::child<DocumentView>(*code, "codeText")->toPlainText(), "int a;\nint b;");
    EXPECT_EQ(UITest::child<DocumentView>(*code, "codeText")->document()->blockCount(), 2) << "a block per line";
    EXPECT_EQ(runsOf(*UITest::child<DocumentView>(*grid, "tableText")->document()),
        runsOf(*UITest::child<DocumentView>(whole, "tableText")->document()))
        << "a row cut short takes its cells' final text and styles";
    EXPECT_EQ(grid->size(), whole.findChild<QWidget*>("tableGrid")->size());
}

// A table that streams to the reply's end keeps its last rows open, as large as the whole table
// (its glyphs may sit a fraction of a pixel apart), and they join the table's text once it
// stops growing.
TEST(MarkdownView, AStreamedTableShowsItsOpenRowsAsTheWholeTableAndJoinsThemAfterAPause)
{
    RecordingBrowser browser;
    std::string reply = "| name | note |\n|---|---|\n";
    for (int row = 0; row < 12; ++row)
        reply += "| item " + std::to_string(row) + " | a `short` **note** that wraps in its cell on row " + std::to_string(row) + " |\n";
    MarkdownView streamed(replyStyle, browser);
    // Steps of three bytes, cut to the reply's length. The last pass has an end from size to size
    // + 2, so the complete reply is shown once whatever its length.
    for (std::size_t end = 3; end < reply.size() + 3; end += 3)
        streamed.setText(std::string_view(reply).substr(0, std::min(end, reply.size())));
    MarkdownView whole(replyStyle, browser);
    whole.setText(reply);
    auto* grid = streamed.findChild<QWidget*>("tableGrid");
    auto* wholeGrid = whole.findChild<QWidget*>("tableGrid");
    ASSERT_TRUE(grid && wholeGrid);
    auto* text = UITest::child<DocumentView>(*grid, "tableText");
    // Each row is a table of its own and thus one child frame of the root. The header and 12 body
    // rows make 13 when none is open.
    const auto rowsInText = [](DocumentView& view) { return view.document()->rootFrame()->childFrames().size(); };
    EXPECT_GT(rowsInText(*text), 1) << "rows joined the text a batch at a time";
    EXPECT_LT(rowsInText(*text), 13) << "the last rows are open";
    // Compared while rows are still open, so the grid must already count their height and not jump
    // when they join.
    EXPECT_EQ(grid->size(), wholeGrid->size());
    UITest::saveArtifact(UITest::grab(*grid), "markdown-streamed-table");

    // qWaitFor() runs the event loop, which the joining after a pause needs, and returns as soon
    // as the count is 13. The minute is only a limit for slow machines.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowsInText(*text) == 13; }, 60'000));
    EXPECT_EQ(runsOf(*text->document()), runsOf(*UITest::child<DocumentView>(whole, "tableText")->document()));
    EXPECT_EQ(grid->size(), wholeGrid->size());
    // isHidden() reads the cell's own state. isVisible() would be false under any parent that is
    // not shown, and so would prove nothing.
    for (auto* cell : grid->findChildren<DocumentView*>("openCell"))
        EXPECT_TRUE(cell->isHidden());
}

// The runs of a text in order with their fonts, those of one font joined across blocks.
std::vector<std::pair<QString, QString>> joinedRuns(QTextDocument& document)
{
    std::vector<std::pair<QString, QString>> runs;
    // Every cut between pieces ends a run, even where the font goes on. Runs "one " and "two" of
    // one font become "one two"; a run in another font starts a new entry. Nothing is put in at a
    // block's end, so a space lost or doubled at a cut shows up as a difference.
    for (auto& run : runsOf(document)) {
        if (!runs.empty() && runs.back().second == run.second)
            runs.back().first += run.first;
        else
            runs.push_back(std::move(run));
    }
    return runs;
}

// A long paragraph that streams is cut into pieces of settled lines, which look, read and copy
// as the paragraph shown at once, and are joined again at another width or once it is done.
TEST(MarkdownView, AStreamedParagraphGrowsInPlaceAndShowsAsTheWholeText)
{
    RecordingBrowser browser;
    std::string paragraph;
    // Plain, italic, code and link text in each sentence, so that line ends and cuts fall among
    // several formats.
    for (int sentence = 0; sentence < 40; ++sentence)
        paragraph += "Sentence " + std::to_string(sentence) + " says *why* the `module` [matters](https://example.com). ";
    // Stands in for a layout: without a width there are no line ends, and so no settled lines to
    // cut off.
    const auto layOut = [](MarkdownView& view, int width) { view.resize(width, view.heightForWidth(width)); };
    MarkdownView streamed(replyStyle, browser);
    // The end of the loop is tested after the body, so the last pass shows the whole paragraph
    // even when fewer than seven bytes are left.
    for (std::size_t end = 7;; end += 7) {
        streamed.setText(std::string_view(paragraph).substr(0, std::min(end, paragraph.size())));
        layOut(streamed, 300);
        if (end >= paragraph.size())
            break;
    }
    auto* text = UITest::child<DocumentView>(streamed, "replyText");
    EXPECT_GT(text->document()->blockCount(), 10) << "settled lines were cut off";
    MarkdownView whole(replyStyle, browser);
    whole.setText(paragraph);
    layOut(whole, 300);
    auto* wholeText = UITest::child<DocumentView>(whole, "replyText");
    EXPECT_EQ(text->height(), wholeText->height()) << "the pieces break their lines where the paragraph does";
    // Equal height is not enough: a wrong line break or a gap between two pieces would show in the
    // pixels.
    EXPECT_EQ(UITest::grab(*text), UITest::grab(*wholeText));
    UITest::saveArtifact(UITest::grab(streamed), "markdown-streamed-paragraph");
    EXPECT_EQ(joinedRuns(*text->document()), joinedRuns(*wholeText->document()));
    // Each piece is a block, and a plain copy would put a line feed between blocks. The text
    // copied must have none of them.
    text->selectAll();
    text->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), wholeText->toPlainText()) << "the pieces copy as one paragraph";

    // The pieces end where lines of 300 pixels end. At 450 those places would be in mid-line, so
    // the paragraph has to be whole again to wrap.
    layOut(streamed, 450);
    layOut(whole, 450);
    EXPECT_EQ(text->document()->blockCount(), 1) << "joined at another width";
    EXPECT_EQ(text->height(), wholeText->height());

    streamed.setText(paragraph + "\n\nnext");
    // Two blocks are the joined paragraph and "next". The text is not looked up again, so the same
    // widget must still be in use.
    EXPECT_EQ(text->document()->blockCount(), 2) << "joined once a block follows";

    // A paragraph that stops growing is joined after a pause.
    MarkdownView paused(replyStyle, browser);
    // Steps of 50 may leave the last few bytes out. That does no harm, since this part needs only
    // a long paragraph that stops growing.
    for (std::size_t end = 50; end <= paragraph.size(); end += 50) {
        paused.setText(std::string_view(paragraph).substr(0, end));
        layOut(paused, 300);
    }
    auto* pausedText = UITest::child<DocumentView>(paused, "replyText");
    EXPECT_GT(pausedText->document()->blockCount(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pausedText->document()->blockCount() == 1; }, 60'000));
}

// A piece that starts with a right-to-left word still runs left to right, as its line does in
// the paragraph shown at once.
TEST(MarkdownView, AStreamedParagraphKeepsItsDirectionOnEveryLine)
{
    RecordingBrowser browser;
    std::string paragraph;
    // Squares leave 2 modulo 7 for words 3, 4, 10, 11 and so on, which gives Hebrew words in pairs
    // at uneven places along the lines. Word 0 is "words", so the paragraph as a whole runs left
    // to right.
    for (int word = 0; word < 90; ++word)
        paragraph += word * word % 7 == 2 ? "\u05E9\u05DC\u05D5\u05DD " : word % 2 == 0 ? "words " : "go ";
    const auto layOut = [](MarkdownView& view) { view.resize(300, view.heightForWidth(300)); };
    MarkdownView streamed(replyStyle, browser);
    // The Hebrew letters take two bytes each in UTF-8, so some prefixes end within a letter. The
    // first Hebrew word starts at byte 15, and the cut at 20 halves its third letter; the next
    // prefix has to repair that.
    for (std::size_t end = 5;; end += 5) {
        streamed.setText(std::string_view(paragraph).substr(0, std::min(end, paragraph.size())));
        layOut(streamed);
        if (end >= paragraph.size())
            break;
    }
    auto* text = UITest::child<DocumentView>(streamed, "replyText");
    int rightToLeftStarts = 0;
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
        rightToLeftStarts += block.text().startsWith(QChar(0x05E9)) ? 1 : 0;
        // Left to itself, a block takes its direction from its first strong character. A piece
        // that starts with Hebrew would turn right to left, so it must carry the paragraph's
        // direction.
        EXPECT_EQ(block.textDirection(), Qt::LeftToRight) << block.text().toStdString();
    }
    // Without such a piece the loop above would pass and prove nothing.
    ASSERT_GT(rightToLeftStarts, 0) << "a piece starts with a right-to-left word";
    MarkdownView whole(replyStyle, browser);
    whole.setText(paragraph);
    layOut(whole);
    EXPECT_EQ(UITest::grab(*text), UITest::grab(*UITest::child<DocumentView>(whole, "replyText")));
    UITest::saveArtifact(UITest::grab(*text), "markdown-streamed-mixed-directions");
}

TEST(MarkdownView, CodeBoxCopiesExactlyTheCodeAndScrollsSideways)
{
    RecordingBrowser browser;
    MarkdownView view(replyStyle, browser);
    // One word of 400 letters has no place to break, so the box can only scroll.
    std::string longLine(400, 'x');
    view.setText("```sh\nprintf 'a|b'\necho done\n```\n\n```\n```\n\n```\n" + longLine + "\n```");
    view.resize(400, 600);
    view.show();
    auto boxes = view.findChildren<QWidget*>("codeBlock");
    ASSERT_EQ(boxes.size(), 3);

    auto* copy = UITest::child<QToolButton>(*boxes[0], "copyCode");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->accessibleName(), "Copy code");
    // Taken before the click, since a changed key is the sign that the button shows another icon.
    auto before = copy->icon().cacheKey();
    copy->click();
    // No fence, no language and no line feed after the last line: what is pasted is just the code.
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard), "printf 'a|b'\necho done");
    EXPECT_NE(copy->icon().cacheKey(), before) << "the check mark shows";
    EXPECT_EQ(UITest::child<QLabel>(*boxes[0], "codeLanguage")->text(), "sh");

    // A fence without a language keeps its label, with empty text.
    EXPECT_EQ(UITest::child<QLabel>(*boxes[1], "codeLanguage")->text(), "");
    auto* empty = UITest::child<DocumentView>(*boxes[1], "codeText");
    auto* oneLine = UITest::child<DocumentView>(*boxes[0], "codeText");
    EXPECT_GT(empty->height(), 0);
    // The first box holds two lines of code, so a height above 0 and below that box's leaves room
    // for about one line.
    EXPECT_LT(empty->height(), oneLine->height()) << "an empty box keeps one line";

    auto* wide = UITest::child<DocumentView>(*boxes[2], "codeText");
    // The text widget is wider than 1000 while its box stays within 400; the scroll area between
    // them takes up the difference.
    EXPECT_GT(wide->width(), 1000) << "the long line is not wrapped";
    EXPECT_LE(boxes[2]->width(), 400);
    auto* scroller = boxes[2]->findChild<QScrollArea*>();
    EXPECT_EQ(scroller->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The bar is not drawn, but its range is what sideways scrolling moves through, so it must not
    // be zero.
    EXPECT_GT(scroller->horizontalScrollBar()->maximum(), 0);
    UITest::saveArtifact(UITest::grab(view), "markdown-code-boxes");
}

TEST(MarkdownView, TableCellsKeepTheirWidthsAndTheTableScrollsSideways)
{
    RecordingBrowser browser;
    MarkdownView view(replyStyle, browser);
    std::string longCell;
    for (int word = 0; word < 60; ++word)
        longCell += "word ";
    view.setText("| a | b |\n|---|---|\n| " + longCell + " | x |");
    view.resize(400, 600);
    view.show();
    auto* text = UITest::child<DocumentView>(view, "tableText");
    ASSERT_NE(text, nullptr) << "the table is one text";
    std::vector<QTextTable*> rows;
    // The cast gives null for a frame that is not a table, which is checked before a row is used.
    for (auto* frame : text->document()->rootFrame()->childFrames())
        rows.push_back(qobject_cast<QTextTable*>(frame));
    ASSERT_EQ(rows.size(), 2U) << "a table per row";
    ASSERT_TRUE(rows[0] && rows[1]);
    ASSERT_EQ(rows[1]->columns(), 2);
    // A cell's text is as wide as its column less the padding of 12 on either side.
    for (auto* row : rows) {
        // Rows are separate tables, so their columns line up only because each row has the same
        // fixed widths: 444 and 84.
        const auto columns = row->format().columnWidthConstraints();
        EXPECT_EQ(columns.value(0).rawValue(), 420 + 24) << "a long cell wraps at 420";
        EXPECT_EQ(columns.value(1).rawValue(), 60 + 24) << "a short cell is still 60 wide";
    }
    auto* layout = text->document()->documentLayout();
    const auto cellRect = [&](int row, int column) {
        // Each table has a single row, so `row` picks the table and the cell is always taken from
        // its row 0.
        return layout->blockBoundingRect(rows[static_cast<std::size_t>(row)]->cellAt(0, column).firstCursorPosition().block());
    };
    // 60 words on one line would be far wider than 420, so the cell must wrap to more than three
    // lines.
    EXPECT_GT(cellRect(1, 0).height(), 3 * QFontMetrics(text->font()).height());
    EXPECT_EQ(cellRect(1, 0).top(), cellRect(1, 1).top()) << "a row's cells start together";
    EXPECT_GT(cellRect(1, 0).top(), cellRect(0, 0).bottom()) << "the header row stands above";
    EXPECT_LT(layout->frameBoundingRect(rows[1]).top() - layout->frameBoundingRect(rows[0]).bottom(), 2)
        << "no gap between the rows";
    auto* grid = view.findChild<QWidget*>("tableGrid");
    // The columns alone add up to 444 + 84 = 528, more than the view's 400.
    EXPECT_GT(grid->width(), view.width());
    UITest::saveArtifact(UITest::grab(view), "markdown-table");
}

// The delimiter row's colons place the text in its cells, header and body alike.
TEST(MarkdownView, TableColumnsKeepTheAlignmentTheirDelimitersSet)
{
    RecordingBrowser browser;
    MarkdownView view(replyStyle, browser);
    view.setText("| left | centre | right |\n|:--|:-:|--:|\n| 1 | 2 | 3 |");
    view.resize(600, 400);
    view.show();
    auto* text = UITest::child<DocumentView>(view, "tableText");
    const auto rows = text->document()->rootFrame()->childFrames();
    ASSERT_EQ(rows.size(), 2);
    for (auto* frame : rows) {
        auto* row = qobject_cast<QTextTable*>(frame);
        ASSERT_NE(row, nullptr);
        const auto alignment = [&](int column) {
            // The mask leaves out the vertical flags, which may be set in the same value.
            return row->cellAt(0, column).firstCursorPosition().blockFormat().alignment() & Qt::AlignHorizontal_Mask;
        };
        EXPECT_EQ(alignment(0), Qt::AlignLeft);
        EXPECT_EQ(alignment(1), Qt::AlignHCenter);
        EXPECT_EQ(alignment(2), Qt::AlignRight);
    }
    UITest::saveArtifact(UITest::grab(view), "markdown-table-alignment");
}

TEST(MarkdownView, InlineCodeAndPaletteColoursFollowTheAppearance)
{
    // Declared first and so destroyed last: the theme changes back once the view is gone.
    LightAfterMarkdown restore;
    RecordingBrowser browser;
    MarkdownView view(replyStyle, browser);
    view.setText("use `a code span` here\n\n> quoted");
    auto* text = UITest::child<DocumentView>(view, "replyText");
    QTextBlock block = text->document()->begin();
    // The first fragment is the plain "use ", so the code span is the second.
    auto fragment = (++block.begin()).fragment();
    ASSERT_EQ(fragment.text(), "a code span");
    EXPECT_EQ(fragment.charFormat().foreground().color(), QColor(219, 89, 84));
    EXPECT_NEAR(QFontInfo(fragment.charFormat().font()).pixelSize(), 13.8, 0.6);
    EXPECT_TRUE(QFontInfo(fragment.charFormat().font()).fixedPitch());

    // Reads the format from the document at each call, because a change of theme rewrites it.
    auto quoteInk = [&] { return text->document()->lastBlock().begin().fragment().charFormat().foreground().color(); };
    EXPECT_EQ(quoteInk(), QColor(107, 107, 101));
    Theme::get().setChoice(AppearanceChoice::Dark);
    // No events ran since setChoice(), so the text must be recoloured within that call.
    EXPECT_EQ(quoteInk(), QColor(170, 170, 163));
    QCoreApplication::processEvents();
    UITest::saveArtifact(UITest::grab(view), "markdown-dark");
}

namespace {

// Counts the events of one type that reach a watched object.
class EventCounter : public QObject {
public:
    EventCounter(QObject& watched, QEvent::Type type)
        : type_(type)
    {
        // A filter sees each event before the watched object does.
        watched.installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == type_;
        // False lets the event go on to its receiver, so counting changes nothing in the layout.
        return false;
    }

private:
    QEvent::Type type_;
};

} // namespace

// A layout that measures the text at two widths in turn, as a splitter and a scroll bar do while
// they settle, is told of no new size: each measurement after the first of its width lays out
// nothing, and none asks the layout to measure again.
TEST(DocumentView, MeasuringTwoWidthsInTurnAsksForNoFurtherLayout)
{
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    auto* text = new DocumentView;
    layout->addWidget(text);
    text->appendBlock(QTextBlockFormat());
    QString words;
    for (int line = 0; line < 200; ++line)
        words += QStringLiteral("Line %1 of a long reply, with enough words to wrap at a narrow width. ").arg(line);
    text->appendText(words, QTextCharFormat());
    column.resize(700, 400);
    column.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
    // Showing the column posts layout requests of its own. They are used up here, before the
    // counter starts, or they would be counted as caused by measuring.
    QApplication::processEvents();

    // The column is watched and not the text, because a child whose size hint changes makes Qt
    // post the request to the parent that has the layout.
    EventCounter requests(column, QEvent::LayoutRequest);
    const int narrow = text->heightForWidth(320);
    const int wide = text->heightForWidth(660);
    EXPECT_GT(narrow, wide);
    // Requests are posted, not sent at once, so the count is right only after the events have run.
    QApplication::processEvents();
    const int afterFirstPair = requests.count;
    for (int turn = 0; turn < 5; ++turn) {
        EXPECT_EQ(text->heightForWidth(320), narrow);
        EXPECT_EQ(text->heightForWidth(660), wide);
        QApplication::processEvents();
    }
    EXPECT_EQ(requests.count, afterFirstPair);
    EXPECT_EQ(afterFirstPair, 0) << "measuring is not new content";
}
