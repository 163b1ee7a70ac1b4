/*
 * Drives the folder sync panel's model without a window, a network or a synchronizer. Calls such
 * as `appear`, `reload` and `openFolder` hand back a listing request with a token, and the test
 * plays the caller by giving that token back with two listings or a failure. Transfers and
 * deletions work alike: they return an action with an identifier, which `finishAction` must be
 * given to end it and get the next listing request. A `ModelState` built by the helpers goes into
 * most calls and decides which bindings are visible and whether something else is busy.
 */
#include "Ambrel/UIModels/SyncViews/ProjectFileSyncPanelViewModel.hpp"

#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "Ambrel/UIModels/SyncViews/VisibleSyncBindings.hpp"
#include "ProxyStateFixtures.hpp"

#include <gtest/gtest.h>

#include <set>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace ProjectFileSyncPanelViewModelTests {

using Ambrel::UI::ModelState;
using Ambrel::UI::visibleSyncBindings;
using AmbrelProtocol::FileEntry;
using AmbrelProtocol::ProjectSyncResult;
using Panel = Ambrel::UI::ProjectFileSyncPanelViewModel;
using Kind = Panel::MenuItem::Kind;
using Direction = Panel::Direction;

namespace {

// The default proxy and client match the pairing and device in `syncLinkedState`, so a binding is
// visible there unless a test changes one of them. The default path is for tests that do not touch
// the disk.
Ambrel::Sync::Bindings::ProjectSyncBinding syncBinding(std::string id, std::string project,
    std::string proxy = "proxy-a", std::string client = "client", std::string localPath = "/tmp/none")
{
    Ambrel::Sync::Bindings::ProjectSyncBinding made;
    made.id = std::move(id);
    made.projectID = std::move(project);
    // Reads `made.id`, not `id`, which has been moved from by now. The panel shows this name as
    // its location at the project's root.
    made.name = "Name " + made.id;
    made.proxyID = std::move(proxy);
    made.clientID = std::move(client);
    made.localPath = std::move(localPath);
    return made;
}

// A Client paired with "proxy-a" whose synchronizer holds `bindings`.
ModelState syncLinkedState(std::vector<Ambrel::Sync::Bindings::ProjectSyncBinding> bindings)
{
    ModelState state;
    state.localDeviceId = "client";
    state.upstreamProxyPairing = UITest::proxyPairing("pair-a", UITest::proxyDevice("proxy-a"));
    state.sync = Ambrel::UI::SyncState{};
    state.sync->bindings = std::move(bindings);
    return state;
}

// A size of `std::nullopt` stands for a listing that gives none, which the panes show as an empty
// detail.
FileEntry syncFile(std::string path, std::optional<std::int64_t> size = 10)
{
    FileEntry entry;
    entry.path = path;
    // Takes what follows the last slash: in "docs/a.txt" the slash is at 4, so the name starts at
    // 5 and is "a.txt". Without a slash the whole path is the name; adding 1 to `npos` must be
    // avoided.
    entry.name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    entry.size = size;
    return entry;
}

// Goes through `syncFile` for path and name, then marks the entry as a folder. It has no size, so
// no size text can appear in its row.
FileEntry syncFolder(std::string path)
{
    FileEntry entry = syncFile(std::move(path), std::nullopt);
    entry.isDirectory = true;
    return entry;
}

// `truncated` is left untouched unless asked for, so a test can also give an answer that carries
// no flag.
ProjectSyncResult sideListing(std::vector<FileEntry> entries, bool truncated = false)
{
    ProjectSyncResult result;
    result.entries = std::move(entries);
    if (truncated)
        result.truncated = true;
    return result;
}

// Labels of the shown items with "+" for enabled and "-" for disabled, dividers as "|".
std::string syncMenuText(const std::vector<Panel::MenuItem>& items)
{
    // Each item ends in ";", so one string compares labels, order, count and state together. An
    // enabled destructive item reads "+Keep Proxy Deletion…!;" and a divider "|;".
    std::ostringstream out;
    for (const auto& item : items) {
        if (item.kind == Kind::Divider)
            out << "|";
        else
            out << (item.enabled ? "+" : "-") << item.label << (item.destructive ? "!" : "");
        out << ";";
    }
    return out.str();
}

// A panel listed at the root of binding "b1".
Panel syncListedPanel(const ModelState& state, ProjectSyncResult here, ProjectSyncResult there)
{
    // `state` must hold a visible binding, or `appear` gives no request and there is no token to
    // read. The token has to be that request's own, since the panel ignores listings with an older
    // one.
    Panel panel;
    auto request = panel.appear(state, std::nullopt);
    EXPECT_TRUE(request);
    panel.finishListing(request->token, std::move(here), std::move(there));
    return panel;
}

} // namespace

TEST(VisibleSyncBindings, KeepsTheUpstreamPairingsBindingsOfThisComputerInOrder)
{
    // Each of the two middle bindings differs in one thing, the proxy or the client, so each
    // condition is tested alone.
    auto state = syncLinkedState({syncBinding("b1", "p1"), syncBinding("other-proxy", "p2", "proxy-b"),
        syncBinding("other-client", "p3", "proxy-a", "someone"), syncBinding("b2", "p4")});
    std::vector<std::string> ids;
    for (const auto& kept : visibleSyncBindings(state))
        ids.push_back(kept.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"b1", "b2"}));

    // Without a pairing no proxy can match. The state is then built anew, so that the missing
    // device identifier is the one cause of the second empty result.
    state.upstreamProxyPairing.reset();
    EXPECT_TRUE(visibleSyncBindings(state).empty());
    state = syncLinkedState({syncBinding("b1", "p1")});
    state.localDeviceId.reset();
    EXPECT_TRUE(visibleSyncBindings(state).empty());
}

TEST(ProjectFileSyncPanelViewModel, AppearingSelectsThePreferredElseTheFirstBinding)
{
    const auto state = syncLinkedState({syncBinding("b1", "p1"), syncBinding("b2", "p2")});
    struct Case {
        std::optional<std::string> preferred;
        std::string selected;
    };
    // The preference is a project's identifier, not a binding's: "p2" selects "b2". The unknown
    // "p9" falls back to the first binding, just as no preference does.
    for (const Case& c : {Case{"p2", "b2"}, Case{"p9", "b1"}, Case{std::nullopt, "b1"}}) {
        Panel panel(c.preferred);
        const auto request = panel.appear(state, std::nullopt);
        EXPECT_EQ(panel.selectedBinding, c.selected);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->bindingID, c.selected);
        // An empty path is the root of the project.
        EXPECT_EQ(request->path, "");
        EXPECT_TRUE(panel.loading);
    }

    // Nothing linked: nothing selected, nothing listed, and a load error stays.
    Panel empty;
    // With no binding there is nothing to list, so no request comes back and the load error has
    // nothing to replace it.
    EXPECT_FALSE(empty.appear(syncLinkedState({}), std::string("disk gone")));
    EXPECT_EQ(empty.selectedBinding, "");
    EXPECT_EQ(empty.issue, "disk gone");
    // A selected binding's listing clears the load error.
    Panel some;
    EXPECT_TRUE(some.appear(state, std::string("disk gone")));
    EXPECT_FALSE(some.issue);
}

TEST(ProjectFileSyncPanelViewModel, OnlyTheNewestListingIsApplied)
{
    const auto state = syncLinkedState({syncBinding("b1", "p1")});
    Panel panel;
    // The second request is made while the first is still open. A reload must not wait for it, but
    // has to take a new token so the two answers can be told apart.
    const auto first = panel.appear(state, std::nullopt);
    const auto second = panel.reload(state);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->token, second->token);

    // The answers arrive in the wrong order: the newest first, then a failure and a list for the
    // older token. Neither late one may change the issue, the loading flag or the rows.
    panel.finishListing(second->token, sideListing({syncFile("new")}), sideListing({}));
    panel.failListing(first->token, "old failure");
    panel.finishListing(first->token, sideListing({syncFile("old")}), sideListing({}));
    EXPECT_FALSE(panel.issue);
    EXPECT_FALSE(panel.loading);
    ASSERT_EQ(panel.pane(false).rows.size(), 1u);
    EXPECT_EQ(panel.pane(false).rows[0].entry.path, "new");

    // A failure leaves both panes without a list or an empty note.
    const auto third = panel.reload(state);
    // After a failure it is not known whether the folder is empty, so the panes must not claim
    // that it is. The list from the second request is dropped too.
    panel.failListing(third->token, "Update both Client and Proxy");
    EXPECT_EQ(panel.issue, "Update both Client and Proxy");
    EXPECT_FALSE(panel.loading);
    for (bool proxy : {false, true}) {
        EXPECT_TRUE(panel.pane(proxy).rows.empty());
        EXPECT_FALSE(panel.pane(proxy).showsEmptyNote);
    }

    // Closing the panel drops what is still outstanding.
    const auto fourth = panel.reload(state);
    EXPECT_FALSE(panel.disappear());
    // The token was the newest until `disappear`, so closing the panel has to make it invalid.
    // `entries` is still unset from the failure before, and the late list must not fill it.
    panel.finishListing(fourth->token, sideListing({syncFile("late")}), sideListing({}));
    EXPECT_FALSE(panel.local.entries);
}

TEST(ProjectFileSyncPanelViewModel, NavigationAndLocationText)
{
    const auto state = syncLinkedState({syncBinding("b1", "p1"), syncBinding("b2", "p2")});
    Panel panel;
    panel.appear(state, std::nullopt);
    EXPECT_FALSE(panel.canGoUp());
    EXPECT_EQ(panel.locationText(state), "Name b1");

    // No listing is finished in this test, so moving to another folder has to work while one is
    // still open.
    auto request = panel.openFolder(syncFolder("src/app"), state);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "src/app");
    EXPECT_EQ(panel.locationText(state), "src/app");
    // Each step cuts the last part of the path: "src/app", "src", "". At the root a further step
    // still gives a request, again for "", and does not fail.
    EXPECT_EQ(panel.goUp(state)->path, "src");
    EXPECT_EQ(panel.goUp(state)->path, "");
    EXPECT_EQ(panel.goUp(state)->path, "");

    panel.openFolder(syncFolder("src"), state);
    EXPECT_EQ(panel.goHome(state)->path, "");

    // Another project goes back to its root.
    panel.openFolder(syncFolder("src"), state);
    // The panel is in "src" here, a folder the other project need not have, so the path must be
    // emptied along with the change.
    request = panel.selectBinding("b2", state);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->bindingID, "b2");
    EXPECT_EQ(request->path, "");

    // A panel that never appeared has no binding whose name it could show, so it falls back to a
    // fixed word.
    Panel unbound;
    EXPECT_EQ(unbound.locationText(state), "Project");
}

TEST(ProjectFileSyncPanelViewModel, PanesShowTheirOwnSidesNotes)
{
    const auto state = syncLinkedState({syncBinding("b1", "p1")});
    // One entry for each kind of detail: a folder, a file with a size, an excluded file and a file
    // without a size. Sizes count in thousands, so 1'500'000 bytes read "1.5 MB".
    auto here = sideListing({syncFolder("src"), syncFile("a.txt", 1'500'000), syncFile("skip.log"), syncFile("nosize", std::nullopt)});
    here.ignoredPaths = std::vector<std::string>{"skip.log"};
    std::vector<FileEntry> many;
    // Exactly as many entries as a pane shows at most, so all of them appear and the note comes
    // from the flag alone.
    for (int i = 0; i < 1000; ++i)
        many.push_back(syncFile("f" + std::to_string(i)));
    const auto panel = syncListedPanel(state, here, sideListing(many, true));

    const auto localPane = panel.pane(false);
    ASSERT_EQ(localPane.rows.size(), 4u);
    EXPECT_EQ(localPane.rows[0].detail, "");
    EXPECT_EQ(localPane.rows[1].detail, "1.5 MB");
    EXPECT_EQ(localPane.rows[2].detail, "Excluded from auto sync");
    EXPECT_EQ(localPane.rows[3].detail, "");
    EXPECT_FALSE(localPane.showsTruncatedNote);
    EXPECT_FALSE(localPane.showsEmptyNote);

    // The files the last sync found changed on both sides, and the folders that hold them, say so.
    const auto conflicts = Panel::conflictPaths(std::string("Both sides changed 2 file(s) and they could not be merged "
                                                            "automatically. Open Folder Sync, then retry.\na.txt\nsrc/main.c"));
    // The paths follow the sentence, one on each line. They count only after a sentence about
    // changes on both sides: "Sync stopped." with a path under it gives an empty set.
    EXPECT_EQ(conflicts, (std::set<std::string>{"a.txt", "src/main.c"}));
    EXPECT_TRUE(Panel::conflictPaths(std::string("Sync stopped.\na.txt")).empty());
    // The folder "src" is marked because "src/main.c" lies in it, though the set does not name the
    // folder itself. For "a.txt" the conflict takes the place of the size.
    const auto marked = panel.pane(false, conflicts);
    EXPECT_EQ(marked.rows[0].detail, "Holds files changed on both sides");
    EXPECT_EQ(marked.rows[1].detail, "Changed on both sides");
    EXPECT_EQ(marked.rows[2].detail, "Excluded from auto sync");

    const auto proxyPane = panel.pane(true);
    EXPECT_EQ(proxyPane.rows.size(), 1000u);
    EXPECT_TRUE(proxyPane.showsTruncatedNote);

    // An answer longer than the cap is cut, and says so, even without its flag.
    many.push_back(syncFile("f1000"));
    // There are now 1001 entries and no flag. The pane drops the last one and has to work out from
    // the count that something is left out.
    const auto overlong = syncListedPanel(state, sideListing({}), sideListing(many));
    EXPECT_EQ(overlong.pane(true).rows.size(), 1000u);
    EXPECT_TRUE(overlong.pane(true).showsTruncatedNote);
    EXPECT_FALSE(overlong.pane(false).showsTruncatedNote);

    // A folder missing on one side: the note in that pane only, once loading ended.
    const auto missing = syncListedPanel(state, sideListing({}), here);
    // The listing of this Mac's side is there but has no entries, which differs from having no
    // listing, as after a failure.
    EXPECT_TRUE(missing.pane(false).showsEmptyNote);
    EXPECT_FALSE(missing.pane(true).showsEmptyNote);
    auto stillLoading = missing;
    // The lists are unchanged, so the loading flag alone hides the note. Otherwise it could flash
    // up while a new answer is on its way.
    stillLoading.loading = true;
    EXPECT_FALSE(stillLoading.pane(false).showsEmptyNote);
}

TEST(ProjectFileSyncPanelViewModel, ItemMenusFollowBothListings)
{
    const auto state = syncLinkedState({syncBinding("b1", "p1")});
    const auto both = syncFile("both.txt");
    const auto onlyHere = syncFile("here.txt");
    const auto onlyThere = syncFile("there.txt");
    const auto dir = syncFolder("src");
    // A transfer is enabled when its source side lists the file. A file on just one side also gets
    // the item that keeps the other side's deletion.
    const auto listed = syncListedPanel(state, sideListing({dir, both, onlyHere}), sideListing({dir, both, onlyThere}));
    // The Proxy's list is cut, so "here.txt" missing from it does not prove the file was deleted
    // there. Its menu must then not offer to keep a deletion.
    const auto capped = syncListedPanel(state, sideListing({both, onlyHere}), sideListing({both}, true));
    Panel unlisted;

    // Shared by the expected menus whose entry has no protected rule, with the divider before it.
    // ".ambrelignore" further down needs its own ending, as its first two items are disabled.
    const std::string tail = "|;+Ignore in Auto Sync;+Remove Manual Ignore;+Edit Ignore Rules…;";
    struct Case {
        const char* name;
        const Panel& panel;
        FileEntry entry;
        std::string menu;
    };
    const Case cases[] = {
        {"folder", listed, dir, "+Open Folder;|;+Upload → Proxy;+Download → Local;+Sync Both Sides;" + tail},
        {"file on both sides", listed, both, "+Upload → Proxy;+Download → Local;+Sync Both Sides;" + tail},
        {"file only here", listed, onlyHere,
            "+Upload → Proxy;-Download → Local;+Sync Both Sides;+Keep Proxy Deletion…!;" + tail},
        {"file only on the Proxy", listed, onlyThere,
            "-Upload → Proxy;+Download → Local;+Sync Both Sides;+Keep Local Deletion…!;" + tail},
        {"sides not listed yet", unlisted, both, "-Upload → Proxy;-Download → Local;+Sync Both Sides;" + tail},
        {"file only here, Proxy listing truncated", capped, onlyHere,
            "+Upload → Proxy;-Download → Local;+Sync Both Sides;" + tail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(syncMenuText(c.panel.itemMenu(c.entry)), c.menu) << c.name;
    // A file the last sync found changed on both sides is compared while both sides list it.
    const std::set<std::string> conflicts{"both.txt", "here.txt"};
    // The comparison and its divider are put before the usual items. "here.txt" is in the set as
    // well, but the Proxy does not list it, so there is no second version to compare and its menu
    // stays as it was.
    EXPECT_EQ(syncMenuText(listed.itemMenu(both, conflicts)),
        "+Compare Versions…;|;+Upload → Proxy;+Download → Local;+Sync Both Sides;" + tail);
    EXPECT_EQ(syncMenuText(listed.itemMenu(onlyHere, conflicts)),
        "+Upload → Proxy;-Download → Local;+Sync Both Sides;+Keep Proxy Deletion…!;" + tail);

    // Neither side lists this file, so both transfers are disabled. The ignore items are disabled
    // because the rules file is itself protected; editing the rules stays possible.
    EXPECT_EQ(syncMenuText(Panel::itemMenu(syncFile(".ambrelignore"), listed)),
        "-Upload → Proxy;-Download → Local;+Sync Both Sides;|;-Ignore in Auto Sync;-Remove Manual Ignore;"
        "+Edit Ignore Rules…;");
    EXPECT_EQ(syncMenuText(Panel::folderMenu()), "+Upload This Folder;+Download This Folder;+Sync This Folder;");
}

TEST(ProjectFileSyncPanelViewModel, ComparingVersionsShowsTheirLinesOrSaysWhyNot)
{
    // The Proxy's text is the old side of the patch and this Mac's the new one, though this Mac's
    // is passed first. Swapping them would turn the signs round and contradict the caption.
    const auto diff = Panel::compareVersions("src/a.txt", "one\nmine\n", "one\ntheirs\n");
    EXPECT_EQ(diff.caption, "src/a.txt \u00B7 \u2212 Proxy, + this Mac");
    ASSERT_TRUE(diff.diff);
    EXPECT_EQ(diff.diff->patch, "--- a/src/a.txt\n+++ b/src/a.txt\n@@ -1,2 +1,2 @@\n one\n-theirs\n+mine\n");
    EXPECT_EQ(diff.note, std::nullopt);
    // `std::nullopt` means that side no longer holds the file, which is not the same as an empty
    // file.
    struct Case {
        const char* name;
        std::optional<std::string> local;
        std::optional<std::string> proxy;
        std::string note;
    };
    // The row that is not text gives its length, 5, because the string would otherwise end before
    // its zero byte.
    const Case cases[] = {
        {"same again", "x\n", "x\n", "Both versions are the same now. Retry Sync to go on."},
        {"gone here", std::nullopt, "x\n", "Only Proxy holds a.txt now. Refresh Folder Sync."},
        {"gone there", "x\n", std::nullopt, "Only this Mac holds a.txt now. Refresh Folder Sync."},
        {"not text", std::string("\x89PNG\0", 5), "x\n",
            "The versions differ, but they are not text. Choose Upload to keep this Mac's, or Download to keep "
            "Proxy's."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto shown = Panel::compareVersions("a.txt", row.local, row.proxy);
        // A note and a diff exclude each other: when there is nothing to show line by line, the
        // sentence takes the diff's place.
        EXPECT_EQ(shown.diff, std::nullopt);
        EXPECT_EQ(shown.note, row.note);
    }
}

TEST(ProjectFileSyncPanelViewModel, RuleProtection)
{
    struct Case {
        FileEntry entry;
        bool protectedRule;
    };
    // ".gitignore" is protected in a subfolder too, but ".ambrelignore" only at the root, so
    // "sub/.ambrelignore" is an ordinary file. "node_modules" is covered both as a folder and
    // through what lies in it. The empty path, the project's root, is not protected.
    const Case cases[] = {
        {syncFile(".ambrelignore"), true},
        {syncFile("x/.gitignore"), true},
        {syncFile("node_modules/a.js"), true},
        {syncFolder("node_modules"), true},
        {syncFile("src/a.js"), false},
        {syncFile("sub/.ambrelignore"), false},
        {syncFolder(""), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Panel::isRuleProtected(c.entry), c.protectedRule) << c.entry.path;
}

TEST(ProjectFileSyncPanelViewModel, OneActionAtATimeWithItsMessageKeptOverTheReload)
{
    const auto state = syncLinkedState({syncBinding("b1", "p1")});
    auto panel = syncListedPanel(state, sideListing({}), sideListing({}));

    // Acts on the folder being shown, here the root, hence the empty path with `isDirectory` set.
    // `removal` is unset for transfers; a set value marks a deletion.
    const auto upload = panel.performOnFolder(Direction::Upload, state);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->path, "");
    EXPECT_TRUE(upload->isDirectory);
    EXPECT_FALSE(upload->removal);
    EXPECT_TRUE(panel.isBusy(state));
    // Busy: a second action and a refresh do nothing; another project empties the path only.
    EXPECT_FALSE(panel.perform("a", false, Direction::Sync, state));
    // A reload gives no request while an action runs; the listing comes from `finishAction`
    // afterwards.
    EXPECT_FALSE(panel.reload(state));

    // The cancelled upload lists both panes again and keeps the cancellation sentence.
    EXPECT_FALSE(panel.finishAction("someone else", true, std::nullopt, state));
    // An unknown identifier did nothing just above, so the upload is still running and can be
    // ended here. As it was cancelled, the fixed sentence is shown and the error text "aborted" is
    // not.
    const auto relist = panel.finishAction(upload->actionID, true, std::string("aborted"), state);
    ASSERT_TRUE(relist);
    EXPECT_EQ(relist->path, "");
    EXPECT_EQ(panel.issue, Panel::cancelledText);
    EXPECT_FALSE(panel.actionID);

    // A failure keeps its text; a success clears the line.
    panel.finishListing(relist->token, sideListing({}), sideListing({}));
    // Starting an action clears the message of the one before, so an old cancellation does not
    // stand beside a running sync.
    auto sync = panel.perform("a.txt", false, Direction::Sync, state);
    EXPECT_FALSE(panel.issue);
    panel.finishAction(sync->actionID, false, std::string("Select a file or folder."), state);
    EXPECT_EQ(panel.issue, "Select a file or folder.");
    // `finishAction` starts a new listing that this test does not answer, so loading is ended by
    // hand before the next action.
    panel.loading = false;
    sync = panel.perform("a.txt", false, Direction::Sync, state);
    panel.finishAction(sync->actionID, false, std::nullopt, state);
    EXPECT_FALSE(panel.issue);

    // A remote sync elsewhere also blocks.
    panel.loading = false;
    // The panel has no action of its own and is not loading, so the flag in this copy of the state
    // is the one reason for the refusal.
    auto syncing = state;
    syncing.remoteSyncBusy = true;
    EXPECT_FALSE(panel.perform("a.txt", false, Direction::Upload, syncing));
}

TEST(ProjectFileSyncPanelViewModel, KeepingADeletion)
{
    auto state = syncLinkedState({syncBinding("b1", "p1"), syncBinding("b2", "p2")});
    auto panel = syncListedPanel(state, sideListing({}), sideListing({syncFile("docs/a.txt")}));

    // `true` means the file is to go from the Proxy, `false` from this Mac; the button and the
    // message follow it.
    panel.askDeletion(syncFile("docs/a.txt"), true);
    ASSERT_TRUE(panel.deletion);
    EXPECT_EQ(panel.deletion->title(), "Keep the deletion?");
    EXPECT_EQ(panel.deletion->buttonLabel(), "Remove from Proxy");
    EXPECT_EQ(panel.deletion->message(),
        "docs/a.txt will be removed from Proxy. A recovery copy is saved first. Retry Sync Both Sides afterward.");
    // Built directly to read the other side's wording without changing the dialog the panel has
    // open.
    Panel::DeletionChoice local{"x", syncFile("a"), false, "b1"};
    EXPECT_EQ(local.buttonLabel(), "Remove from Local");
    EXPECT_EQ(local.message(),
        "a will be removed from this Mac. A recovery copy is saved first. Retry Sync Both Sides afterward.");

    // The selection moved while the dialog was open: the confirmation removes nothing.
    const auto choice = *panel.deletion;
    const auto relisted = panel.preferredProjectChanged(std::string("p2"), state);
    ASSERT_TRUE(relisted);
    // Ends the listing first, so the refusal below comes from the changed binding and not from a
    // panel that is still loading.
    panel.finishListing(relisted->token, sideListing({}), sideListing({}));
    // Confirming must compare the choice's binding with the selected one; otherwise the file's
    // path would be removed in another project. The refusal also closes the dialog.
    EXPECT_FALSE(panel.confirmDeletion(choice, state));
    EXPECT_FALSE(panel.deletion);
    EXPECT_FALSE(panel.actionID);

    // For the current binding it runs, and a cancellation shows the error, not the transfer sentence.
    panel.askDeletion(syncFile("docs/a.txt"), false);
    const auto removal = panel.confirmDeletion(*panel.deletion, state);
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->bindingID, "b2");
    // Compared as an optional because a set `false`, removal from this Mac, must not be taken for
    // an unset value, which means a transfer.
    EXPECT_EQ(removal->removal, std::optional<bool>(false));
    // While it runs the presenter's preferred project is not followed.
    EXPECT_FALSE(panel.preferredProjectChanged(std::string("p1"), state));
    EXPECT_EQ(panel.selectedBinding, "b2");
    // It ends as cancelled, like the upload in the test before, but for a removal the given error
    // text is kept.
    panel.finishAction(removal->actionID, true, std::string("Operation canceled"), state);
    EXPECT_EQ(panel.issue, "Operation canceled");
}

TEST(ProjectFileSyncPanelViewModel, IgnoringEditsTheRulesHereThenUploadsThem)
{
    // The process identifier keeps runs at the same time apart, and the folder is emptied first in
    // case an earlier run left one of that name.
    const auto root = std::filesystem::temp_directory_path() / ("panel-rules-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "notes");
    std::ofstream(root / "notes" / "a.txt") << "a";
    // This binding needs a real folder, since ignoring a file writes to the rules file at its
    // root.
    auto state = syncLinkedState({syncBinding("b1", "p1", "proxy-a", "client", root.string())});
    auto panel = syncListedPanel(state, sideListing({syncFile("notes/a.txt")}), sideListing({}));

    // The action uploads the rules file, not the file being ignored. The rules file did not exist
    // before, so the edit has to create it.
    const auto upload = panel.setIgnored(syncFile("notes/a.txt"), true, state);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->path, ".ambrelignore");
    EXPECT_FALSE(upload->isDirectory);
    EXPECT_EQ(upload->direction, Direction::Upload);
    std::ifstream rules(root / ".ambrelignore");
    std::string text((std::istreambuf_iterator<char>(rules)), std::istreambuf_iterator<char>());
    // The rule is the path from the project's root with a slash in front.
    EXPECT_NE(text.find("/notes/a.txt"), std::string::npos) << text;

    // Saved in the editor while busy: nothing uploads, and the message says so.
    EXPECT_FALSE(panel.rulesSaved(state));
    EXPECT_EQ(panel.issue, Panel::rulesNotUploadedText);
    panel.finishAction(upload->actionID, false, std::nullopt, state);
    panel.loading = false;
    EXPECT_TRUE(panel.rulesSaved(state));

    // A failing edit uploads nothing.
    std::filesystem::remove_all(root);
    // A folder with something in it stands where the rules file belongs, so the edit cannot write
    // it.
    std::filesystem::create_directories(root / ".ambrelignore" / "blocked");
    Panel failing = syncListedPanel(state, sideListing({}), sideListing({}));
    // The failure has to show before an action is made: the message is set and the panel is left
    // without a running action.
    EXPECT_FALSE(failing.setIgnored(syncFile("notes/a.txt"), true, state));
    EXPECT_TRUE(failing.issue);
    EXPECT_FALSE(failing.actionID);

    // The editor can still be opened after the failed edit, and it gets the binding's local folder
    // as its root.
    failing.openRules(state);
    ASSERT_TRUE(failing.exclusionSelection);
    EXPECT_EQ(failing.exclusionSelection->root, root);
    EXPECT_FALSE(failing.exclusionSelection->addingProject);
    std::filesystem::remove_all(root);
}

TEST(ProjectFileSyncPanelViewModel, StatusAreaFollowsTheSynchronizerAndTheAction)
{
    auto state = syncLinkedState({syncBinding("b1", "p1")});
    AmbrelProtocol::ProjectSyncProgress half;
    half.completed = 1;
    half.total = 2;
    struct Case {
        const char* name;
        bool busy;
        bool acting;
        std::optional<AmbrelProtocol::ProjectSyncProgress> progress;
        Panel::StatusArea area;
    };
    // The idle row has a count of 1 of 2 but shows no progress, as a count left from an earlier
    // sync must not appear. While busy the same count gives 0.5, and a progress without numbers
    // gives none. The third value is true only for the panel's own action.
    const Case cases[] = {
        {"idle", false, false, half, {std::nullopt, false, false, "Done."}},
        {"synchronizer busy", true, false, half, {0.5, true, false, "Done."}},
        {"busy without a count", true, false, AmbrelProtocol::ProjectSyncProgress{}, {std::nullopt, true, false, "Done."}},
        {"action running", false, true, std::nullopt, {std::nullopt, true, true, "Done."}},
    };
    for (const auto& c : cases) {
        state.sync->busy = c.busy;
        state.sync->status = "Done.";
        state.sync->progress = c.progress;
        // A new panel for each row, so no action carries over. It is listed with the synchronizer
        // already busy in two rows, so that must not keep `appear` from giving a request.
        auto panel = syncListedPanel(state, sideListing({}), sideListing({}));
        if (c.acting)
            panel.perform("a", false, Direction::Upload, state);
        EXPECT_EQ(panel.statusArea(state), c.area) << c.name;
    }
}

} // namespace ProjectFileSyncPanelViewModelTests
