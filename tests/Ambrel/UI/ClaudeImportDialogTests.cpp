// The import sheet offscreen: reading, the list, ticking, and an import that cannot be closed.
#include "Ambrel/UI/MainWindow/ClaudeImportDialog.hpp"
#include "Ambrel/UIModels/MainWindow/ClaudeImportViewModel.hpp"
#include "WidgetTestSupport.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using Candidates = std::vector<ImportCandidate>;

namespace {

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

QCheckBox* box(QWidget& root, const QString& title)
{
    for (auto* found : root.findChildren<QCheckBox*>())
        if (found->accessibleName() == title)
            return found;
    ADD_FAILURE() << "no row " << title.toStdString();
    return nullptr;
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
    EXPECT_EQ(pages->currentIndex(), 0);
    ASSERT_TRUE(context.actions->complete("importCandidates",
        ActionResult<Candidates>{Candidates{candidate("a", "Fix the build", false), candidate("b", "Docs", true),
                                     candidate("c", "Tests", false)},
            std::nullopt}));
    EXPECT_EQ(pages->currentWidget(), dialog.findChild<QWidget*>("importList")->parentWidget()->parentWidget());

    // The keyboard goes through the sheet top to bottom.
    std::vector<QString> order;
    for (QWidget* at = dialog.findChild<QWidget*>("importSearch")->nextInFocusChain(); order.size() < 6;
         at = at->nextInFocusChain())
        if (at->focusPolicy() & Qt::TabFocus)
            order.push_back(at->accessibleName().isEmpty() ? at->objectName() : at->accessibleName());
    EXPECT_EQ(order, (std::vector<QString>{"importFolderToggle", "Fix the build", "Docs", "Tests", "importCancel",
                         "importButton"}));

    auto* import = UITest::child<QPushButton>(dialog, "importButton");
    EXPECT_FALSE(import->isEnabled());
    EXPECT_EQ(import->text(), "Import");
    auto* toggle = UITest::child<QPushButton>(dialog, "importFolderToggle");
    EXPECT_EQ(toggle->text(), "Select All");
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(toggle->text(), "Deselect All");
    EXPECT_EQ(import->text(), "Import 3");
    EXPECT_EQ(UITest::child<QLabel>(dialog, "importStatus")->text(), "3 selected");
    // A click on the row, not only on its box, ticks it.
    QCheckBox* tests = box(dialog, "Tests");
    ASSERT_NE(tests, nullptr);
    QTest::mouseClick(tests->parentWidget(), Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_FALSE(tests->isChecked());
    EXPECT_EQ(import->text(), "Import 2");

    QTest::mouseClick(import, Qt::LeftButton);
    EXPECT_EQ(context.actions->recorded().back(), "importClaudeSessions");
    auto* progress = UITest::child<QProgressBar>(dialog, "importProgress");
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->maximum(), 2);
    EXPECT_FALSE(UITest::child<QPushButton>(dialog, "importCancel")->isEnabled());
    // Unticking during the import leaves the count of the running import alone.
    box(dialog, "Docs")->click();
    QCoreApplication::processEvents();
    UITest::saveArtifact(UITest::grab(dialog), "claude-import-importing");
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());

    ASSERT_TRUE(context.actions->complete("importClaudeSessions", ActionResult<int>{0, std::nullopt}));
    EXPECT_EQ(UITest::child<QLabel>(dialog, "importStatus")->text(), "Importing 1/2");
    EXPECT_EQ(progress->value(), 1);
    ASSERT_TRUE(context.actions->complete("importClaudeSessions", ActionResult<int>{1, std::nullopt}));
    EXPECT_EQ(reported, std::vector<int>{1});
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(std::count(context.actions->recorded().begin(), context.actions->recorded().end(),
                  std::string("importClaudeSessions")),
        2);
}

TEST(ClaudeImportDialog, NothingToImportAndCancelReportsNothing)
{
    UITest::FakeUIContext context;
    bool reported = false;
    ClaudeImportDialog dialog(context, [&](int) { reported = true; });
    dialog.show();
    ASSERT_TRUE(context.actions->complete("importCandidates", ActionResult<Candidates>{Candidates{}, std::nullopt}));
    EXPECT_EQ(UITest::child<QStackedWidget>(dialog, "importPages")->currentWidget()->objectName(), "importNothing");
    UITest::saveArtifact(UITest::grab(dialog), "claude-import-nothing");
    QTest::mouseClick(UITest::child<QPushButton>(dialog, "importCancel"), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(reported);
}
