// The folder sync panel driven offscreen: its listings answered out of order, the deletion
// dialog across a change of project, a cancelled folder upload and what the panes show.
#include "Ambrel/UI/Kit/AlertBox.hpp"
#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/MenuItems.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/SyncViews/ProjectExclusionsView.hpp"
#include "Ambrel/UI/SyncViews/ProjectFileSyncPane.hpp"
#include "Ambrel/UI/SyncViews/ProjectFileSyncPanel.hpp"
#include "Ambrel/UI/SyncViews/SyncEntryListModel.hpp"
#include "Ambrel/UI/SyncViews/SyncEntryListView.hpp"
#include "Ambrel/UIModels/Kit/FormatByteCount.hpp"
#include "Ambrel/UIModels/ProxyStateFixtures.hpp"
#include "FakeUIContext.hpp"
#include "WidgetTestSupport.hpp"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace ProjectFileSyncPanelTests {

using namespace Ambrel::UI;
using AmbrelProtocol::FileEntry;
using AmbrelProtocol::ProjectSyncResult;
using Panel = ProjectFileSyncPanelViewModel;
using Listing = std::pair<ProjectSyncResult, ProjectSyncResult>;

namespace {

// Builds an entry from its path alone: the name is whatever follows the last slash, and a path
// without a slash is its own name. "docs/a.txt" is named "a.txt", and "a.txt" stays "a.txt".
FileEntry file(std::string path, std::int64_t size = 1200)
{
    FileEntry entry;
    entry.name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // The path is moved only after the name was cut from it; the other way round, the name would
    // be read from a moved-from string.
    entry.path = std::move(path);
    entry.size = size;
    return entry;
}

// Sets only the entries. A test that needs a truncated listing or ignored paths sets those fields
// on the returned value.
ProjectSyncResult listed(std::vector<FileEntry> entries)
{
    ProjectSyncResult result;
    result.entries = std::move(entries);
    return result;
}

// A Client linked with the Proxy "mac-1" by two bindings, "b1" of project "p1" and "b2" of
// "p2", and a shown panel that prefers "p1".
struct Rig {
    // The panel is a member, so it already exists when this body runs and learns of the link
    // through the mirror's change. Completing the load at the end leaves the rig with one listing
    // of "b1" recorded and unanswered, which each test then answers or fails itself.
    Rig()
    {
        // The fields named here are the three that the function below writes.
        context.mirror.apply({ModelField::Sync, ModelField::LocalDeviceId, ModelField::UpstreamProxyPairing},
            [&](ModelState& state) {
                state.localDeviceId = "client";
                state.upstreamProxyPairing = UITest::proxyPairing("pair-1", UITest::proxyDevice("mac-1"));
                state.sync = SyncState{};
                for (const char* id : {"b1", "b2"}) {
                    Ambrel::Sync::Bindings::ProjectSyncBinding binding;
                    binding.id = id;
                    // Comparing with a std::string compares the characters; two plain char
                    // pointers would be compared by address.
                    binding.projectID = id == std::string("b1") ? "p1" : "p2";
                    binding.name = std::string("Project ") + id;
                    binding.proxyID = "mac-1";
                    binding.clientID = "client";
                    // Both bindings share the context's own folder, so a test can compare the path
                    // shown with context.folder.
                    binding.localPath = context.folder.path().string();
                    state.sync->bindings.push_back(binding);
                }
            });
        panel.resize(640, 560);
        panel.show();
        // An EXPECT, because the ASSERT macros return from the function they stand in, which a
        // constructor does not allow.
        EXPECT_TRUE(context.actions->complete("load sync bindings", ActionResult<void>{}));
    }

    // Completes the listing recorded under this label, which lets a test answer several open
    // listings in an order of its choice. The first result fills the local pane and the second the
    // Proxy's. The returned flag is for the caller to assert, so that a mistyped label does not
    // pass unnoticed.
    bool answer(const std::string& label, ProjectSyncResult local, ProjectSyncResult remote)
    {
        ActionResult<Listing> result;
        result.value = Listing{std::move(local), std::move(remote)};
        return context.actions->complete(label, std::move(result));
    }
    // The counterpart of answer() for a listing that fails: the error is set and the value stays
    // unset.
    bool fail(const std::string& label, std::string error)
    {
        ActionResult<Listing> result;
        result.error = std::move(error);
        return context.actions->complete(label, std::move(result));
    }
    // Counts whole labels, finished actions included. A listing's label names its binding and
    // folder, so the count for "b1" rises when that folder is listed again and not when "b2" is.
    int count(const std::string& what) const
    {
        const auto& recorded = context.actions->recorded();
        return int(std::count(recorded.begin(), recorded.end(), what));
    }
    // A hidden line counts as no issue, whatever text it may still hold.
    QString issue() { return UITest::child<QLabel>(panel, "syncIssue")->isHidden() ? QString() : UITest::child<QLabel>(panel, "syncIssue")->text(); }
    // Clicks a row of a pane, which opens its item menu.
    QMenu* clickRow(bool proxy, int row)
    {
        // visualRect() answers in viewport coordinates, so the click goes to the viewport and not
        // to the list. The point lies a quarter of the row's width left of its centre: in a row
        // 400 wide that starts at 0, about x = 100.
        SyncEntryListView* list = panel.pane(proxy)->list();
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center() - QPoint(rect.width() / 4, 0));
        return panel.itemMenu();
    }

    // Declared before the panel because members are built in this order and destroyed in reverse:
    // the panel receives a finished context and is gone before the context is.
    UITest::FakeUIContext context;
    ProjectFileSyncPanel panel{context, std::string("p1")};
};

// Finds an item by its exact text, the "…" included. A missing item is recorded as a failure at
// this point and gives null.
QAction* item(QMenu& menu, const QString& label)
{
    for (QAction* action : menu.actions())
        if (action->text() == label)
            return action;
    ADD_FAILURE() << "no menu item " << label.toStdString();
    return nullptr;
}

} // namespace

// With no binding in the mirror and no preferred project, finishing the load must not start a
// listing, so the load stays the only recorded action.
TEST(ProjectFileSyncPanel, WithoutALinkShowsOnlyTheEmptyState)
{
    UITest::FakeUIContext context;
    ProjectFileSyncPanel panel(context, std::nullopt);
    panel.show();
    EXPECT_TRUE(context.actions->complete("load sync bindings", ActionResult<void>{}));
    EXPECT_FALSE(UITest::child<QWidget>(panel, "noLinkedFolder")->isHidden());
    EXPECT_TRUE(UITest::child<QWidget>(panel, "folderSyncContent")->isHidden());
    EXPECT_EQ(UITest::child<QLabel>(panel, "noLinkedFolderTitle")->text(), "No Linked Folder");
    // Nothing to list.
    EXPECT_EQ(context.actions->recorded(), std::vector<std::string>{"load sync bindings"});
}

// Two listings are open at once: the rig's for "b1" and the picker's for "b2". The newer is
// answered first, and the older one's late failure must neither show its message nor touch the
// rows.
TEST(ProjectFileSyncPanel, ShowsOnlyTheNewestOfTwoListingsAnsweredInReverse)
{
    Rig rig;
    ASSERT_EQ(rig.count("list sync folders b1 /"), 1);
    // The picker stays enabled while a listing runs.
    auto* picker = UITest::child<QComboBox>(rig.panel, "projectPicker");
    ASSERT_TRUE(picker->isEnabled());
    ASSERT_EQ(picker->count(), 2);
    picker->setCurrentIndex(1);
    // Qt emits activated() only for a choice made by the user, so setCurrentIndex() is followed by
    // the signal sent by hand.
    emit picker->activated(1);

    ASSERT_TRUE(rig.answer("list sync folders b2 /", listed({file("two.txt")}), listed({})));
    ASSERT_TRUE(rig.fail("list sync folders b1 /", "Proxy is not connected. Local execution is disabled."));
    EXPECT_EQ(rig.issue(), QString());
    ASSERT_EQ(rig.panel.pane(false)->rows()->rowCount(), 1);
    EXPECT_EQ(rig.panel.pane(false)->rows()->data(rig.panel.pane(false)->rows()->index(0), Qt::DisplayRole), "two.txt");
    // The superseded answer must not leave the panel loading either.
    EXPECT_FALSE(rig.panel.panelState().loading);
    EXPECT_EQ(UITest::child<ElidedLabel>(rig.panel, "locationText")->text(), "Project b2");
    EXPECT_TRUE(UITest::child<QWidget>(rig.panel, "listingSpinner")->isHidden());

    // A newer listing's own failure does show, with both panes empty.
    rig.panel.reload();
    // The first "b2" listing was already answered, so this label now means the one that reload()
    // started.
    ASSERT_TRUE(rig.fail("list sync folders b2 /", "Update both Client and Proxy."));
    EXPECT_EQ(rig.issue(), "Update both Client and Proxy.");
    EXPECT_EQ(rig.panel.pane(false)->rows()->rowCount(), 0);
    // A failed listing says nothing about the folder's contents, so the pane is left without rows
    // but does not claim to be empty.
    EXPECT_TRUE(UITest::child<QLabel>(rig.panel, "localEmptyNote")->isHidden());
}

// The dialog is raised for a file of "b1" and confirmed after the panel has moved to "b2". The
// confirmation belongs to the old binding and must be dropped.
TEST(ProjectFileSyncPanel, ABindingChangeWhileTheDeletionDialogIsOpenRemovesNothing)
{
    Rig rig;
    ASSERT_TRUE(rig.answer("list sync folders b1 /", listed({file("only-here.txt")}), listed({})));
    QMenu* menu = rig.clickRow(false, 0);
    ASSERT_NE(menu, nullptr);
    // The file exists only on the local side, so there is nothing to download; the choices are to
    // send it or to keep the Proxy's deletion.
    EXPECT_FALSE(item(*menu, "Download → Local")->isEnabled());
    item(*menu, "Keep Proxy Deletion…")->trigger();

    AlertBox* dialog = rig.panel.deletionDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), "Keep the deletion?");
    EXPECT_EQ(dialog->message(),
        "only-here.txt will be removed from this Mac. A recovery copy is saved first. Retry Sync Both Sides "
        "afterward.");
    auto* remove = dialog->findChild<QPushButton*>("confirmDeletion");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text(), "Remove from Local");

    rig.panel.setPreferredProjectID(std::string("p2"));
    ASSERT_EQ(rig.count("list sync folders b2 /"), 1);
    // The new project lists a file of the same name on the same side, so a check of the path alone
    // could not tell the two apart.
    ASSERT_TRUE(rig.answer("list sync folders b2 /", listed({file("only-here.txt")}), listed({})));
    // This is the button found before the change of project, so the test covers a click on a
    // dialog that has gone stale.
    remove->click();
    EXPECT_EQ(rig.count("keep sync deletion"), 0);
    EXPECT_FALSE(rig.panel.panelState().deletion);
    EXPECT_FALSE(rig.panel.panelState().actionID);
}

// The item names the side whose deletion is kept, and the file is removed from the other: "Keep
// Local Deletion…" on a Proxy row leads to "Remove from Proxy".
TEST(ProjectFileSyncPanel, ConfirmingADeletionRemovesAndListsAgain)
{
    Rig rig;
    ASSERT_TRUE(rig.answer("list sync folders b1 /", listed({}), listed({file("gone-here.txt")})));
    item(*rig.clickRow(true, 0), "Keep Local Deletion…")->trigger();
    ASSERT_NE(rig.panel.deletionDialog(), nullptr);
    auto* remove = rig.panel.deletionDialog()->findChild<QPushButton*>("confirmDeletion");
    EXPECT_EQ(remove->text(), "Remove from Proxy");
    remove->click();
    ASSERT_EQ(rig.count("keep sync deletion"), 1);
    // Busy: the lists and the folder menus wait, the picker does not.
    EXPECT_FALSE(rig.panel.pane(true)->list()->isEnabled());
    EXPECT_FALSE(rig.panel.pane(false)->folderMenuButton()->isEnabled());
    EXPECT_TRUE(UITest::child<QComboBox>(rig.panel, "projectPicker")->isEnabled());
    ASSERT_TRUE(rig.context.actions->complete("keep sync deletion", ActionResult<void>{}));
    // One listing from the rig and one started by the finished removal make two. The second stays
    // unanswered here.
    EXPECT_EQ(rig.count("list sync folders b1 /"), 2);
    EXPECT_EQ(rig.issue(), QString());
}

TEST(ProjectFileSyncPanel, RulesOpenTheEditorForTheLinkedFolderOnce)
{
    Rig rig;
    ASSERT_TRUE(rig.answer("list sync folders b1 /", listed({}), listed({})));
    UITest::child<QPushButton>(rig.panel, "openRules")->click();
    ProjectExclusionsView* editor = rig.panel.exclusionsEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(UITest::child<QLabel>(*editor, "exclusionsRoot")->text(),
        QString::fromStdString(rig.context.folder.path().string()));
    ASSERT_TRUE(rig.panel.panelState().exclusionSelection);
    // Asking again while the editor is open must give back the same editor, or edits under way
    // would be split between two.
    rig.panel.openRules();
    EXPECT_EQ(rig.panel.exclusionsEditor(), editor);
    UITest::child<QPushButton>(*editor, "cancelExclusions")->click();
    EXPECT_FALSE(rig.panel.panelState().exclusionSelection);
}

// Follows an upload from its start through cancelling to the new listing. The recorded action does
// no work, so the test itself writes into the mirror what the synchronizer would report.
TEST(ProjectFileSyncPanel, CancellingAFolderUploadShowsTheSentenceAndListsBothPanesAgain)
{
    Rig rig;
    ASSERT_TRUE(rig.answer("list sync folders b1 /", listed({file("a.txt"), file("b.txt")}), listed({})));
    item(*rig.panel.pane(true)->folderMenu(), "Upload This Folder")->trigger();
    ASSERT_EQ(rig.count("transfer sync files"), 1);
    rig.context.mirror.apply({ModelField::Sync, ModelField::RemoteSyncBusy}, [](ModelState& state) {
        state.remoteSyncBusy = true;
        state.sync->busy = true;
        state.sync->status = "Uploading 1/2 · a.txt";
        state.sync->progress = AmbrelProtocol::ProjectSyncProgress{"Uploading 1/2 · a.txt", 0, 2, std::nullopt};
    });
    EXPECT_FALSE(UITest::child<QWidget>(rig.panel, "busyRow")->isHidden());
    EXPECT_EQ(UITest::child<QLabel>(rig.panel, "busyStatus")->text(), "Uploading 1/2 · a.txt");
    EXPECT_FALSE(UITest::child<QWidget>(rig.panel, "transferProgress")->isHidden());
    EXPECT_FALSE(UITest::child<QWidget>(rig.panel, "locationRow")->isEnabled());
    EXPECT_FALSE(UITest::child<QToolButton>(rig.panel, "refreshFolders")->isEnabled());
    auto* cancel = UITest::child<QPushButton>(rig.panel, "cancelAction");
    ASSERT_FALSE(cancel->isHidden());
    cancel->click();
    // Cancelling is only recorded. The transfer stays open until the test completes it below,
    // after the mirror has gone idle.
    EXPECT_EQ(rig.context.actions->cancelled(), std::vector<std::string>{"transfer sync files"});

    rig.context.mirror.apply({ModelField::Sync, ModelField::RemoteSyncBusy}, [](ModelState& state) {
        state.remoteSyncBusy = false;
        state.sync->busy = false;
        state.sync->status = "Transfer stopped. Completed files are kept. Retry explicitly after reconnecting.";
    });
    // The result carries no error, so the sentence shown next comes from the panel remembering the
    // cancel and not from the action.
    ASSERT_TRUE(rig.context.actions->complete("transfer sync files", ActionResult<void>{}));
    EXPECT_EQ(rig.issue(), Panel::cancelledText);
    ASSERT_EQ(rig.count("list sync folders b1 /"), 2);
    // The Proxy now holds the first of the two files, as after a transfer stopped halfway.
    ASSERT_TRUE(rig.answer("list sync folders b1 /", listed({file("a.txt"), file("b.txt")}), listed({file("a.txt")})));
    EXPECT_EQ(rig.panel.pane(true)->rows()->rowCount(), 1);
    // The message survives the listing; the synchronizer's own line shows beside it.
    EXPECT_EQ(rig.issue(), Panel::cancelledText);
    EXPECT_TRUE(UITest::child<QWidget>(rig.panel, "busyRow")->isHidden());
    EXPECT_EQ(UITest::child<QLabel>(rig.panel, "syncStatus")->text(),
        "Transfer stopped. Completed files are kept. Retry explicitly after reconnecting.");
}

TEST(ProjectFileSyncPanel, EachPaneShowsItsOwnNotesAndDetails)
{
    Rig rig;
    std::vector<FileEntry> many;
    // Makes 1001 files, one more than the pane shows. Counting from 1000 gives every name four
    // digits, "f1000.txt" to "f2000.txt", so order by name and order by number agree and row 0 is
    // known.
    for (int index = 0; index < 1001; ++index)
        many.push_back(file("f" + std::to_string(1000 + index) + ".txt", 2500));
    auto remote = listed(many);
    remote.truncated = true;
    // Only the first file is ignored, so row 0 shows the exclusion in place of its size while row
    // 1 still shows the size.
    remote.ignoredPaths = std::vector<std::string>{"f1000.txt"};
    // The folder is missing here: listed, and empty.
    ASSERT_TRUE(rig.answer("list sync folders b1 /", listed({}), remote));

    auto* proxyRows = rig.panel.pane(true)->rows();
    EXPECT_EQ(proxyRows->rowCount(), 1000);
    EXPECT_FALSE(UITest::child<QLabel>(rig.panel, "proxyTruncatedNote")->isHidden());
    EXPECT_EQ(UITest::child<QLabel>(rig.panel, "proxyTruncatedNote")->text(), "Showing the first 1,000 entries.");
    EXPECT_TRUE(UITest::child<QLabel>(rig.panel, "localTruncatedNote")->isHidden());
    EXPECT_FALSE(UITest::child<QLabel>(rig.panel, "localEmptyNote")->isHidden());
    EXPECT_EQ(UITest::child<QLabel>(rig.panel, "localEmptyNote")->text(), "Empty or not present here");
    EXPECT_TRUE(UITest::child<QLabel>(rig.panel, "proxyEmptyNote")->isHidden());
    EXPECT_EQ(proxyRows->data(proxyRows->index(0), SyncEntryListModel::DetailRole), "Excluded from auto sync");
    EXPECT_EQ(proxyRows->data(proxyRows->index(1), SyncEntryListModel::DetailRole),
        QString::fromStdString(formatByteCount(2500)));
    // The list lays its rows out on the next turn of the event loop.
    QCoreApplication::processEvents();
    UITest::saveArtifact(UITest::grab(rig.panel), "project-file-sync-panel");
}

TEST(ProjectFileSyncPanel, DeletionItemsAreDrawnInTheDestructiveColour)
{
    Rig rig;
    ASSERT_TRUE(rig.answer("list sync folders b1 /", listed({file("only-here.txt")}), listed({})));
    QMenu* menu = rig.clickRow(false, 0);
    ASSERT_NE(menu, nullptr);
    QAction* keep = item(*menu, "Keep Proxy Deletion…");
    QAction* plain = nullptr;
    // Takes the first enabled, ordinary item as the comparison; once one is found, the later items
    // are passed over.
    for (QAction* action : menu->actions())
        if (!plain && action->isEnabled() && !action->isSeparator() && !isDestructive(*action))
            plain = action;
    ASSERT_TRUE(keep && plain);
    EXPECT_TRUE(isDestructive(*keep));
    // The highlighted item keeps the highlight's colours; the others show what they are.
    menu->setActiveAction(plain);
    const QImage image = menu->grab().toImage();
    const QColor danger = Theme::get().color(Palette::danger);
    // Counts the pixels of an item's area that are close to the danger colour. The item's geometry
    // is used directly as image coordinates, which holds while one widget unit is one image pixel.
    const auto inDanger = [&](const QAction* action) {
        int found = 0;
        const QRect area = menu->actionGeometry(const_cast<QAction*>(action));
        // QRect's bottom() and right() are the last row and column inside the area, hence the <=
        // in both loops.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor at = image.pixelColor(x, y);
                // The differences of the three channels are added up and must stay below 30: 10 +
                // 10 + 9 counts as the colour, 10 + 10 + 10 does not. This admits slightly blended
                // edges of the letters.
                found += std::abs(at.red() - danger.red()) + std::abs(at.green() - danger.green())
                        + std::abs(at.blue() - danger.blue())
                    < 30;
            }
        return found;
    };
    // Smoothed text has few pixels of the pure colour, so a handful is enough here, while the
    // plain item must have none.
    EXPECT_GT(inDanger(keep), 10);
    EXPECT_EQ(inDanger(plain), 0);
    UITest::saveArtifact(image, "sync-item-menu-destructive");
}

} // namespace ProjectFileSyncPanelTests
