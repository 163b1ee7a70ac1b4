// The sync exclusions sheet on real project folders: its walks run the real scanner and git on
// the context's worker, and its file dialogs are Qt's own.
#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/FolderChooser.hpp"
#include "Ambrel/UI/SyncViews/ProjectExclusionsView.hpp"
#include "GitCommandLine.hpp"
#include "WidgetTestSupport.hpp"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLayout>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

using namespace Ambrel::UI;

namespace ProjectExclusionsViewTests {

using TestSupport::readFile;
using TestSupport::TemporaryFolder;
using TestSupport::writeFile;
namespace fs = std::filesystem;

namespace {

// Milliseconds, and an upper limit: the wait ends as soon as the sheet is idle, so the full minute
// passes only when a scan hangs.
constexpr int deadline = 60'000;

// One sheet for a project folder, counting the saves it reports.
class ExclusionsSheet {
public:
    // Shows the sheet and returns after its first preview has ended, so a test can read rules and
    // heading straight away. A test of the scan itself cannot use this class.
    explicit ExclusionsSheet(const fs::path& root)
        : root(root)
        , view(context, root, [this] { ++saves; })
    {
        view.show();
        waitUntilIdle();
    }

    // isVisibleTo asks whether the bar would show if the sheet did, so the answer does not depend
    // on the sheet being on screen.
    bool isIdle() { return !child<QProgressBar>("exclusionsActivity")->isVisibleTo(&view); }

    // Uses EXPECT because the constructor calls it, where a returning ASSERT does not compile.
    // After a timeout the failure is recorded and the test goes on.
    void waitUntilIdle() { EXPECT_TRUE(QTest::qWaitFor([this] { return isIdle(); }, deadline)); }

    // The text in the editor, which may differ from the file until the rules are saved.
    std::string rules() { return child<QPlainTextEdit>("exclusionsRules")->toPlainText().toStdString(); }

    // Nothing when the label is hidden, even if it still holds an earlier text, so comparing with
    // nullopt means that no issue is shown.
    std::optional<std::string> issue()
    {
        auto* label = child<QLabel>("exclusionsIssue");
        if (!label->isVisibleTo(&view))
            return std::nullopt;
        return label->text().toStdString();
    }

    // Nothing while the preview is hidden, which is how tests see that an edit has made it out of
    // date.
    std::optional<std::string> previewHeading()
    {
        if (!child<QWidget>("exclusionsPreview")->isVisibleTo(&view))
            return std::nullopt;
        return child<QLabel>("exclusionsPreviewHeading")->text().toStdString();
    }

    // Chooses the items through the menu and its chooser, as a user would.
    void pick(const char* action, const fs::path& item)
    {
        QTest::mouseClick(child<QPushButton>("excludeItems"), Qt::LeftButton);
        auto* menu = child<QMenu>("excludeItemsMenu");
        EXPECT_TRUE(menu->isVisible());
        child<QAction>(action)->trigger();
        // Triggering the action from code does not close the menu as a click on it would, so it is
        // closed here before the chooser is used.
        menu->hide();
        auto* chooser = view.findChild<FolderChooser*>();
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->windowTitle(), "Select files or folders inside this project. Their contents stay on this Mac.");
        EXPECT_EQ(chooser->folder(), root);
        // The action's name selects the wording expected below, "Folder path" or "File path".
        const bool folder = std::string_view(action) == "excludeFolder";
        auto* path = child<QLineEdit>("folderChooserPath");
        EXPECT_EQ(path->accessibleName(), folder ? "Folder path" : "File path");
        // decodeName turns the path's file-system bytes into the text a user would type.
        path->setText(QFile::decodeName(item.c_str()));
        auto* exclude = child<QPushButton>("folderChooserConfirm");
        EXPECT_EQ(exclude->text(), "Exclude");
        // Becomes null if the chooser is deleted on closing, so the wait below ends whether it is
        // hidden or destroyed.
        QPointer<FolderChooser> open(chooser);
        exclude->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !open || !open->isVisible(); }));
        // Carries out pending deletions, so that a closed chooser is not the one the next pick()
        // finds among the sheet's children.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        waitUntilIdle();
    }

    void click(const char* name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }

    template <typename T>
    T* child(const char* name)
    {
        return UITest::child<T>(view, QString::fromUtf8(name));
    }

    // The preview's rows, once the events of the last render have run: rows show, and rows
    // they replace go, through queued events.
    QList<QWidget*> rows()
    {
        QCoreApplication::processEvents();
        // processEvents leaves deferred deletions waiting, so they are sent by type; otherwise
        // replaced rows could still be found below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<QWidget*> shown;
        for (QWidget* row : view.findChildren<QWidget*>(QStringLiteral("exclusionsPreviewRow")))
            if (row->isVisibleTo(&view))
                shown << row;
        return shown;
    }

    // Order matters from here on: members are built from top to bottom and destroyed in reverse.
    // The view comes last because it uses the context and its callback writes to saves, so both
    // must exist before it and outlast it.
    fs::path root;
    UITest::FakeUIContext context;
    int saves = 0;
    ProjectExclusionsView view;
};

// A git work tree; the sheet then proposes no rules.
TemporaryFolder& inRepository(TemporaryFolder& folder)
{
    // Returns the folder it was given, so a test can go on with .path(). The caller keeps
    // ownership, and the folder has to outlive the sheet.
    TestSupport::gitText(folder.path(), {"init", "-q"});
    return folder;
}

// Where Tab moves keyboard focus from the widget.
QWidget* nextTabStop(QWidget* widget)
{
    QWidget* window = widget->window();
    // The focus chain is a ring, so the walk ends when it comes back to the start. Widgets that
    // are hidden, disabled or not reached by Tab are passed over; if no other is left, the widget
    // itself is returned.
    for (QWidget* next = widget->nextInFocusChain(); next != widget; next = next->nextInFocusChain())
        if ((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(window) && next->isEnabled())
            return next;
    return widget;
}

// Asks git instead of repeating its matching rules. A fresh repository takes the rules as its
// .gitignore; exit status 0 means that the path is ignored, 1 that it is not, and anything else is
// reported as a failure of git.
bool isIgnoredBy(const std::string& rules, const std::string& path)
{
    TemporaryFolder scratch;
    TestSupport::gitText(scratch.path(), {"init", "-q"});
    writeFile(scratch.path() / ".gitignore", rules);
    writeFile(scratch.path() / path);
    const auto result = TestSupport::runGitIn(scratch.path(), {"check-ignore", "--no-index", "-v", path});
    EXPECT_TRUE(result.status == 0 || result.status == 1) << result.error;
    return result.status == 0;
}

} // namespace

TEST(ProjectExclusionsView, APickedFolderBecomesARuleThatGitMatchesExactly)
{
    TemporaryFolder folder;
    const fs::path root = inRepository(folder).path();
    writeFile(root / "src" / "build output" / "a.o");
    ExclusionsSheet sheet(root);
    EXPECT_EQ(sheet.rules(), "");

    sheet.pick("excludeFolder", root / "src" / "build output");
    // The leading slash ties the rule to the project's top, the backslash keeps the space as part
    // of the name, and the trailing slash limits it to folders.
    EXPECT_EQ(sheet.rules(), "/src/build\\ output/\n");
    EXPECT_EQ(sheet.issue(), std::nullopt);
    sheet.click("saveExclusions");
    EXPECT_EQ(sheet.saves, 1);
    EXPECT_FALSE(sheet.view.isVisible());

    const std::string saved = readFile(root / ".ambrelignore");
    EXPECT_EQ(saved, "/src/build\\ output/\n");
    EXPECT_TRUE(isIgnoredBy(saved, "src/build output/a.o"));
    // A longer name beside the folder and, below, the same name at the top level must both stay in
    // sync; a rule without its anchor would catch the second.
    EXPECT_FALSE(isIgnoredBy(saved, "src/build outputs/a.o"));
    EXPECT_FALSE(isIgnoredBy(saved, "build output/a.o"));
}

TEST(ProjectExclusionsView, PickedFilesWithSpecialCharactersGoOnLinesOfTheirOwn)
{
    TemporaryFolder folder;
    const fs::path root = inRepository(folder).path();
    // The file has no line break at its end. The first pick must add one, or its rule would run on
    // from "/old" and spoil both.
    writeFile(root / ".ambrelignore", "/old");
    writeFile(root / "#notes.md", std::string(3000, 'n'));
    writeFile(root / "a[1]!.txt", std::string(2000, 'a'));
    writeFile(root / "x.gitignore", std::string(1000, 'x'));
    ExclusionsSheet sheet(root);
    EXPECT_EQ(sheet.rules(), "/old");

    sheet.pick("excludeFiles", root / "#notes.md");
    sheet.pick("excludeFiles", root / "a[1]!.txt");
    EXPECT_EQ(sheet.rules(), "/old\n/\\#notes.md\n/a\\[1\\]\\!.txt\n");

    // The preview follows picking: the rule files cannot be excluded from it.
    EXPECT_EQ(sheet.previewHeading(), "2 source files · 1 KB");
    // What is left is .ambrelignore, still 4 bytes on disk since nothing was saved, and
    // x.gitignore with 1,000: 1,004 bytes, shown as 1 KB.
    auto rows = sheet.rows();
    ASSERT_EQ(rows.size(), 2);
    for (QWidget* row : rows) {
        const auto path = UITest::child<ElidedLabel>(*row, QStringLiteral("previewRowPath"))->text();
        EXPECT_FALSE(UITest::child<QPushButton>(*row, QStringLiteral("previewRowExclude"))->isEnabled()) << path.toStdString();
    }
    UITest::saveArtifact(UITest::grab(sheet.view), "project-exclusions-picked");

    // Previewing without the rule brings the file back; its row's "Exclude" adds the rule
    // again and hides the preview until the next one.
    auto* editor = sheet.child<QPlainTextEdit>("exclusionsRules");
    editor->setPlainText(QStringLiteral("/old\n"));
    // The preview described the earlier rules, so changing the text hides it until it is asked for
    // again.
    EXPECT_EQ(sheet.previewHeading(), std::nullopt);
    sheet.click("previewExclusions");
    sheet.waitUntilIdle();
    EXPECT_EQ(sheet.previewHeading(), "4 source files · 6 KB");
    // The rows are fetched again because the new preview replaced the earlier ones. The total is
    // now 3,000 + 2,000 + 1,000 + 4 = 6,004 bytes, shown as 6 KB.
    rows = sheet.rows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(UITest::child<ElidedLabel>(*rows[0], QStringLiteral("previewRowPath"))->text(), QStringLiteral("#notes.md"));
    // Tab goes from the rules through the rows' buttons to the bottom row.
    auto* firstExclude = UITest::child<QPushButton>(*rows[0], QStringLiteral("previewRowExclude"));
    auto* secondExclude = UITest::child<QPushButton>(*rows[1], QStringLiteral("previewRowExclude"));
    EXPECT_EQ(nextTabStop(editor), firstExclude);
    EXPECT_EQ(nextTabStop(firstExclude), secondExclude);
    // The other two rows belong to the rule files. Their buttons are disabled, so Tab passes them
    // and lands on Cancel.
    EXPECT_EQ(nextTabStop(secondExclude), sheet.child<QPushButton>("cancelExclusions"));
    QTest::mouseClick(UITest::child<QPushButton>(*rows[0], QStringLiteral("previewRowExclude")), Qt::LeftButton);
    EXPECT_EQ(sheet.rules(), "/old\n/\\#notes.md\n");
    EXPECT_EQ(sheet.previewHeading(), std::nullopt);
}

TEST(ProjectExclusionsView, ProposesRulesForAFolderOutsideGit)
{
    TemporaryFolder folder;
    const fs::path root = folder.path();
    writeFile(root / "main.c", "int main() { return 0; }\n");
    writeFile(root / "big.bin", "");
    // Sets the size without writing 40 MiB of data. That is above the 32 MiB named in the proposed
    // rule, so this file must be proposed and main.c not.
    fs::resize_file(root / "big.bin", 40 * 1024 * 1024);
    ExclusionsSheet sheet(root);

    EXPECT_EQ(sheet.rules(),
        "# Ambrel automatic exclusions. Review or edit these rules.\n# File exceeds 32 MiB\n/big.bin\n");
    // The proposed rules already apply to this preview: big.bin is left out and the 25 bytes of
    // main.c remain.
    EXPECT_EQ(sheet.previewHeading(), "1 source files · 25 bytes");
    EXPECT_EQ(sheet.issue(), std::nullopt);
    UITest::saveArtifact(UITest::grab(sheet.view), "project-exclusions-generated");
}

// Before any sync, the sheet tells what sync will leave out beside what it carries.
TEST(ProjectExclusionsView, TellsWhatSyncLeavesOutBeforeTheFirstSync)
{
    TemporaryFolder folder;
    const fs::path root = folder.path();
    // These 10 bytes count as well: with 2 for package.json and 8 for src/main.js they make the
    // three files and 20 bytes of the heading.
    writeFile(root / ".ambrelignore", "debug.log\n");
    writeFile(root / "package.json", "{}");
    writeFile(root / "src/main.js", "main();\n");
    for (int index = 0; index < 4; ++index)
        writeFile(root / "node_modules/dep" / (std::to_string(index) + ".js"), "x");
    writeFile(root / "debug.log", "log");
    // Points at a file that is itself synced, so the link is reported because it is a link and not
    // because of its target.
    fs::create_symlink("src/main.js", root / "main.js");
    ExclusionsSheet sheet(root);

    EXPECT_EQ(sheet.previewHeading(), "3 source files · 20 bytes");
    auto* skipped = sheet.child<QLabel>("exclusionsSkipped");
    EXPECT_TRUE(skipped->isVisibleTo(&sheet.view));
    // A folder left out as a whole is named once with its file count, a single file by its path,
    // and links get a sentence of their own. No rule here names node_modules, yet it is left out.
    EXPECT_EQ(skipped->text().toStdString(),
        "Not synced: node_modules/ (4 files), debug.log. Links are not synced: main.js.");
    UITest::saveArtifact(UITest::grab(sheet.view), "project-exclusions-skipped");
}

TEST(ProjectExclusionsView, InsideGitNothingIsProposedAndNothingWritten)
{
    TemporaryFolder folder;
    const fs::path root = inRepository(folder).path();
    writeFile(root / "a.c");
    ExclusionsSheet sheet(root);
    EXPECT_EQ(sheet.rules(), "");
    EXPECT_EQ(sheet.previewHeading(), "1 source files · 1 byte");

    sheet.click("saveExclusions");
    EXPECT_EQ(sheet.saves, 1);
    EXPECT_FALSE(sheet.view.isVisible());
    // Saving empty rules where no file existed reports a save and closes the sheet, but must not
    // leave an empty file in the project.
    EXPECT_FALSE(fs::exists(root / ".ambrelignore"));
}

TEST(ProjectExclusionsView, SaveKeepsAFileChangedOutside)
{
    // What the rule file holds when the sheet opens and what it holds when Save is pressed;
    // nullopt means that there is no file.
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::optional<std::string> outside;
    };
    const Case cases[] = {
        {"changed", "/a\n", "/a\n/b\n"},
        {"created", std::nullopt, "/b\n"},
        {"deleted", "/a\n", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryFolder folder;
        const fs::path root = inRepository(folder).path();
        const fs::path file = root / ".ambrelignore";
        if (testCase.before)
            writeFile(file, *testCase.before);
        // The sheet reads the file while it is being built, so the write or removal that follows
        // happens behind its back.
        ExclusionsSheet sheet(root);
        if (testCase.outside)
            writeFile(file, *testCase.outside);
        else
            fs::remove(file);

        // Differs from both versions of the file, so an overwrite could not pass for either of
        // them in the checks below.
        sheet.child<QPlainTextEdit>("exclusionsRules")->setPlainText(QStringLiteral("/mine\n"));
        sheet.click("saveExclusions");
        EXPECT_EQ(sheet.issue(), "Exclusion rules changed outside this window. Reopen it to keep those changes.");
        EXPECT_TRUE(sheet.view.isVisible());
        // Nothing is reported as saved and the sheet stays open, so the user's text is not lost
        // along with the refusal.
        EXPECT_EQ(sheet.saves, 0);
        if (testCase.outside)
            EXPECT_EQ(readFile(file), *testCase.outside);
        else
            EXPECT_FALSE(fs::exists(file));
    }
}

TEST(ProjectExclusionsView, OnlyCancelClosesTheSheetWhileItScans)
{
    TemporaryFolder folder;
    const fs::path root = inRepository(folder).path();
    writeFile(root / "a.c");
    UITest::FakeUIContext context;
    int saves = 0;
    // Built directly, because ExclusionsSheet would wait for the scan to end. It is declared after
    // the context and the counter, which it uses until it is destroyed.
    ProjectExclusionsView view(context, root, [&] { ++saves; });
    // The preview starts as the sheet appears; its outcome cannot land before events run.
    view.show();
    auto* save = UITest::child<QPushButton>(view, QStringLiteral("saveExclusions"));
    // Rules cannot be edited or saved while the scan runs; both controls are checked before any
    // event could bring its outcome.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(UITest::child<QPlainTextEdit>(view, QStringLiteral("exclusionsRules"))->isEnabled());
    EXPECT_TRUE(UITest::child<QWidget>(view, QStringLiteral("exclusionsProgress"))->isVisibleTo(&view));
    view.layout()->activate(); // Normally on the next event, which would also land the outcome.
    UITest::saveArtifact(UITest::grab(view), "project-exclusions-scanning");

    QTest::keyClick(&view, Qt::Key_Escape);
    // close() returns false when the widget refuses, so neither Escape nor closing the window may
    // end the sheet during a scan.
    EXPECT_FALSE(view.close());
    EXPECT_TRUE(view.isVisible());
    // Cancel works in the middle of the scan: the sheet goes away, no save is reported and no rule
    // file appears.
    QTest::mouseClick(UITest::child<QPushButton>(view, QStringLiteral("cancelExclusions")), Qt::LeftButton);
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(fs::exists(root / ".ambrelignore"));
}

} // namespace ProjectExclusionsViewTests
