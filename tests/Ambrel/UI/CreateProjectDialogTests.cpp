// The create-project sheet offscreen, its steps recorded: the folder loop through a Proxy, a
// failure and its retry, the wait for a busy synchroniser and cancelling.
#include "Ambrel/App/AppModelTestAccess.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MainWindow/CreateProjectDialog.hpp"
#include "Ambrel/UI/ModelBridgeRig.hpp"
#include "Ambrel/UI/Shell/ModelFeed.hpp"
#include "Ambrel/UI/SyncViews/ProjectExclusionsView.hpp"
#include "Ambrel/UIModels/MainWindow/CreateProjectViewModel.hpp"
#include "WidgetTestSupport.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>

using namespace Ambrel::UI;
using Ambrel::Host::ClientExecutionMode;
using Ambrel::Host::ExecutionMode;
using AmbrelProtocol::MacRole;

namespace {

// The exact words matter: they go in as a step's failure and are expected back in the error label
// unchanged.
const std::string refused = "Enable a dedicated Proxy workspace before importing a local project.";

// Puts the mirror in a known state: Client role, the given mode and a fresh SyncState. The fresh
// state also clears a busy flag or progress set earlier, so a test that wants one must set it
// after this call. It leaves `sync` engaged as well, which the tests need before they write
// through `state.sync->`.
void setMode(UITest::FakeUIContext& context, ClientExecutionMode mode)
{
    context.mirror.apply({ModelField::Mode, ModelField::Sync}, [mode](ModelState& state) {
        state.mode = ExecutionMode(MacRole::Client, mode);
        state.sync = SyncState{};
    });
}

// A sheet with folders whose exclusions were saved, and the calls of `onCreated`.
struct CreateSheet {
    // The callback captures `this`, so a CreateSheet must stay where it was built. Zero folders
    // gives an empty sheet, on which nothing can be created yet.
    CreateSheet(UITest::FakeUIContext& context, int folders)
        : context(context)
        , dialog(context, [this](std::string project, std::string group) { created.emplace_back(project, group); })
    {
        // Counts from 1 so the folder names match the "folder N of M" lines: four folders are f1
        // to f4, and f1 gives the project its proposed name.
        for (int index = 1; index <= folders; ++index)
            dialog.addReviewedFolder("/home/u/Documents/f" + std::to_string(index));
        dialog.show();
    }

    template <typename T>
    T* child(const char* name) { return UITest::child<T>(dialog, name); }
    QPushButton* primary() { return child<QPushButton>("createProjectButton"); }
    QPushButton* cancel() { return child<QPushButton>("createProjectCancel"); }
    QString progressLine() { return child<QLabel>("progressLine")->text(); }
    // Asks for visibility relative to the dialog, so a shown label is still reported once the
    // dialog itself is hidden. A hidden label gives nullopt, whatever text it still holds.
    std::optional<QString> error()
    {
        auto* label = child<QLabel>("createProjectError");
        return label->isVisibleTo(&dialog) ? std::optional(label->text()) : std::nullopt;
    }
    // The record keeps actions that were already answered, so this is the total since the context
    // was made, not the number waiting.
    long count(const std::string& what) const { return std::ranges::count(context.actions->recorded(), what); }
    // Needs at least one recorded action, as back() on an empty list is undefined.
    std::string last() const { return context.actions->recorded().back(); }
    // Answers the folder step in flight with an outcome. Busy goes through here too: it is a
    // result and not a failure, so the sentence stays empty. The sheet reacts within the call,
    // which is why the tests read its new state on the next line.
    bool completeFolder(FolderSyncStep step)
    {
        return context.actions->complete("prepareRemoteProject", ActionResult<FolderSyncStep>{step, std::nullopt});
    }
    bool failFolder(const std::string& sentence)
    {
        return context.actions->complete("prepareRemoteProject", ActionResult<FolderSyncStep>{std::nullopt, sentence});
    }
    // Answers "addGroup" or "updateGroup" with one project id per folder, in folder order: two
    // projects give p1 and p2 in group g1. The first id is the one `onCreated` later reports.
    bool completeGroup(const std::string& what, int projects)
    {
        ProjectGroupReady ready{{}, "g1"};
        for (int index = 1; index <= projects; ++index)
            ready.projectIDs.push_back("p" + std::to_string(index));
        return context.actions->complete(what, ActionResult<ProjectGroupReady>{ready, std::nullopt});
    }

    UITest::FakeUIContext& context;
    // Declared before the dialog, so it is destroyed after it and the dialog's callback has a live
    // list to write to for as long as the dialog exists.
    std::vector<std::pair<std::string, std::string>> created;
    CreateProjectDialog dialog;
};

} // namespace

// Folders 1 and 2 succeed, 3 fails, and the retry runs 3 and 4. That makes five folder steps in
// all and one "addGroup", since the retry updates the group it already has.
TEST(CreateProjectDialog, FailedFolderThroughAProxyRetriesFromThatFolderWithTheSameGroup)
{
    UITest::FakeUIContext context;
    setMode(context, ClientExecutionMode::Proxy);
    CreateSheet sheet(context, 4);
    EXPECT_EQ(sheet.dialog.width(), 620);
    EXPECT_EQ(sheet.dialog.findChild<QLineEdit*>("projectName")->text(), "f1");
    EXPECT_EQ(sheet.primary()->text(), "Create project");
    EXPECT_FALSE(sheet.child<QWidget>("createProjectProgress")->isVisible());

    QTest::mouseClick(sheet.primary(), Qt::LeftButton);
    EXPECT_EQ(sheet.last(), "addGroup");
    EXPECT_FALSE(sheet.primary()->isEnabled());
    // Cancel stays usable while the primary button is off, as it is the way to stop a running
    // sheet.
    EXPECT_TRUE(sheet.cancel()->isEnabled());
    ASSERT_TRUE(sheet.completeGroup("addGroup", 4));
    // The next step starts when the one before is answered, so the count equals the folder number
    // at the top of each round. When the loop ends, folder 3 is already under way.
    for (int folder = 1; folder <= 2; ++folder) {
        EXPECT_EQ(sheet.count("prepareRemoteProject"), folder);
        EXPECT_EQ(sheet.progressLine(), QStringLiteral("Synchronizing folder %1 of 4").arg(folder));
        ASSERT_TRUE(sheet.completeFolder(FolderSyncStep::Synchronized));
    }
    // The synchroniser's own progress moves the bar.
    context.mirror.apply({ModelField::Sync}, [](ModelState& state) {
        state.sync->status = "Uploading 3 files";
        state.sync->progress = AmbrelProtocol::ProjectSyncProgress{"files", 1, 4, std::nullopt};
    });
    QCoreApplication::processEvents();
    auto* bar = sheet.child<QProgressBar>("progressBar");
    // One of four files is a quarter of the bar. Comparing the ratio keeps the check free of the
    // scale the bar uses for its maximum.
    EXPECT_EQ(bar->value() * 4, bar->maximum());
    EXPECT_EQ(sheet.child<QLabel>("syncStatus")->text(), "Uploading 3 files");
    EXPECT_EQ(sheet.progressLine(), "Synchronizing folder 3 of 4");
    UITest::saveArtifact(UITest::grab(sheet.dialog), "create-project-working");
    ASSERT_TRUE(sheet.failFolder(refused));

    EXPECT_EQ(sheet.error(), QString::fromStdString(refused));
    EXPECT_EQ(sheet.child<QLabel>("createProjectError")->palette().color(QPalette::WindowText),
        Theme::get().color(Palette::danger));
    EXPECT_EQ(sheet.primary()->text(), "Retry Sync");
    EXPECT_TRUE(sheet.primary()->isEnabled());
    // After a failure the folder list is frozen. Progress is kept as a count of finished folders,
    // so removing one would change which folder the retry resumes from.
    EXPECT_FALSE(sheet.child<QPushButton>("addFolder")->isEnabled());
    for (auto* remove : sheet.dialog.findChildren<QPushButton*>("removeFolder"))
        EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(sheet.child<QWidget>("createProjectProgress")->isVisible());
    // The failed third folder is not counted, and this count is what makes the retry begin at
    // folder 3.
    EXPECT_EQ(sheet.dialog.state().completed, 2u);
    QCoreApplication::processEvents();
    UITest::saveArtifact(UITest::grab(sheet.dialog), "create-project-failed");

    QTest::mouseClick(sheet.primary(), Qt::LeftButton);
    EXPECT_EQ(sheet.count("addGroup"), 1);
    EXPECT_EQ(sheet.last(), "updateGroup");
    EXPECT_EQ(sheet.error(), std::nullopt);
    ASSERT_TRUE(sheet.completeGroup("updateGroup", 4));
    // Three steps from the first run and one new one: folders 1 and 2 are not sent again.
    EXPECT_EQ(sheet.count("prepareRemoteProject"), 4);
    EXPECT_EQ(sheet.progressLine(), "Synchronizing folder 3 of 4");
    ASSERT_TRUE(sheet.completeFolder(FolderSyncStep::Synchronized));
    EXPECT_EQ(sheet.progressLine(), "Synchronizing folder 4 of 4");
    // With one folder still to go the callback has not run. It comes once, after the last folder,
    // with the first project's id and the group's.
    EXPECT_TRUE(sheet.created.empty());
    ASSERT_TRUE(sheet.completeFolder(FolderSyncStep::Synchronized));
    EXPECT_EQ(sheet.created, (std::vector<std::pair<std::string, std::string>>{{"p1", "g1"}}));
    EXPECT_FALSE(sheet.dialog.isVisible());
    EXPECT_EQ(sheet.count("prepareRemoteProject"), 5);
}

TEST(CreateProjectDialog, BusySynchronizerIsAskedAgainUntilCancelEndsTheWait)
{
    UITest::FakeUIContext context;
    setMode(context, ClientExecutionMode::Proxy);
    CreateSheet sheet(context, 2);
    QTest::mouseClick(sheet.primary(), Qt::LeftButton);
    ASSERT_TRUE(sheet.completeGroup("addGroup", 2));
    ASSERT_TRUE(sheet.completeFolder(FolderSyncStep::Synchronized));

    // Busy neither finishes folder 2 nor fails it. The sheet starts a timer and asks for the same
    // folder again when it fires.
    ASSERT_TRUE(sheet.completeFolder(FolderSyncStep::Busy));
    auto* wait = sheet.dialog.findChild<QTimer*>("busyRetry");
    ASSERT_NE(wait, nullptr);
    EXPECT_TRUE(wait->isActive());
    EXPECT_EQ(wait->interval(), 150);
    // Still two steps: the sheet waits for the timer instead of asking again at once.
    EXPECT_EQ(sheet.count("prepareRemoteProject"), 2);
    // Waiting here runs the event loop, which lets the timer fire. The 5000 ms is an upper bound,
    // and the wait ends as soon as the third request is recorded.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.count("prepareRemoteProject") == 3; }, 5000));
    EXPECT_EQ(sheet.progressLine(), "Synchronizing folder 2 of 2");
    // A second Busy puts the sheet back into its wait, so the cancel below lands between two steps
    // and not during one.
    ASSERT_TRUE(sheet.completeFolder(FolderSyncStep::Busy));

    // Escape and the window's close button leave a working sheet alone.
    QTest::keyClick(&sheet.dialog, Qt::Key_Escape);
    sheet.dialog.close();
    EXPECT_TRUE(sheet.dialog.isVisible());

    // No step is in flight, so the cancel takes effect at once: the timer stops, the count stays
    // at 3 and the sheet remains open for a retry.
    QTest::mouseClick(sheet.cancel(), Qt::LeftButton);
    EXPECT_FALSE(wait->isActive());
    EXPECT_EQ(sheet.error(), "Synchronization cancelled.");
    EXPECT_EQ(sheet.primary()->text(), "Retry Sync");
    EXPECT_EQ(sheet.count("prepareRemoteProject"), 3);
    EXPECT_TRUE(sheet.dialog.isVisible());
    EXPECT_TRUE(sheet.created.empty());

    QTest::mouseClick(sheet.primary(), Qt::LeftButton);
    ASSERT_TRUE(sheet.completeGroup("updateGroup", 2));
    // The retry asks for folder 2 again. Folder 1 was done before the cancel and is not repeated.
    EXPECT_EQ(sheet.count("prepareRemoteProject"), 4);
    EXPECT_EQ(sheet.progressLine(), "Synchronizing folder 2 of 2");
}

// Here the cancel arrives while folder 1 is in flight. The sheet can't end until that step
// answers, so it shows a disabled "Cancelling…" in the meantime.
TEST(CreateProjectDialog, CancelDuringAStepLetsItFinishThenStops)
{
    UITest::FakeUIContext context;
    setMode(context, ClientExecutionMode::Proxy);
    CreateSheet sheet(context, 3);
    QTest::mouseClick(sheet.primary(), Qt::LeftButton);
    ASSERT_TRUE(sheet.completeGroup("addGroup", 3));
    QTest::mouseClick(sheet.cancel(), Qt::LeftButton);
    EXPECT_EQ(sheet.cancel()->text(), "Cancelling…");
    EXPECT_FALSE(sheet.cancel()->isEnabled());
    EXPECT_TRUE(sheet.dialog.isVisible());

    ASSERT_TRUE(sheet.completeFolder(FolderSyncStep::Synchronized));
    // Two folders remain, yet no second step was started. The one that finished after the cancel
    // still counts as completed.
    EXPECT_EQ(sheet.count("prepareRemoteProject"), 1);
    EXPECT_EQ(sheet.dialog.state().completed, 1u);
    EXPECT_EQ(sheet.error(), "Synchronization cancelled.");
    EXPECT_EQ(sheet.cancel()->text(), "Cancel");
    // Cancel now closes the sheet; the group and the folder done stay.
    QTest::mouseClick(sheet.cancel(), Qt::LeftButton);
    EXPECT_FALSE(sheet.dialog.isVisible());
    EXPECT_TRUE(sheet.created.empty());
}

TEST(CreateProjectDialog, WithoutAProxyCreatesAtOnceAndReturnInTheNameCreatesNothing)
{
    UITest::FakeUIContext context;
    setMode(context, ClientExecutionMode::Local);
    CreateSheet sheet(context, 2);
    auto* name = sheet.dialog.findChild<QLineEdit*>("projectName");
    name->setFocus();
    // Return in a line edit reaches the QDialog, which would press a default button. In this sheet
    // it must neither create the project nor close the window.
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(context.actions->recorded().empty());
    EXPECT_TRUE(sheet.dialog.isVisible());

    // A busy synchroniser holds back only a Client working through a Proxy.
    context.mirror.apply({ModelField::Sync}, [](ModelState& state) { state.sync->busy = true; });
    EXPECT_TRUE(sheet.primary()->isEnabled());
    setMode(context, ClientExecutionMode::Proxy);
    // Has to be set again, because setMode has just replaced the sync state and the busy flag with
    // it.
    context.mirror.apply({ModelField::Sync}, [](ModelState& state) { state.sync->busy = true; });
    EXPECT_FALSE(sheet.primary()->isEnabled());
    setMode(context, ClientExecutionMode::Local);

    QTest::mouseClick(sheet.primary(), Qt::LeftButton);
    ASSERT_TRUE(sheet.completeGroup("addGroup", 2));
    // In Local mode the group's answer is enough: no folder steps follow, and the sheet reports
    // the project and closes right away.
    EXPECT_EQ(sheet.count("prepareRemoteProject"), 0);
    EXPECT_EQ(sheet.created, (std::vector<std::pair<std::string, std::string>>{{"p1", "g1"}}));
    EXPECT_FALSE(sheet.dialog.isVisible());
}

TEST(CreateProjectDialog, FolderIsListedOnlyWhenItsExclusionsAreSaved)
{
    UITest::FakeUIContext context;
    setMode(context, ClientExecutionMode::Local);
    const auto folder = context.folder.path() / "api";
    std::filesystem::create_directories(folder);
    CreateSheet sheet(context, 0);
    EXPECT_FALSE(sheet.primary()->isEnabled());

    sheet.dialog.reviewFolder(folder);
    auto* editor = sheet.dialog.findChild<ProjectExclusionsView*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowModality(), Qt::WindowModal);
    editor->reject();
    // Lets a rejected editor that deletes itself later go now, so the next findChild returns the
    // new editor and not the old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.dialog.state().folders.empty());

    sheet.dialog.reviewFolder(folder);
    editor = sheet.dialog.findChild<ProjectExclusionsView*>();
    ASSERT_NE(editor, nullptr);
    auto* save = UITest::child<QPushButton>(*editor, "saveExclusions");
    // The save button is not enabled at once, so the event loop runs until it is, for at most a
    // minute.
    ASSERT_TRUE(QTest::qWaitFor([&] { return save->isEnabled(); }, 60'000));
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(sheet.dialog.state().folders, std::vector{folder});
    EXPECT_EQ(sheet.dialog.findChild<QLineEdit*>("projectName")->text(), "api");
    EXPECT_TRUE(sheet.primary()->isEnabled());
    // The sheet grew for the row instead of squeezing it.
    QCoreApplication::processEvents();
    auto* row = sheet.child<QWidget>("sourceFolder");
    EXPECT_GE(row->height(), row->sizeHint().height());

    QTest::mouseClick(sheet.child<QPushButton>("removeFolder"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet.dialog.state().folders.empty());
    // The name proposed from the first folder stays when that folder is removed, but without
    // folders the sheet can't create.
    EXPECT_EQ(sheet.dialog.findChild<QLineEdit*>("projectName")->text(), "api");
    EXPECT_FALSE(sheet.primary()->isEnabled());
}

TEST(CreateProjectDialog, OnTheRealModelTheGroupIsWrittenAndABusyFolderStepAnswersAtOnce)
{
    UITest::ModelBridgeRig rig;
    UITest::FakeUIContext fake;
    ModelMirror mirror;
    ModelFeed feed(rig.fixture.model, mirror);
    ModelActions actions(rig.fixture.model);
    // The mirror and the actions work on the real model, and the remaining services are fakes. The
    // context refers to objects declared above it, so they must outlive it and the dialog.
    UIContext context{mirror, actions, fake.windows, fake.notifier, fake.worker, fake.preferences, fake.browser,
        fake.revealer, [&] { return fake.now; }};
    feed.attach();
    // The empty job is a barrier: onMain returns once it has run, after the work queued there
    // before it. Only then is what the feed produced delivered.
    rig.onMain([] {});
    rig.deliver();

    std::vector<std::pair<std::string, std::string>> created;
    CreateProjectDialog dialog(
        context, [&](std::string project, std::string group) { created.emplace_back(project, group); });
    for (const char* name : {"api", "web"}) {
        std::filesystem::create_directories(fake.folder.path() / name);
        dialog.addReviewedFolder(fake.folder.path() / name);
    }
    dialog.show();
    QTest::mouseClick(UITest::child<QPushButton>(dialog, "createProjectButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !created.empty(); }, 60'000));

    std::vector<Ambrel::Host::SessionGroup> groups;
    std::vector<Ambrel::Host::Project> projects;
    // The configuration belongs to the model's main executor, so it is read there and copied into
    // locals that this thread can check.
    rig.onMain([&] {
        groups = rig.model().host().config()->groups;
        projects = rig.model().host().config()->localProjects();
    });
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(groups[0].name, "api");
    // The group's own project is the first folder's, and the sources keep the order in which the
    // folders were added: api, then web.
    EXPECT_EQ(groups[0].projectId, projects[0].id);
    EXPECT_EQ(groups[0].sourceProjectIDs, (std::vector{projects[0].id, projects[1].id}));
    EXPECT_EQ(created, (std::vector<std::pair<std::string, std::string>>{{projects[0].id, groups[0].id}}));

    // While a preparation runs, a folder step answers "busy" without touching the folder.
    rig.onMain([&] { Ambrel::App::AppModelTestAccess::remoteTasks(rig.model()).preparingRemoteTask.set(true); });
    // The coroutine runs on the harness's main executor and this thread waits on the future. The
    // limit turns a step that hangs into a failure, and get() would rethrow an exception from the
    // step.
    auto step = asio::co_spawn(rig.fixture.harness.main,
        synchronizeProjectFolder(rig.model(), fake.folder.path() / "api"), asio::use_future);
    ASSERT_EQ(step.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(step.get(), FolderSyncStep::Busy);
    // The flag is put back on the same executor before the feed is detached and the rig torn down.
    rig.onMain([&] { Ambrel::App::AppModelTestAccess::remoteTasks(rig.model()).preparingRemoteTask.set(false); });
    feed.detach();
}
