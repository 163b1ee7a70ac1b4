/*
 * Checks how a file's diff becomes coloured rows and how a panel of many files fills them only
 * where they are needed. The diffs come either from a real git run in a temporary folder or from
 * loops that build long patches, and go into a patch view directly or through the panel. Results
 * are read back from the document's blocks, the labels and the pixels of a grabbed image. The
 * theme is shared by the whole process, so a test that switches it must put it back.
 */
#include "Ambrel/UI/Chat/DiffPanel.hpp"
#include "Ambrel/UI/Chat/PatchView.hpp"
#include "Ambrel/UI/Kit/DocumentView.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "TestSupport.hpp"
#include "WidgetTestSupport.hpp"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

using namespace Ambrel::UI;
using AmbrelProtocol::FileDiff;

namespace {

// Returns what the command prints and does not report its exit status. If the pipe cannot be
// opened the result is empty, and pclose is not called on a null pointer.
std::string run(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    std::array<char, 4096> buffer{};
    // fgets stops at a line end or after 4095 characters, so a longer line comes in pieces that
    // the appending joins again.
    while (pipe && std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get()))
        output += buffer.data();
    return output;
}

// The patch of a real repository in which q.sql loses "-- x" and gains "-- y".
FileDiff gitDiffOfQuery()
{
    TestSupport::TemporaryFolder folder;
    // The identity is passed on the command line so that the commit does not depend on the git
    // settings of the machine. The quotes keep a path with blanks in one piece.
    std::string git = "git -C '" + folder.path().string() + "' -c user.name=t -c user.email=t@a.test ";
    run(git + "init -q");
    TestSupport::writeFile(folder.path() / "q.sql", "select 1;\n-- x\nselect 2;\n");
    run(git + "add q.sql && " + git + "commit -qm one");
    // Written after the commit and not staged, because a plain "git diff" prints just the
    // difference between the index and the working file.
    TestSupport::writeFile(folder.path() / "q.sql", "select 1;\n-- y\nselect 2;\n");
    FileDiff diff;
    diff.path = "q.sql";
    diff.additions = 1;
    diff.deletions = 1;
    diff.patch = run(git + "diff --no-color");
    return diff;
}

// Each row of the view is one text block, so the block number is also the row number.
std::vector<QString> rowTexts(DocumentView& rows)
{
    std::vector<QString> texts;
    for (QTextBlock block = rows.document()->begin(); block.isValid(); block = block.next())
        texts.push_back(block.text());
    return texts;
}

// The middle of a row, left of its text's end.
QPoint rowPoint(DocumentView& rows, int row)
{
    // The rectangle is in document coordinates and its y is used as the widget's own, which holds
    // only while the rows are not scrolled.
    QRectF rect = rows.document()->documentLayout()->blockBoundingRect(rows.document()->findBlockByNumber(row));
    return rows.mapTo(rows.window(), QPoint(rows.width() - 4, static_cast<int>(rect.center().y())));
}

// Works through its destructor, so the light appearance comes back even when a failed ASSERT
// leaves the test early.
struct LightAfterPatches {
    ~LightAfterPatches() { Theme::get().setChoice(AppearanceChoice::Light); }
};

} // namespace

TEST(PatchView, DrawsAGitDiffAsColouredRowsWithoutItsFileHeader)
{
    LightAfterPatches restore;
    PatchView view(gitDiffOfQuery());
    view.resize(420, 200);
    auto* rows = UITest::child<DocumentView>(view, "patchRows");
    ASSERT_NE(rows, nullptr);
    auto texts = rowTexts(*rows);
    // The six rows are the hunk line, " select 1;", the removed line, the added line, " select 2;"
    // and the empty last one. The test must stop on another size, as the texts are indexed below.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_TRUE(texts[0].startsWith("@@ "));
    EXPECT_EQ(texts[1], " select 1;");
    // The removed line "-- x" gains a "-" and then looks like the start of a file header such as
    // "--- a/q.sql". It must stay a row, so dropping lines by their first characters alone would
    // lose it.
    EXPECT_EQ(texts[2], "--- x");
    EXPECT_EQ(texts[3], "+-- y");
    EXPECT_EQ(texts[5], " ") << "the final line feed leaves an empty row";
    for (const auto& text : texts)
        for (const char* header : {"diff --git", "index ", "--- a/q.sql", "+++ b/q.sql"})
            EXPECT_FALSE(text.startsWith(header)) << text.toStdString();

    auto hunk = rows->document()->begin().begin().fragment().charFormat();
    EXPECT_EQ(hunk.foreground().color(), QColor(36, 99, 235));

    struct Probe {
        AppearanceChoice appearance;
        std::tuple<int, int, int> deletion, addition, context;
    };
    // Backgrounds in the order deletion, addition, context, read from rows 2, 3 and 1. The same
    // view goes through both appearances, so it must recolour rows it has already built.
    for (const auto& probe : {Probe{AppearanceChoice::Light, {253, 236, 236}, {233, 248, 238}, {255, 255, 255}},
             Probe{AppearanceChoice::Dark, {50, 23, 23}, {18, 41, 28}, {22, 22, 22}}}) {
        Theme::get().setChoice(probe.appearance);
        // The application's palette reaches widgets through posted events.
        QCoreApplication::processEvents();
        QImage image = UITest::grab(view);
        UITest::saveArtifact(image, probe.appearance == AppearanceChoice::Dark ? "patch-dark" : "patch-light");
        EXPECT_EQ(UITest::pixel(image, rowPoint(*rows, 2)), probe.deletion);
        EXPECT_EQ(UITest::pixel(image, rowPoint(*rows, 3)), probe.addition);
        EXPECT_EQ(UITest::pixel(image, rowPoint(*rows, 1)), probe.context);
        EXPECT_EQ(rows->document()->begin().begin().fragment().charFormat().foreground().color(),
            Theme::get().color(Palette::accent));
    }
    EXPECT_EQ(UITest::child<QLabel>(view, "patchAdditions")->text(), "+1");
    // The deletion count uses the minus sign U+2212, not the hyphen on the keyboard.
    EXPECT_EQ(UITest::child<QLabel>(view, "patchDeletions")->text(), QString::fromUtf8("\u22121"));
    EXPECT_EQ(view.findChild<QLabel*>("patchTruncated"), nullptr);
}

TEST(PatchView, ShowsAtMostFifteenHundredRowsAndTheNoticeOnlyWhenTruncated)
{
    FileDiff diff;
    diff.path = "long.txt";
    diff.additions = 2000;
    diff.patch = "@@ -0,0 +1,2000 @@";
    // Runs from 1 to 1999, which with the hunk line makes 2000 rows, 500 more than are shown.
    for (int line = 1; line < 2000; ++line)
        diff.patch += "\n+" + std::to_string(line);
    for (bool truncated : {false, true}) {
        diff.truncated = truncated;
        PatchView view(diff);
        EXPECT_EQ(UITest::child<DocumentView>(view, "patchRows")->document()->blockCount(), 1500);
        EXPECT_EQ(UITest::child<QLabel>(view, "patchAdditions")->text(), "+2000") << "counts as delivered";
        auto* notice = view.findChild<QLabel*>("patchTruncated");
        // Both passes cut the rows at 1500, so the notice must follow the diff's own flag and not
        // the cut.
        EXPECT_EQ(notice != nullptr, truncated);
        if (notice) {
            EXPECT_EQ(notice->text(), "The diff is too long and was truncated");
        }
    }
    diff.patch.clear();
    PatchView empty(diff);
    // An empty patch still gives one row with a single blank, not a document without text.
    EXPECT_EQ(rowTexts(*UITest::child<DocumentView>(empty, "patchRows")), std::vector<QString>{" "});
}

TEST(DiffPanel, CountsFilesAndSaysWhenThereAreNone)
{
    DiffPanel panel;
    panel.resize(460, 500);
    panel.show();
    EXPECT_EQ(UITest::child<QLabel>(panel, "diffCount")->text(), "0 files");
    EXPECT_TRUE(UITest::child<QWidget>(panel, "diffEmpty")->isVisible());
    EXPECT_EQ(UITest::child<QLabel>(panel, "diffEmptyTitle")->text(), "No changes");

    panel.setFiles({gitDiffOfQuery()});
    EXPECT_EQ(UITest::child<QLabel>(panel, "diffCount")->text(), "1 files");
    EXPECT_FALSE(UITest::child<QWidget>(panel, "diffEmpty")->isVisible());
    // Rows are filled some time after setFiles, so the test keeps running events until they are
    // there.
    QTRY_VERIFY(panel.patches().front()->hasRows());
    UITest::saveArtifact(UITest::grab(panel), "diff-panel");
}

TEST(DiffPanel, BuildsRowsOnlyNearWhatIsShown)
{
    std::vector<FileDiff> files;
    for (int file = 0; file < 40; ++file) {
        FileDiff diff;
        diff.path = "f" + std::to_string(file);
        diff.patch = "@@ -0,0 +1,40 @@";
        for (int line = 0; line < 40; ++line)
            diff.patch += "\n+" + std::to_string(line);
        files.push_back(diff);
    }
    DiffPanel panel;
    panel.resize(460, 500);
    panel.show();
    panel.setFiles(files);
    auto filled = [&] {
        return std::count_if(panel.patches().begin(), panel.patches().end(), [](PatchView* patch) { return patch->hasRows(); });
    };
    QTRY_VERIFY(filled() > 0);
    // Gives further filling a chance to happen before the count is taken; otherwise a panel that
    // filled too much, one step later, could pass.
    QCoreApplication::processEvents();
    auto first = filled();
    EXPECT_LT(first, 8) << "a file of 40 rows is over 500 high: a screen and one more hold a few";
    EXPECT_FALSE(panel.patches().back()->hasRows());
    // Taken while the last patch has no rows yet, so this is its estimated height, to be compared
    // with the real one after scrolling.
    int estimated = panel.patches().back()->height();

    auto* scroller = UITest::child<QScrollArea>(panel, "diffFiles");
    // Jumps to the end in one step. The files passed over must not be filled on the way, which is
    // why the final count stays below 40.
    scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
    QTRY_VERIFY(panel.patches().back()->hasRows());
    EXPECT_NEAR(panel.patches().back()->height(), estimated, estimated / 10) << "the estimate holds the place";
    EXPECT_LT(filled(), 40);
}
