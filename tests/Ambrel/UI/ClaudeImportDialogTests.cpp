// The import sheet offscreen: reading, the list, ticking by pointer, keyboard and assistive
// tools, and an import that cannot be closed.
#include "Ambrel/UI/MainWindow/ClaudeImportDialog.hpp"
#include "Ambrel/UIModels/MainWindow/ClaudeImportViewModel.hpp"
#include "WidgetTestSupport.hpp"

#include <QAccessible>
#include <QListView>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using Candidates = std::vector<ImportCandidate>;
using Outcome = Ambrel::Store::ClaudeImport::ImportOutcome;

namespace {

// Candidates share one working directory, so they fall into a single folder group named "demo"
// unless a test changes cwd. The date is a fixed second, which keeps the result independent of the
// clock.
ImportCandidate candidate(std::string id, std::string title, bool inUse)
{
    ImportCandidate made;
    made.id = std::move(id);
    made.cwd = "/work/demo";
    made.title = std::move(title);
    made.firstPrompt = "Make the build pass on Debian";
    made.messages = 3;
    made.inUse = inUse;
    made.updatedAt = Foundation::Date{1767225600 - 60};
    return made;
}

// The rectangle is in the viewport's coordinates, so clicks computed from it have to go to
// list->viewport() and not to the list.
QRect rowRect(QListView& list, int row) { return list.visualRect(list.model()->index(row, 0)); }

bool ticked(QListView& list, int row)
{
    // Reads the model and not the painted row, so it shows what the import would take.
    return list.model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

} // namespace

TEST(ClaudeImportDialog, ReadsTicksAndImportsOneCandidatePerCall)
{
    UITest::FakeUIContext context;
    std::vector<int> reported;
    ClaudeImportDialog dialog(context, [&](int created) { reported.push_back(created); });
    dialog.show();
    EXPECT_EQ(dialog.size(), QSize(620, 600));
    auto* pages = UITest::child<QStackedWidget>(dialog, "importPages");
    // Showing the dialog has already started the scan; the first page stays up until that action
    // is completed below.
    EXPECT_EQ(pages->currentIndex(), 0);
    ASSERT_TRUE(context.actions->complete("importCandidates",
        ActionResult<Candidates>{Candidates{candidate("a", "Fix the build", false), candidate("b", "Docs", true),
                                     candidate("c", "Tests", false)},
            std::nullopt}));
    auto* list = UITest::child<QListView>(dialog, "importList");
    EXPECT_EQ(pages->currentWidget(), list);
    // The folder's header, then its candidates in the scan's order.
    ASSERT_EQ(list->model()->rowCount(), 4);
    EXPECT_EQ(list->model()->index(3, 0).data().toString(), "Tests");

    // The keyboard goes through the sheet top to bottom.
    std::vector<QString> order;
    // The focus chain is a ring, so the walk ends by count. It looks at the focus policy and not
    // at the enabled state, which is why the import button is found although nothing is ticked yet
    // and it is disabled.
    for (QWidget* at = dialog.findChild<QWidget*>("importSearch")->nextInFocusChain(); order.size() < 4;
         at = at->nextInFocusChain())
        if (at->focusPolicy() & Qt::TabFocus)
            order.push_back(at->objectName());
    EXPECT_EQ(order, (std::vector<QString>{"importToggleAll", "importList", "importCancel", "importButton"}));

    auto* import = UITest::child<QPushButton>(dialog, "importButton");
    EXPECT_FALSE(import->isEnabled());
    EXPECT_EQ(import->text(), "Import");
    // The header's button selects the folder; a click elsewhere on the header does nothing.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowRect(*list, 0).center());
    EXPECT_EQ(import->text(), "Import");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(rowRect(*list, 0).right() - 20, rowRect(*list, 0).center().y()));
    // The header is one row that paints its own button, so there is no child widget to look up:
    // the click aims 20 pixels in from the right edge, and the label is read through the model's
    // accessible text.
    EXPECT_EQ(list->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(), "Deselect All");
    // All three count, "b" included: a candidate that is in use can still be selected.
    EXPECT_EQ(import->text(), "Import 3");
    EXPECT_EQ(UITest::child<QLabel>(dialog, "importStatus")->text(), "3 selected");
    // A click anywhere on a candidate's row ticks it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(200, rowRect(*list, 3).center().y()));
    EXPECT_FALSE(ticked(*list, 3));
    EXPECT_EQ(import->text(), "Import 2");

    // Assistive tools see the header's button and the candidates' check boxes.
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
    // One accessible child for each row, header included, in the rows' order: the header is 0, "a"
    // is 1, "b" is 2 and "c" is 3.
    ASSERT_EQ(rows->childCount(), 4);
    EXPECT_EQ(rows->child(0)->role(), QAccessible::Button);
    EXPECT_EQ(rows->child(0)->text(QAccessible::Name), "Select All") << "one of the folder's is unticked";
    EXPECT_EQ(rows->child(0)->text(QAccessible::Description), "demo");
    QAccessibleInterface* docs = rows->child(2);
    EXPECT_EQ(docs->role(), QAccessible::CheckBox);
    EXPECT_EQ(docs->text(QAccessible::Name), "Docs");
    EXPECT_TRUE(docs->state().checked);
    EXPECT_FALSE(rows->child(3)->state().checked);
    // The toggle goes through the accessible action and must reach the model. The interface object
    // fetched earlier has to report the new state too, so it may not keep a copy of the old one.
    docs->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(ticked(*list, 2));
    EXPECT_FALSE(docs->state().checked);
    // Space ticks the current row.
    list->setFocus();
    // Space acts on the list's current index, so the row has to be made current first. Ticking "b"
    // again brings the selection back to "a" and "b".
    list->setCurrentIndex(list->model()->index(2, 0));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(ticked(*list, 2));
    EXPECT_EQ(import->text(), "Import 2");

    QTest::mouseClick(import, Qt::LeftButton);
    EXPECT_EQ(context.actions->recorded().back(), "importClaudeSessions");
    auto* progress = UITest::child<QProgressBar>(dialog, "importProgress");
    EXPECT_TRUE(progress->isVisible());
    // The bar's range is the number of candidates selected when the import started.
    EXPECT_EQ(progress->maximum(), 2);
    EXPECT_FALSE(UITest::child<QPushButton>(dialog, "importCancel")->isEnabled());
    // Unticking during the import leaves the count of the running import alone.
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_FALSE(ticked(*list, 2));
    QCoreApplication::processEvents();
    UITest::saveArtifact(UITest::grab(dialog), "claude-import-importing");
    // Escape and close() reach a dialog by different ways, the one through reject() and the other
    // through the close event, so both have to be refused while an import runs.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());

    // The calls run one after another: completing this one starts the next. It created nothing and
    // named no failure, yet it moves the progress to 1 of 2.
    ASSERT_TRUE(context.actions->complete("importClaudeSessions", ActionResult<Outcome>{Outcome{0, {}}, std::nullopt}));
    EXPECT_EQ(UITest::child<QLabel>(dialog, "importStatus")->text(), "Importing 1/2");
    EXPECT_EQ(progress->value(), 1);
    ASSERT_TRUE(context.actions->complete("importClaudeSessions", ActionResult<Outcome>{Outcome{1, {}}, std::nullopt}));
    // The callback runs once, after the last call, with the sum of what was created: 0 + 1 = 1.
    EXPECT_EQ(reported, std::vector<int>{1});
    // It says what came of it until Done closes it.
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_EQ(UITest::child<QLabel>(dialog, "importReportTitle")->text(), "Imported 1 session");
    EXPECT_EQ(UITest::child<QLabel>(dialog, "importStatus")->text(), "Imported 1 of 2");
    // No call gave a reason for a failure, so the list of reasons stays hidden, although just one
    // of the two made a session.
    EXPECT_FALSE(UITest::child<QListView>(dialog, "importReport")->isVisible());
    UITest::saveArtifact(UITest::grab(dialog), "claude-import-summary");
    EXPECT_EQ(import->text(), "Done");
    QTest::mouseClick(import, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    // The import button has become Done, and the click on it must close the sheet without starting
    // a third import.
    EXPECT_EQ(std::count(context.actions->recorded().begin(), context.actions->recorded().end(),
                  std::string("importClaudeSessions")),
        2);
}

// Over a window shorter than the sheet, at the smallest main window, the sheet fits within the
// window's margins and its list gives way; over a roomy one it keeps its size.
TEST(ClaudeImportDialog, FitsTheWindowItOpensOver)
{
    UITest::FakeUIContext context;
    const struct {
        QSize window;
        // The shorter window leaves 570 - 32 = 538 for the sheet. At 760 there would be room for
        // 728, so the sheet stays at its usual 600.
        QSize sheet;
    } cases[] = {{{920, 570}, {620, 538}}, {{1180, 760}, {620, 600}}};
    for (const auto& each : cases) {
        // The window must outlive the sheet. Declared first, it is destroyed last; the other way
        // round it would delete its child, which lives on the stack.
        QWidget window;
        window.resize(each.window);
        ClaudeImportDialog sheet(context, [](int) {}, &window);
        EXPECT_EQ(sheet.size(), each.sheet);
    }
}

TEST(ClaudeImportDialog, NothingToImportAndCancelReportsNothing)
{
    UITest::FakeUIContext context;
    bool reported = false;
    ClaudeImportDialog dialog(context, [&](int) { reported = true; });
    dialog.show();
    // An empty list is a successful scan and not an error, and it has a page of its own.
    ASSERT_TRUE(context.actions->complete("importCandidates", ActionResult<Candidates>{Candidates{}, std::nullopt}));
    EXPECT_EQ(UITest::child<QStackedWidget>(dialog, "importPages")->currentWidget()->objectName(), "importNothing");
    UITest::saveArtifact(UITest::grab(dialog), "claude-import-nothing");
    QTest::mouseClick(UITest::child<QPushButton>(dialog, "importCancel"), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    // Cancelling must not call back at all, not even with 0, so the caller can tell it from an
    // import that ran and created nothing.
    EXPECT_FALSE(reported);
}

// Candidates that made no session keep the sheet open, which names each with why, its outside
// text shown as what it holds; Done closes it.
TEST(ClaudeImportDialog, SaysWhichCandidatesWereNotImportedAndWhy)
{
    UITest::FakeUIContext context;
    std::vector<int> reported;
    ClaudeImportDialog dialog(context, [&](int created) { reported.push_back(created); });
    dialog.show();
    // The title holds a right-to-left override, which makes the text after it display in reverse,
    // and the folder holds a line break. Both would look different from what they contain if they
    // were shown raw.
    auto spoofed = candidate("b", "Notes \u202Etxt.exe", false);
    spoofed.cwd = "/work/line\nbreak";
    ASSERT_TRUE(context.actions->complete("importCandidates",
        ActionResult<Candidates>{Candidates{candidate("a", "Fix the build", false), spoofed,
                                     candidate("c", "Tests", false)},
            std::nullopt}));
    auto* list = UITest::child<QListView>(dialog, "importList");
    // Two folders: "demo" with a and c, then the one of b. The button beside the search ticks
    // every candidate across them, and unticks them all once all are ticked.
    auto* all = UITest::child<QPushButton>(dialog, "importToggleAll");
    auto* import = UITest::child<QPushButton>(dialog, "importButton");
    EXPECT_EQ(all->text(), "Select All");
    // Ticks "a" alone first, so that the next click meets a mixed selection. It must tick the
    // rest, giving 3; inverting the ticks would give 2.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(200, rowRect(*list, 1).center().y()));
    QTest::mouseClick(all, Qt::LeftButton);
    EXPECT_EQ(import->text(), "Import 3");
    EXPECT_EQ(all->text(), "Deselect All");
    QTest::mouseClick(all, Qt::LeftButton);
    EXPECT_EQ(import->text(), "Import");
    QTest::mouseClick(all, Qt::LeftButton);
    QTest::mouseClick(import, Qt::LeftButton);

    // Here the action as a whole fails, with no outcome, and its message becomes the reason shown
    // for the candidate. The next call succeeds as an action but names "b" as failed inside its
    // outcome. Neither may stop the calls that remain.
    ASSERT_TRUE(context.actions->complete("importClaudeSessions",
        ActionResult<Outcome>{std::nullopt, std::string("Ambrel isn't signed in on the Mac")}));
    ASSERT_TRUE(context.actions->complete("importClaudeSessions",
        ActionResult<Outcome>{Outcome{0, {{"b", "Its folder /work/line\nbreak no longer exists."}}}, std::nullopt}));
    ASSERT_TRUE(context.actions->complete("importClaudeSessions", ActionResult<Outcome>{Outcome{1, {}}, std::nullopt}));
    EXPECT_EQ(reported, std::vector<int>{1});
    ASSERT_TRUE(dialog.isVisible());
    auto* report = UITest::child<QListView>(dialog, "importReport");
    EXPECT_EQ(UITest::child<QStackedWidget>(dialog, "importPages")->currentWidget(), report->parentWidget());
    EXPECT_EQ(UITest::child<QLabel>(dialog, "importReportTitle")->text(), "2 sessions could not be imported");
    // Three were selected and the outcomes created 0 and 1, with the failed action adding nothing,
    // so it reads 1 of 3.
    EXPECT_EQ(UITest::child<QLabel>(dialog, "importStatus")->text(), "Imported 1 of 3");
    ASSERT_EQ(report->model()->rowCount(), 2);
    // The real line break separates the title from the reason. Line breaks inside the outside text
    // are therefore written out as a backslash and an "n", as in the next row, and cannot pass for
    // that separator.
    EXPECT_EQ(report->model()->index(0, 0).data().toString(), "Fix the build\nAmbrel isn't signed in on the Mac");
    EXPECT_EQ(report->model()->index(1, 0).data().toString(),
        "Notes \\u202Etxt.exe\nIts folder /work/line\\nbreak no longer exists.");
    // The tooltip shows the folder, escaped in the same way as the text of the row.
    EXPECT_EQ(report->model()->index(1, 0).data(Qt::ToolTipRole).toString(), "/work/line\\nbreak");
    EXPECT_FALSE(UITest::child<QPushButton>(dialog, "importCancel")->isVisible());
    QCoreApplication::processEvents();
    UITest::saveArtifact(UITest::grab(dialog), "claude-import-report");
    EXPECT_EQ(import->text(), "Done");
    QTest::mouseClick(import, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    // Closing with Done must not report a second time; the total was handed over when the last
    // call ended.
    EXPECT_EQ(reported, std::vector<int>{1});
}
