// The "Download Project" sheet with actions that record: the tests answer its listings and
// end its download themselves.
#include "Ambrel/UI/SyncViews/ProjectDownloadView.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "WidgetTestSupport.hpp"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

using namespace Ambrel::UI;
using AmbrelProtocol::FileEntry;
using AmbrelProtocol::FilesListResult;

namespace {

// The name is what follows the last slash: "src/app" gives "app", and "src", which has no slash,
// is kept whole. Entries are folders unless the caller says otherwise.
FileEntry listedEntry(std::string path, bool isDirectory = true)
{
    FileEntry entry;
    entry.path = path;
    entry.name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    entry.isDirectory = isDirectory;
    return entry;
}

// Sets only the value and leaves the rest of the result at its defaults, which stands for a
// listing that succeeded.
ActionResult<FilesListResult> listingOf(std::vector<FileEntry> entries)
{
    ActionResult<FilesListResult> result;
    result.value = FilesListResult{std::move(entries)};
    return result;
}

struct DownloadSheet {
    explicit DownloadSheet(std::string initialSubpath = {})
        : view(context, "project-1", "Game", std::move(initialSubpath))
    {
        context.mirror.apply({ModelField::Sync}, [](ModelState& state) { state.sync = SyncState{}; });
        view.show();
    }

    // Reads the texts from the list widget itself, in display order, so a test sees what the sheet
    // offers and not what the listing held.
    std::vector<std::string> rows()
    {
        std::vector<std::string> names;
        auto* list = UITest::child<QListWidget>(view, "downloadFolders");
        for (int row = 0; row < list->count(); ++row)
            names.push_back(list->item(row)->text().toStdString());
        return names;
    }
    // Ends one waiting listing request and tells whether that worked. With two requests waiting,
    // the first test below depends on the older one being answered first.
    bool answer(std::vector<FileEntry> entries)
    {
        return context.actions->complete("files.list", listingOf(std::move(entries)));
    }
    QPushButton* button(const char* name) { return UITest::child<QPushButton>(view, name); }
    QLabel* label(const char* name) { return UITest::child<QLabel>(view, name); }

    // Must stay above the view: members are built in this order and destroyed in reverse, and the
    // view is constructed with this context.
    UITest::FakeUIContext context;
    ProjectDownloadView view;
};

} // namespace

TEST(ProjectDownloadView, OnlyTheOpenFoldersListingFillsTheList)
{
    DownloadSheet sheet;
    // Three of these entries are folders, ".env" among them, and one is a file. Only "src" may be
    // offered: the file, the dot folder and "node_modules" are left out.
    ASSERT_TRUE(sheet.answer(
        {listedEntry("src"), listedEntry("node_modules"), listedEntry(".env"), listedEntry("README.md", false)}));
    EXPECT_EQ(sheet.rows(), std::vector<std::string>{"src"});
    EXPECT_FALSE(sheet.button("downloadBack")->isVisibleTo(&sheet.view));

    auto* list = UITest::child<QListWidget>(sheet.view, "downloadFolders");
    // Item views take mouse events on their viewport, and the item's rectangle is in viewport
    // coordinates, so the click is sent there.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    // The title changes as soon as the folder is opened, while its listing is still unanswered.
    EXPECT_EQ(sheet.label("downloadFolderTitle")->text(), QStringLiteral("src"));
    ASSERT_TRUE(sheet.button("downloadBack")->isVisibleTo(&sheet.view));
    QTest::mouseClick(sheet.button("downloadBack"), Qt::LeftButton);
    EXPECT_EQ(sheet.label("downloadFolderTitle")->text(), QStringLiteral("Game"));

    // The answer for "src" comes after "Back": the root is open, so it is dropped.
    ASSERT_TRUE(sheet.answer({listedEntry("src/app")}));
    EXPECT_EQ(sheet.rows(), std::vector<std::string>{"src"});
    ASSERT_TRUE(sheet.answer({listedEntry("src"), listedEntry("assets")}));
    EXPECT_EQ(sheet.rows(), (std::vector<std::string>{"src", "assets"}));
    // One request for the root, one for "src" and one more for the root after "Back", which asks
    // again instead of reusing the first answer.
    EXPECT_EQ(sheet.context.actions->recorded(), (std::vector<std::string>{"files.list", "files.list", "files.list"}));
}

TEST(ProjectDownloadView, AFolderWithoutSubfoldersSaysItsFilesAreIncluded)
{
    // Starting below the root makes "Back" available at once, without any click into a folder.
    DownloadSheet sheet("src/app");
    EXPECT_TRUE(sheet.button("downloadBack")->isVisibleTo(&sheet.view));
    // Until the listing arrives, the folder is not taken to be empty and cannot be downloaded.
    EXPECT_FALSE(sheet.label("downloadEmptyNote")->isVisibleTo(&sheet.view));
    EXPECT_FALSE(sheet.button("downloadThisFolder")->isEnabled());
    // A lone file leaves no rows, yet there is something to download, so the note and the button
    // appear together.
    ASSERT_TRUE(sheet.answer({listedEntry("src/app/main.c", false)}));
    EXPECT_TRUE(sheet.label("downloadEmptyNote")->isVisibleTo(&sheet.view));
    EXPECT_TRUE(sheet.button("downloadThisFolder")->isEnabled());

    // A busy sync blocks the button even though the listing has arrived.
    sheet.context.mirror.apply({ModelField::RemoteSyncBusy}, [](ModelState& state) { state.remoteSyncBusy = true; });
    EXPECT_FALSE(sheet.button("downloadThisFolder")->isEnabled());
}

TEST(ProjectDownloadView, CancelDownloadEndsWithTheCancellationSentenceAndNoSavedLine)
{
    DownloadSheet sheet;
    sheet.answer({});
    // Starts the download directly with a destination, without the file dialog. The actions only
    // record, so nothing is written to that path.
    sheet.view.download("/tmp/none/Game");
    EXPECT_TRUE(sheet.button("cancelDownload")->isVisibleTo(&sheet.view));
    EXPECT_FALSE(sheet.button("downloadDone")->isEnabled());
    // Escape must not close the sheet while a download is running.
    QTest::keyClick(&sheet.view, Qt::Key_Escape);
    EXPECT_TRUE(sheet.view.isVisible());

    QTest::mouseClick(sheet.button("cancelDownload"), Qt::LeftButton);
    EXPECT_EQ(sheet.context.actions->cancelled(), std::vector<std::string>{"downloadProject"});
    // The action ends without an error although it was cancelled. The sheet has to remember the
    // request, or it would report the folder as saved.
    ASSERT_TRUE(sheet.context.actions->complete("downloadProject", ActionResult<void>{}));
    EXPECT_EQ(sheet.label("downloadError")->text(), QStringLiteral("Download cancelled. Existing files were kept."));
    EXPECT_FALSE(UITest::child<QWidget>(sheet.view, "downloadSaved")->isVisibleTo(&sheet.view));
    EXPECT_FALSE(sheet.button("cancelDownload")->isVisibleTo(&sheet.view));
    EXPECT_TRUE(sheet.button("downloadDone")->isEnabled());
}

TEST(ProjectDownloadView, ASavedFolderCanBeShownInTheFileManager)
{
    DownloadSheet sheet;
    sheet.answer({});
    sheet.view.download("/tmp/none/Game");
    ASSERT_TRUE(sheet.context.actions->complete("downloadProject", ActionResult<void>{}));
    // The line names only the last component of the destination, while the file manager is given
    // the whole path.
    EXPECT_EQ(sheet.label("downloadSaved")->text(), QStringLiteral("Saved to Game"));
    QTest::mouseClick(sheet.button("downloadShowInFolder"), Qt::LeftButton);
    EXPECT_EQ(sheet.context.revealer.revealed, std::vector<std::filesystem::path>{"/tmp/none/Game"});
    UITest::saveArtifact(UITest::grab(sheet.view), "download-project");
}

TEST(ProjectDownloadView, TheSaveDialogProposesTheFolderAndHandsOverAnExistingOne)
{
    TestSupport::TemporaryFolder downloads;
    // Gives the dialog a folder that already has the proposed name, which the second half of the
    // test chooses.
    std::filesystem::create_directories(downloads.path() / "app");
    DownloadSheet sheet("src/app");
    sheet.answer({});
    QTest::mouseClick(sheet.button("downloadThisFolder"), Qt::LeftButton);
    auto* dialog = UITest::child<QFileDialog>(sheet.view, "downloadDestination");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Download Project"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    // The proposed name is the last component of the open folder, so "src/app" proposes "app".
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().front()).fileName(), QStringLiteral("app"));

    // An existing folder is not opened: the copy gets it and refuses it.
    dialog->setDirectory(QFile::decodeName(downloads.path().c_str()));
    // The bare name is resolved against the directory set just before, so the order of the two
    // calls matters.
    dialog->selectFile(QStringLiteral("app"));
    // `accept` is protected in QFileDialog but public in QDialog. The cast makes the call
    // possible, and since the method is virtual the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
    EXPECT_EQ(sheet.context.actions->recorded().back(), "downloadProject");
    // The refusal comes from the action's error, and the sheet has to show that sentence
    // unchanged.
    ASSERT_TRUE(sheet.context.actions->complete("downloadProject",
        ActionResult<void>{"Choose a new download folder. Existing files are never overwritten."}));
    EXPECT_EQ(sheet.label("downloadError")->text(),
        QStringLiteral("Choose a new download folder. Existing files are never overwritten."));
}
