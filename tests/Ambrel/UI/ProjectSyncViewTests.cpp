// The "Sync Details" sheet over a mirror the tests fill, with actions that record.
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/SyncViews/ProjectSyncView.hpp"
#include "WidgetTestSupport.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

using namespace Ambrel::UI;

namespace {

// Serves both as the error of a refused unlink and as the text the sheet is expected to show
// unchanged.
constexpr const char* pendingRefusal = "This project has task changes waiting to sync. Pull them before unlinking.";

// A Client linked to "proxy-a" with one File Sync link whose sessions `pending` are still out.
void linkOneSyncProject(UITest::FakeUIContext& context, std::vector<std::string> pending = {})
{
    context.mirror.apply({ModelField::Sync, ModelField::LocalDeviceId, ModelField::UpstreamProxyPairing},
        [&](ModelState& state) {
            state.localDeviceId = "client";
            AmbrelClient::Pairing pairing;
            pairing.id = "pair-a";
            pairing.macDeviceId = "proxy-a";
            pairing.iosDeviceId = "client";
            state.upstreamProxyPairing = pairing;
            Ambrel::Sync::Bindings::ProjectSyncBinding binding;
            binding.id = "link-1";
            binding.name = "demo";
            binding.projectID = "project-1";
            binding.localPath = "/home/me/demo";
            binding.proxyID = "proxy-a";
            binding.clientID = "client";
            // Without pending sessions the field is left unset instead of being given an empty
            // list.
            if (!pending.empty())
                binding.pendingSessions = pending;
            state.sync = SyncState{};
            state.sync->bindings = {binding};
        });
}

// Changes the existing sync state in place. It must already be there, so linkOneSyncProject() has
// to run first.
void setSyncState(UITest::FakeUIContext& context, const std::function<void(SyncState&)>& change)
{
    context.mirror.apply({ModelField::Sync}, [&](ModelState& state) { change(*state.sync); });
}

struct SyncDetailsSheet {
    // The view member is built before this body runs, so the link reaches it as a change of the
    // mirror and not as its starting state.
    explicit SyncDetailsSheet(std::vector<std::string> pending = {})
    {
        linkOneSyncProject(context, std::move(pending));
        view.show();
    }

    QPushButton* cardButton(const char* name) { return UITest::child<QPushButton>(view, name); }
    QLabel* errorLine() { return UITest::child<QLabel>(view, "syncDetailsError"); }
    std::vector<std::string> recorded() const { return context.actions->recorded(); }

    UITest::FakeUIContext context;
    std::vector<std::string> selected;
    // Declared last, because it is handed the context and its callback writes to the list above.
    ProjectSyncView view{context, [this](const std::string& project) { selected.push_back(project); }};
};

} // namespace

TEST(ProjectSyncView, ShowsTheLinkAndLoadsTheBindingsOnce)
{
    SyncDetailsSheet sheet;
    EXPECT_EQ(UITest::child<QLabel>(sheet.view, "syncLinkHeading")->text(), QStringLiteral("demo \u00b7 File Sync"));
    EXPECT_TRUE(sheet.cardButton("switchToGit")->isVisibleTo(&sheet.view));
    EXPECT_EQ(sheet.recorded(), std::vector<std::string>{"loadIfNeeded"});
    // Hiding and showing happens while the load is still open, so it must not start a second one.
    sheet.view.hide();
    sheet.view.show();
    EXPECT_EQ(sheet.recorded(), std::vector<std::string>{"loadIfNeeded"});

    // A string in the braces makes a failed result and empty braces a successful one. The sheet
    // puts its own words before the error.
    ASSERT_TRUE(sheet.context.actions->complete("loadIfNeeded", ActionResult<void>{"The file is damaged."}));
    EXPECT_EQ(sheet.errorLine()->text(), QStringLiteral("Could not load sync state: The file is damaged."));
    UITest::saveArtifact(UITest::grab(sheet.view), "sync-details");
}

TEST(ProjectSyncView, ARefusedUnlinkKeepsItsLineOverTheSynchronizersError)
{
    SyncDetailsSheet sheet({"a"});
    // Pending sessions lock the exclusions, while the unlink button can still be pressed; there
    // the refusal comes from the action's result.
    EXPECT_FALSE(sheet.cardButton("syncLinkExclusions")->isEnabled());
    QTest::mouseClick(sheet.cardButton("unlinkSyncLink"), Qt::LeftButton);
    ASSERT_TRUE(sheet.context.actions->complete("unlink", ActionResult<void>{pendingRefusal}));
    EXPECT_TRUE(sheet.errorLine()->isVisibleTo(&sheet.view));
    EXPECT_EQ(sheet.errorLine()->text(), QString::fromUtf8(pendingRefusal));
    EXPECT_EQ(sheet.errorLine()->palette().color(QPalette::WindowText), Theme::get().color(Palette::danger));

    QTest::mouseClick(sheet.cardButton("switchToGit"), Qt::LeftButton);
    // Neither a later action that succeeds nor an error from the synchronizer may replace the
    // refusal, which stays until something clears the sheet's own line.
    ASSERT_TRUE(sheet.context.actions->complete("enableGitSync", ActionResult<void>{}));
    setSyncState(sheet.context, [](SyncState& sync) { sync.error = "Proxy went away."; });
    EXPECT_EQ(sheet.errorLine()->text(), QString::fromUtf8(pendingRefusal));
}

TEST(ProjectSyncView, StaysOpenWhileTheSynchronizerIsBusy)
{
    SyncDetailsSheet sheet;
    auto* done = sheet.cardButton("syncDetailsDone");
    setSyncState(sheet.context, [](SyncState& sync) { sync.busy = true; });
    EXPECT_FALSE(done->isEnabled());
    // Escape and close() are two ways out of the sheet, and both must be refused while it is busy.
    QTest::keyClick(&sheet.view, Qt::Key_Escape);
    EXPECT_TRUE(sheet.view.isVisible());
    sheet.view.close();
    EXPECT_TRUE(sheet.view.isVisible());

    setSyncState(sheet.context, [](SyncState& sync) { sync.busy = false; });
    EXPECT_TRUE(done->isEnabled());
    // The same key now closes the sheet, which shows that the busy state was what held it open.
    QTest::keyClick(&sheet.view, Qt::Key_Escape);
    EXPECT_FALSE(sheet.view.isVisible());
}

TEST(ProjectSyncView, ASuccessfulSyncSettlesTheCardsSessionsWithoutUnmarkingThem)
{
    SyncDetailsSheet sheet({"a", "b"});
    QTest::mouseClick(sheet.cardButton("syncBothSides"), Qt::LeftButton);
    // A session marked while the sync ran stays marked in the binding: the sheet settles the
    // sessions its card held when the button was pressed.
    linkOneSyncProject(sheet.context, {"a", "b", "c"});
    // Of the project's failed sessions, the one a sync failure stopped is mended too; a message
    // the Proxy may not have received, and another project's failure, are not.
    sheet.context.mirror.apply({ModelField::Summaries, ModelField::RemoteTaskErrors}, [](ModelState& state) {
        // Three failed sessions, each testing one condition: "conflict" has the right project and
        // a sync failure, "undelivered" has the right project but another kind of error, and
        // "elsewhere" has the sync failure but belongs to another project.
        for (const auto& [id, project] : {std::pair{"conflict", "project-1"}, std::pair{"undelivered", "project-1"},
                 std::pair{"elsewhere", "project-2"}}) {
            AmbrelProtocol::SessionSummary summary;
            summary.id = id;
            summary.projectId = project;
            state.summaries.push_back(summary);
        }
        state.remoteTaskErrors["conflict"] = "Files changed again during two-way synchronization.";
        state.remoteTaskErrors["undelivered"]
            = "Could not confirm task delivery or status. Check the conversation on Proxy before sending again. x";
        state.remoteTaskErrors["elsewhere"] = "Files changed again during two-way synchronization.";
    });
    ASSERT_TRUE(sheet.context.actions->complete("syncBothSides", ActionResult<void>{}));
    // The order counts too: first the card's sessions "a" and "b", then the mended "conflict", and
    // the automatic sync last, once all are settled. "c" was marked after the press and is missing
    // on purpose.
    const std::vector<std::string> expected{"loadIfNeeded", "syncBothSides", "settleRemoteSession a",
        "settleRemoteSession b", "settleRemoteSession conflict", "scheduleRemoteAutoSync"};
    EXPECT_EQ(sheet.recorded(), expected);
    const auto recorded = sheet.recorded();
    EXPECT_TRUE(std::none_of(recorded.begin(), recorded.end(),
        [](const std::string& what) { return what.find("setPendingSession") != std::string::npos; }));
}

TEST(ProjectSyncView, AFailedSyncShowsItsErrorAndSettlesNothing)
{
    SyncDetailsSheet sheet({"a"});
    // The refused unlink puts a line on the sheet first, so that there is something for the
    // two-way sync to clear.
    QTest::mouseClick(sheet.cardButton("unlinkSyncLink"), Qt::LeftButton);
    sheet.context.actions->complete("unlink", ActionResult<void>{pendingRefusal});
    // Only a two-way sync clears the sheet's own line before it starts.
    QTest::mouseClick(sheet.cardButton("syncBothSides"), Qt::LeftButton);
    EXPECT_FALSE(sheet.errorLine()->isVisibleTo(&sheet.view));
    sheet.context.actions->complete(
        "syncBothSides", ActionResult<void>{"Another project synchronization is in progress."});
    EXPECT_EQ(sheet.errorLine()->text(), QStringLiteral("Another project synchronization is in progress."));
    // After the failure no session is settled and no automatic sync is scheduled.
    EXPECT_EQ(sheet.recorded(), (std::vector<std::string>{"loadIfNeeded", "unlink", "syncBothSides"}));
}

TEST(ProjectSyncView, ToldOfEachProjectSelectedAfterOpening)
{
    UITest::FakeUIContext context;
    linkOneSyncProject(context);
    // Selected before the view exists, so "before" must not be reported.
    setSyncState(context, [](SyncState& sync) { sync.selectedProjectID = "before"; });
    std::vector<std::string> selected;
    ProjectSyncView view(context, [&](const std::string& project) { selected.push_back(project); });
    view.show();
    // A change of the sync state that leaves the selection alone must not be reported as a new
    // one.
    setSyncState(context, [](SyncState& sync) { sync.status = "Checking project changes…"; });
    setSyncState(context, [](SyncState& sync) { sync.selectedProjectID = "project-1"; });
    // Clearing the selection reports nothing, but it makes the next choice of the same project
    // count as new. That is why "project-1" is expected twice.
    setSyncState(context, [](SyncState& sync) { sync.selectedProjectID.reset(); });
    setSyncState(context, [](SyncState& sync) { sync.selectedProjectID = "project-1"; });
    EXPECT_EQ(selected, (std::vector<std::string>{"project-1", "project-1"}));
}

TEST(ProjectSyncView, TabReadsTheCardBeforeDone)
{
    SyncDetailsSheet sheet;
    auto* unlink = sheet.cardButton("unlinkSyncLink");
    QWidget* next = unlink->nextInFocusChain();
    // The focus chain also holds widgets that take no focus, such as labels, and these are
    // skipped. The chain is a ring, so the walk comes back to the unlink button at the latest if
    // nothing else takes focus.
    while (next && next->focusPolicy() == Qt::NoFocus)
        next = next->nextInFocusChain();
    EXPECT_EQ(next, sheet.cardButton("syncDetailsDone"));
}
