/*
 * Checks how a form that collects folders into a named group turns into what its window shows, and
 * how one attempt to create and synchronize that group runs. Most tests build a
 * CreateProjectState, pair it with a ModelState and read the view that
 * CreateProjectViewModel::make derives from the two. An attempt goes through begin, groupReady,
 * then advance and folderSynchronized in turn, and ends in finish or fail. After a fail, begin may
 * be called again, and the count of completed folders carries over so that finished work is not
 * repeated. The last test runs the plan from begin against a real HostStore in a temporary folder.
 */
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Host/ProjectFolderRefusal.hpp"
#include "Ambrel/UIModels/MainWindow/CreateProjectViewModel.hpp"
#include "Foundation/UUIDText.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

using namespace Ambrel::UI;
using Ambrel::Host::ClientExecutionMode;
using Ambrel::Host::ExecutionMode;
using AmbrelProtocol::MacRole;
using AmbrelProtocol::ProjectSyncProgress;

namespace {

// The sync member is filled in here because tests write through model.sync-> without checking that
// it holds a value.
ModelState local()
{
    ModelState model;
    model.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Local);
    model.sync = SyncState{};
    return model;
}

// Differs from local() in the mode alone, so a result that changes between the two comes from the
// mode.
ModelState throughProxy()
{
    ModelState model = local();
    model.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Proxy);
    return model;
}

// Folders are numbered from 1, so gathered(2) holds f1 and f2. The first addFolder also fills the
// empty group name, so tests that depend on the name set their own afterwards.
CreateProjectState gathered(std::size_t count)
{
    CreateProjectState state;
    for (std::size_t index = 0; index < count; ++index)
        state.addFolder("/home/u/Documents/f" + std::to_string(index + 1));
    return state;
}

} // namespace

TEST(CreateProjectViewModel, PrimaryButtonNeedsANameFoldersAndAnIdleSyncThroughAProxy)
{
    struct Case {
        const char* what;
        std::function<void(CreateProjectState&, ModelState&)> change;
        bool enabled;
    };
    // Rows start from a form that can be submitted: one folder, the name "api", local mode,
    // nothing running. The last row pairs with the first proxy row: the same busy flag disables
    // the button through a proxy but not locally.
    const std::vector<Case> cases{
        {"a name and a folder", [](auto&, auto&) {}, true},
        {"a name of spaces", [](auto& state, auto&) { state.name = " \t\n "; }, false},
        {"no folders", [](auto& state, auto&) { state.folders.clear(); }, false},
        {"working", [](auto& state, auto&) { state.working = true; }, false},
        {"proxy, synchronizer busy", [](auto&, auto& model) {
             // The whole model is replaced first and the flag set after it; in the other order the
             // assignment would wipe the flag.
             model = throughProxy();
             model.sync->busy = true;
         }, false},
        {"proxy, a task being prepared", [](auto&, auto& model) {
             model = throughProxy();
             model.preparingRemoteTask = true;
         }, false},
        {"proxy, a pull-back running", [](auto&, auto& model) {
             model = throughProxy();
             model.remoteSyncBusy = true;
         }, false},
        {"proxy, idle", [](auto&, auto& model) { model = throughProxy(); }, true},
        {"local, synchronizer busy", [](auto&, auto& model) { model.sync->busy = true; }, true},
    };
    for (const auto& entry : cases) {
        // State and model are built anew for each row, so a change made by one row cannot reach
        // the next.
        CreateProjectState state = gathered(1);
        state.name = "api";
        ModelState model = local();
        entry.change(state, model);
        EXPECT_EQ(CreateProjectViewModel::make(state, model).primaryEnabled, entry.enabled) << entry.what;
    }
}

// The line names the folder being worked on, which is completed plus one, capped at the count.
// With 4 folders, 2 completed gives "folder 3 of 4", and 5 completed would give 6 but stays at 4.
TEST(CreateProjectViewModel, ProgressLineNeverPassesTheFolderCount)
{
    CreateProjectState state = gathered(4);
    state.working = true;
    for (const auto& [completed, line] : std::vector<std::pair<std::size_t, std::string>>{
             {0, "Synchronizing folder 1 of 4"}, {2, "Synchronizing folder 3 of 4"}, {3, "Synchronizing folder 4 of 4"},
             {5, "Synchronizing folder 4 of 4"}}) {
        state.completed = completed;
        const auto view = CreateProjectViewModel::make(state, throughProxy());
        EXPECT_TRUE(view.showsProgress);
        EXPECT_EQ(view.progressLine, line);
    }
    // The completed count is still 5 here, so it is the working flag that hides the progress.
    state.working = false;
    EXPECT_FALSE(CreateProjectViewModel::make(state, throughProxy()).showsProgress);
}

// The fraction is the first count divided by the second, capped at 1: 3 of 4 gives 0.75, while 9
// of 4 would give 2.25 and becomes 1.0. A missing count or a total of zero or less gives no
// fraction, yet the status text is still shown.
TEST(CreateProjectViewModel, BarIsDeterminateOnlyWithBothCountsAndAPositiveTotal)
{
    using Counts = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
    struct Case {
        // An empty outer optional means no progress was reported at all; an empty inner one means
        // a report that lacks that count.
        std::optional<Counts> counts;
        std::optional<double> fraction;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt},
        {Counts{3, std::nullopt}, std::nullopt},
        {Counts{std::nullopt, 4}, std::nullopt},
        {Counts{0, 0}, std::nullopt},
        {Counts{1, -2}, std::nullopt},
        {Counts{3, 4}, 0.75},
        {Counts{9, 4}, 1.0},
    };
    CreateProjectState state = gathered(1);
    state.working = true;
    for (const auto& entry : cases) {
        ModelState model = throughProxy();
        model.sync->status = "Uploading files";
        if (entry.counts)
            model.sync->progress =
                ProjectSyncProgress{"files", entry.counts->first, entry.counts->second, std::nullopt};
        const auto view = CreateProjectViewModel::make(state, model);
        // Exact comparison of doubles works because 0.75 and 1.0 have exact binary forms.
        EXPECT_EQ(view.progressFraction, entry.fraction);
        EXPECT_EQ(view.status, "Uploading files");
    }
}

TEST(CreateProjectViewModel, FoldersAreListedOnceAndNameTheGroupOnlyWhileItHasNoName)
{
    TestSupport::TemporaryFolder temporary;
    const auto api = temporary.path() / "api";
    const auto web = temporary.path() / "web";
    std::filesystem::create_directories(api);
    std::filesystem::create_directories(web);
    std::filesystem::create_directory_symlink(api, temporary.path() / "api-link");
    // Expected paths go through the same resolving as the input, since the temporary folder may
    // itself lie behind a link.
    const auto resolvedAPI = Ambrel::Host::resolvedProjectFolder(api);

    CreateProjectState state;
    state.addFolder(resolvedAPI);
    EXPECT_EQ(state.name, "api");
    state.addFolder(Ambrel::Host::resolvedProjectFolder(web));
    EXPECT_EQ(state.name, "api");
    // Through a link the folder is the one already listed: its rules were edited again, no more.
    state.name.clear();
    // The list does not grow, but the empty name is still filled, and from the resolved folder:
    // "api", not "api-link".
    state.addFolder(Ambrel::Host::resolvedProjectFolder(temporary.path() / "api-link"));
    EXPECT_EQ(state.folders, (std::vector{resolvedAPI, Ambrel::Host::resolvedProjectFolder(web)}));
    EXPECT_EQ(state.name, "api");

    // Two spaces count as a name for addFolder, which leaves them alone, but not for the button,
    // which needs more than whitespace.
    CreateProjectState spaces;
    spaces.name = "  ";
    spaces.addFolder(resolvedAPI);
    EXPECT_EQ(spaces.name, "  ");
    EXPECT_FALSE(CreateProjectViewModel::make(spaces, local()).primaryEnabled);

    state.name = "Together";
    state.removeFolder(resolvedAPI);
    EXPECT_EQ(state.name, "Together");
    auto view = CreateProjectViewModel::make(state, local());
    // Stops the test here on a wrong size, because the next lines index the first element.
    ASSERT_EQ(view.folders.size(), 1u);
    EXPECT_EQ(view.folders[0].name, "web");
    EXPECT_EQ(view.folders[0].path, Ambrel::Host::resolvedProjectFolder(web).string());
    EXPECT_TRUE(view.primaryEnabled);
    state.removeFolder(Ambrel::Host::resolvedProjectFolder(web));
    EXPECT_EQ(state.name, "Together");
    EXPECT_FALSE(CreateProjectViewModel::make(state, local()).primaryEnabled);
}

TEST(CreateProjectViewModel, FailedAttemptKeepsTheGroupAndResumesAtTheFirstFolderNotDone)
{
    CreateProjectState state = gathered(4);
    state.name = "  Team  ";
    // Starting trims the name, picks the group's ID and marks the state as working, which locks
    // the folders and the window until the attempt ends.
    const CreateProjectPlan first = state.begin();
    ASSERT_TRUE(first.newGroup);
    EXPECT_EQ(first.newGroup->name, "Team");
    EXPECT_EQ(first.newGroup->id, first.groupID);
    EXPECT_TRUE(Foundation::isUUIDText(first.groupID));
    // The cast matters because isupper is undefined for negative char values.
    EXPECT_TRUE(
        std::ranges::none_of(first.groupID, [](char c) { return std::isupper(static_cast<unsigned char>(c)); }));
    EXPECT_EQ(first.folders, state.folders);
    auto view = CreateProjectViewModel::make(state, throughProxy());
    EXPECT_FALSE(view.closable);
    EXPECT_FALSE(view.foldersEditable);
    EXPECT_TRUE(view.cancelEnabled);

    // Project IDs come in the order of the folders, followed by the group's ID.
    state.groupReady({{"p1", "p2", "p3", "p4"}, first.groupID});
    // With true, advance returns the index of the next folder to synchronize; folderSynchronized
    // is what moves the count on.
    EXPECT_EQ(state.advance(true), 0u);
    state.folderSynchronized(0);
    EXPECT_EQ(state.advance(true), 1u);
    state.folderSynchronized(1);
    EXPECT_EQ(state.advance(true), 2u);
    state.fail("Enable a dedicated Proxy workspace before importing a local project.");

    view = CreateProjectViewModel::make(state, throughProxy());
    EXPECT_EQ(view.primaryTitle, "Retry Sync");
    EXPECT_TRUE(view.primaryEnabled);
    // The folders stay locked although nothing runs: completed is a position in this list, so
    // editing it would make the retry resume at the wrong folder.
    EXPECT_FALSE(view.foldersEditable);
    EXPECT_TRUE(view.closable);
    EXPECT_EQ(view.error, "Enable a dedicated Proxy workspace before importing a local project.");
    EXPECT_EQ(state.completed, 2u);

    // The retry keeps the group, its name too, and starts at the third folder.
    state.name = "Renamed";
    const CreateProjectPlan retry = state.begin();
    EXPECT_EQ(retry.newGroup, std::nullopt);
    EXPECT_EQ(retry.groupID, first.groupID);
    // Starting again clears the error of the previous attempt.
    EXPECT_EQ(CreateProjectViewModel::make(state, throughProxy()).error, std::nullopt);
    state.groupReady({{"p1", "p2", "p3", "p4"}, retry.groupID});
    EXPECT_EQ(state.advance(true), 2u);
    state.folderSynchronized(2);
    state.folderSynchronized(3);
    // All four folders are done, so there is no next index and finish may follow. It returns the
    // first project's ID with the group's ID.
    EXPECT_EQ(state.advance(true), std::nullopt);
    EXPECT_EQ(state.finish(), (std::pair<std::string, std::string>{"p1", first.groupID}));
}

TEST(CreateProjectViewModel, WithoutAProxyEveryFolderCountsAsDone)
{
    CreateProjectState state = gathered(3);
    state.name = "x";
    const auto plan = state.begin();
    state.groupReady({{"a", "b", "c"}, plan.groupID});
    // With false there is nothing to synchronize, so advance sets completed to the folder count at
    // once and returns no index.
    EXPECT_EQ(state.advance(false), std::nullopt);
    EXPECT_EQ(state.completed, 3u);
    EXPECT_EQ(state.finish(), (std::pair<std::string, std::string>{"a", plan.groupID}));
    EXPECT_FALSE(state.working);
}

TEST(CreateProjectViewModel, CancelWaitsForTheRunningStepThenFailsWithRetry)
{
    CreateProjectState state = gathered(2);
    state.name = "x";
    state.requestCancel();
    EXPECT_FALSE(state.cancelling) << "nothing runs to cancel";
    const auto plan = state.begin();
    // A request during work only marks the state: the title changes and the button goes dead, but
    // the window stays locked until fail ends the attempt.
    state.requestCancel();
    auto view = CreateProjectViewModel::make(state, throughProxy());
    EXPECT_EQ(view.cancelTitle, "Cancelling…");
    EXPECT_FALSE(view.cancelEnabled);
    EXPECT_FALSE(view.closable);
    state.groupReady({{"a", "b"}, plan.groupID});
    // Failing also clears the cancelling mark, so Cancel is usable again. The group was ready
    // before the failure, which is why the button offers a retry and the next plan carries no new
    // group.
    state.fail(CreateProjectState::cancelledMessage);
    view = CreateProjectViewModel::make(state, throughProxy());
    EXPECT_EQ(view.cancelTitle, "Cancel");
    EXPECT_TRUE(view.cancelEnabled);
    EXPECT_EQ(view.primaryTitle, "Retry Sync");
    EXPECT_EQ(view.error, "Synchronization cancelled.");
    EXPECT_EQ(state.begin().newGroup, std::nullopt);
}

TEST(CreateProjectViewModel, FirstStepReusesProjectsAndAddsTheGroupOnce)
{
    TestSupport::TemporaryFolder temporary;
    Ambrel::Host::HostStore store(temporary.path() / "host.json");
    // Registered beforehand so that one of the two folders already has a project when the plan
    // runs.
    const auto existing = store.ensureProject("/home/u/Documents/web");

    CreateProjectState state;
    state.addFolder("/home/u/Documents/api");
    state.addFolder("/home/u/Documents/web");
    const auto first = ensureProjectGroup(store, state.begin());
    ASSERT_EQ(first.projectIDs.size(), 2u);
    // IDs follow folder order, so the existing project for web, added second, sits at index 1.
    EXPECT_EQ(first.projectIDs[1], existing.id);
    ASSERT_EQ(store.config()->groups.size(), 1u);
    const auto group = store.config()->groups.front();
    EXPECT_EQ(group.id, first.groupID);
    EXPECT_EQ(group.name, "api");
    // The first folder's project is the group's main one, while sourceProjectIDs holds both.
    EXPECT_EQ(group.projectId, first.projectIDs[0]);
    EXPECT_EQ(group.sourceProjectIDs, first.projectIDs);
    EXPECT_EQ(store.config()->projects.size(), 2u);

    state.groupReady(first);
    state.fail("Wait for current synchronization to finish.");
    // A retry finds the projects made and rewrites the sources of the same group.
    store.updateGroup(first.groupID, [](Ambrel::Host::SessionGroup& changed) { changed.sourceProjectIDs.reset(); });
    // groupReady ran before the failure, so this plan has the old group ID and no newGroup. The
    // sources were cleared just above, so finding them filled again below proves they were
    // rewritten, not merely left in place.
    const auto retry = ensureProjectGroup(store, state.begin());
    EXPECT_EQ(retry, first);
    ASSERT_EQ(store.config()->groups.size(), 1u);
    EXPECT_EQ(store.config()->groups.front().sourceProjectIDs, first.projectIDs);
    EXPECT_EQ(store.config()->projects.size(), 2u);
}
