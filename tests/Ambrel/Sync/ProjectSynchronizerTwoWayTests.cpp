/*
 * Runs syncBothSides between a local folder and a Proxy folder and checks the result on both
 * sides. The first table covers refusals before any request; the other tests sign in through
 * GitFixture and merge over a shared Git history. A first sync creates that history, and later
 * ones compare manifests first to decide how much of the Git exchange they need. The gateway's log
 * of operations shows which way a sync took, so it is cleared before each sync to be examined.
 * Bindings, pending sessions and status are the synchronizer's own state, set through the test
 * access and read back afterwards.
 */
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Sync/ProjectSynchronizerTestAccess.hpp"
#include "Ambrel/Sync/SyncOutcomeReport.hpp"
#include "AsyncTestSupport.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/AppDirectories.hpp"
#include "TestSupport.hpp"
#include "TwoWayHarness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ProjectSynchronizerTwoWayTests {

using namespace TwoWayHarness;
using TestSupport::writeFile;
using Code = RPCErrorInfo::Code;

namespace {

// The status after a sync that had begun and then failed; the specific reason goes into the error
// beside it. A call refused because another sync is running does not set it.
constexpr const char* stopped = "Sync stopped. Completed files are recorded; remaining files were not applied.";
// Shared by three rows of the table below: an unknown binding, a workspace that is not bound, and
// a pairing id that is no plain name.
constexpr const char* otherEnvironment = "This project belongs to a different Client, Proxy or execution environment.";

// Builds ten lines of which the first and the tenth are given. The eight equal lines between them
// keep edits at the two ends apart, so they merge cleanly, while different edits of the first line
// on both sides conflict.
std::string numberedLines(const std::string& first, const std::string& tenth)
{
    std::string text = first + "\n";
    for (int line = 2; line < 10; ++line)
        text += "line " + std::to_string(line) + "\n";
    return text + tenth + "\n";
}

// Reads the first binding and treats a missing list like an empty one, so a test cannot tell the
// two apart through this helper.
std::vector<std::string> pendingOf(const Ambrel::Sync::ProjectSynchronizer& synchronizer)
{
    return synchronizer.bindings().get().at(0).pendingSessions.value_or(std::vector<std::string>{});
}

} // namespace

// Each row breaks one precondition of syncBothSides and expects its message, with nothing asked of
// the Proxy and nothing written here. The busy row differs from the rest: it must also leave the
// state of the running sync alone.
TEST(ProjectSynchronizerTwoWay, RefusesBeforeAnyRequestWhenTheChecksFail)
{
    struct Case {
        const char* name;
        // Applied to a fixture that would otherwise pass the checks, so the row's message can be
        // traced to this one change.
        std::function<void(Fixture&)> arrange;
        std::string bindingID;
        std::string message;
    };
    // The observed list is replaced as a whole: copy it, edit the first binding, set it again. The
    // rows below hold this helper by reference, so it has to be declared before them and outlive
    // them.
    const auto editBinding = [](Fixture& fixture, const std::function<void(Ambrel::Sync::Bindings::ProjectSyncBinding&)>& edit) {
        auto list = fixture.synchronizer->bindings().get();
        edit(list[0]);
        ProjectSynchronizerTestAccess::bindings(*fixture.synchronizer).set(list);
    };
    const Case cases[] = {
        {"busy", [](Fixture& fixture) { ProjectSynchronizerTestAccess::busy(*fixture.synchronizer).set(true); },
            "binding-1", "Another project synchronization is in progress."},
        {"unknown binding", [](Fixture&) {}, "binding-9", otherEnvironment},
        {"workspace not bound", [](Fixture& fixture) { fixture.model.proxyHost->executionWorkspaceBound = false; },
            "binding-1", otherEnvironment},
        {"no revision on either side",
            [&](Fixture& fixture) {
                // The row takes the revision from the binding and from the host as well, so
                // neither side has one to offer and the workspace cannot be confirmed as the same.
                editBinding(fixture, [](auto& binding) { binding.environmentRevision.reset(); });
                fixture.model.proxyHost->executionWorkspaceRevision.reset();
            },
            "binding-1",
            "The execution workspace changed. Unlink and re-add this project; existing files are not deleted."},
        {"exclusions the Proxy cannot apply",
            [](Fixture& fixture) { writeFile(fixture.local() / ".ambrelignore", "build/\n"); }, "binding-1",
            "Update Proxy to version 57 or later to use this project's sync exclusions. Your files are kept and no "
            "task was sent."},
        {"git without two-way support",
            [&](Fixture& fixture) {
                editBinding(fixture, [](auto& binding) { binding.transport = "git"; });
                fixture.model.proxyHost->bidirectionalProjectSyncSupported.reset();
            },
            "binding-1",
            "Update Proxy to use two-way synchronization with edits from other agents. No message was sent and no "
            "file was overwritten."},
        {"git with a pairing id that is no plain name",
            [&](Fixture& fixture) {
                // The pairing id becomes a folder name below git-sync, where the history is kept.
                // A value such as ../pairing would lead out of that folder, so it is refused
                // before any path is made from it.
                editBinding(fixture, [](auto& binding) { binding.transport = "git"; });
                fixture.model.pairingList[0].id = "../pairing";
            },
            "binding-1", otherEnvironment},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::runToEnd([&row](asio::any_io_executor executor) -> asio::awaitable<void> {
            Fixture fixture(executor);
            auto& synchronizer = *fixture.synchronizer;
            // Both capabilities are switched on before arrange runs, since a row may switch one
            // off again. In the reverse order the row's change would be lost.
            fixture.model.proxyHost->executionWorkspaceBound = true;
            fixture.model.proxyHost->bidirectionalProjectSyncSupported = true;
            // Recognisable earlier values show afterwards whether the call wrote to these fields
            // or left them alone.
            ProjectSynchronizerTestAccess::status(synchronizer).set("Earlier status");
            ProjectSynchronizerTestAccess::error(synchronizer).set("Earlier error");
            ProjectSynchronizerTestAccess::activeBindingID(synchronizer).set("binding-0");
            row.arrange(fixture);
            // Has to be read before the call, because the two kinds of refusal are told apart by
            // whether a sync was already running.
            const bool wasBusy = synchronizer.busy().get();
            auto syncing = refusalOf(synchronizer.syncBothSides(row.bindingID, fixture.model));
            const auto failure = co_await fixture.onMain(std::move(syncing));
            EXPECT_EQ(failure, RPCErrorInfo(Code::Unavailable, row.message));
            EXPECT_TRUE(fixture.gateway->calls.empty());
            EXPECT_TRUE(fixture.localStore->operations.empty());
            // These fields belong to the sync already running. The refused call must not clear its
            // busy flag, overwrite its status or schedule anything.
            if (wasBusy) {
                EXPECT_TRUE(synchronizer.busy().get());
                EXPECT_EQ(synchronizer.status().get(), "Earlier status");
                EXPECT_EQ(synchronizer.error().get(), "Earlier error");
                EXPECT_EQ(synchronizer.activeBindingID().get(), "binding-0");
                EXPECT_EQ(fixture.model.scheduled, 0);
                co_return;
            }
            // Once a call has taken the busy flag, it must give it back on failure too, or later
            // syncs would be refused as if one were still running.
            EXPECT_FALSE(synchronizer.busy().get());
            EXPECT_EQ(synchronizer.status().get(), stopped);
            EXPECT_EQ(synchronizer.error().get(), row.message);
            // The requested id is recorded even when no such binding exists, so the unknown
            // binding-9 is shown here as well.
            EXPECT_EQ(synchronizer.activeBindingID().get(), row.bindingID);
            EXPECT_FALSE(synchronizer.progressGeneration().get());
            // The model is asked to schedule once although the sync failed.
            EXPECT_EQ(fixture.model.scheduled, 1);
        });
    }
}

// The main case: different edits on both sides end in the same merged file, and the sessions
// waiting for Proxy work are settled one by one according to their state.
TEST(ProjectSynchronizerTwoWay, MergesEditsOfBothSidesThroughTheSharedHistory)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        GitFixture git(executor);
        co_await git.signIn();
        Fixture& fixture = git.fixture;
        auto& synchronizer = *fixture.synchronizer;
        writeFile(fixture.local() / "f.txt", numberedLines("line 1", "line 10"));
        writeFile(fixture.remote() / "f.txt", numberedLines("line 1", "line 10"));
        // The first run makes the shared history both later merges start from.
        auto first = synchronizer.syncBothSides(git.bindingID, fixture.model);
        co_await fixture.onMain(std::move(first));

        writeFile(fixture.local() / "f.txt", numberedLines("line 1 here", "line 10"));
        writeFile(fixture.remote() / "f.txt", numberedLines("line 1", "line 10 on the Proxy"));
        auto bindings = synchronizer.bindings().get();
        // Two sessions wait at the start: s1 has finished, while s3 is marked active below. The
        // sync may settle s1 alone.
        bindings[0].pendingSessions = std::vector<std::string>{"s1", "s3"};
        ProjectSynchronizerTestAccess::bindings(synchronizer).set(bindings);
        // s3 runs again on the Proxy: its later work has still to come back.
        fixture.model.activeSessions = {"s3"};
        // s1 has a failed pull that this sync makes good. s9 is not pending in this binding, so
        // its entry must survive.
        fixture.model.failedAutoPulls = {"s1", "s9"};
        fixture.model.remoteTaskErrors = {{"s1", "Pull failed"}};
        // A task marked pending while the sync runs still has Proxy work to come back.
        fixture.gateway->before[Operation::GitPull] = [&](const ProjectSyncRequest&) {
            // s2 is added during the pull, after the sync has begun. Writing back the list as it
            // stood at the start would lose it.
            synchronizer.setPendingSession("s2", true, "project-1", fixture.model);
        };
        // Drops the first sync's requests, so that the log and the timeouts below belong to the
        // second one.
        fixture.gateway->calls.clear();
        auto second = synchronizer.syncBothSides(git.bindingID, fixture.model);
        co_await fixture.onMain(std::move(second));

        const std::string merged = numberedLines("line 1 here", "line 10 on the Proxy");
        EXPECT_EQ(readText(fixture.local() / "f.txt"), merged);
        EXPECT_EQ(readText(fixture.remote() / "f.txt"), merged);
        EXPECT_EQ(synchronizer.status().get(),
            "Local and Proxy changes merged and verified. Dependencies remain independent.");
        EXPECT_EQ(synchronizer.progress().get(),
            (AmbrelProtocol::ProjectSyncProgress{"Two-way sync complete", 1, 1, std::nullopt}));
        EXPECT_EQ(synchronizer.selectedProjectID().get(), "project-1");
        EXPECT_FALSE(synchronizer.busy().get());
        EXPECT_FALSE(synchronizer.error().get());
        // The pull's answer carries the digest of the Proxy's files for the final comparison.
        EXPECT_EQ(fixture.gateway->operations(),
            (std::vector<Operation>{Operation::Manifest, Operation::GitPublish, Operation::GitPull}));
        // In the order of the requests: 90 for the manifest and 900 for each of the two Git
        // exchanges.
        const std::vector<double> timeouts{90, 900, 900};
        // The loop stops at the shorter of the two lists. A wrong number of requests is thus
        // reported by the comparison above and does not lead to reading past an end.
        for (std::size_t index = 0; index < fixture.gateway->calls.size() && index < timeouts.size(); ++index)
            EXPECT_EQ(fixture.gateway->calls[index].timeout.count(), timeouts[index]);
        // Just s1 is told that its work has arrived: s3 is still active and s2 came in later.
        EXPECT_EQ(fixture.model.remoteTaskStatus,
            (std::map<std::string, std::string>{{"s1", "Two-way sync complete \u00b7 Local and Proxy source match."}}));
        EXPECT_TRUE(fixture.model.remoteTaskErrors.empty());
        EXPECT_EQ(fixture.model.failedAutoPulls, std::set<std::string>{"s9"});
        // s1 is gone, s3 stays because it runs again, and s2 follows because it was appended while
        // the sync ran.
        EXPECT_EQ(pendingOf(synchronizer), (std::vector<std::string>{"s3", "s2"}));
        // The bindings are read back from disk to show that the list with s2 was saved, not merely
        // held in memory. Dates must be decoded in the form they were written in, ISO 8601.
        const auto saved = Foundation::decodeJSON<std::vector<Ambrel::Sync::Bindings::ProjectSyncBinding>>(
            readText(synchronizer.stateFile()), Foundation::DateForm::ISO8601);
        EXPECT_EQ(saved, synchronizer.bindings().get());
        // The history is kept per pairing and binding outside the project folder, so it does not
        // appear among the synced files.
        EXPECT_TRUE(fs::exists(Ambrel::Support::appDataDirectory("git-sync") / "pairing-1" / (git.bindingID + ".git")));
    });
}

// After a verified merge one manifest request is enough to find that nothing changed. The short
// way must still report skipped files and settle pending sessions like the full one.
TEST(ProjectSynchronizerTwoWay, ComparesManifestsAloneWhileNeitherSideChangedSinceTheLastMerge)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        GitFixture git(executor);
        // A link is told each time, whichever way the sync goes.
        const std::string synced = "Local and Proxy changes merged and verified. Dependencies remain independent.\n"
                                   "Not synced: link.txt (symbolic link).";
        co_await git.signIn();
        Fixture& fixture = git.fixture;
        auto& synchronizer = *fixture.synchronizer;
        // The target is relative and is resolved from the link's own folder. The link can
        // therefore be made before f.txt exists.
        fs::create_symlink("f.txt", fixture.local() / "link.txt");
        for (const auto& side : {fixture.local(), fixture.remote()})
            writeFile(side / "f.txt", "one\n");
        auto first = synchronizer.syncBothSides(git.bindingID, fixture.model);
        co_await fixture.onMain(std::move(first));
        EXPECT_EQ(synchronizer.status().get(), synced);

        auto bindings = synchronizer.bindings().get();
        // Gives the short way a waiting session to settle; without one, the check for an empty
        // list below would prove nothing.
        bindings[0].pendingSessions = std::vector<std::string>{"s1"};
        ProjectSynchronizerTestAccess::bindings(synchronizer).set(bindings);
        fixture.gateway->calls.clear();
        auto unchanged = synchronizer.syncBothSides(git.bindingID, fixture.model);
        co_await fixture.onMain(std::move(unchanged));
        // A single manifest request shows that neither publish nor pull took place.
        EXPECT_EQ(fixture.gateway->operations(), std::vector<Operation>{Operation::Manifest});
        EXPECT_EQ(synchronizer.status().get(), synced);
        EXPECT_FALSE(synchronizer.busy().get());
        EXPECT_TRUE(pendingOf(synchronizer).empty()) << "the Proxy has no work left to bring back";

        // A change on either side goes through the history again.
        writeFile(fixture.remote() / "f.txt", "two\n");
        // The log is cleared again, so the full exchange expected below cannot include the
        // manifest request of the short way.
        fixture.gateway->calls.clear();
        auto changed = synchronizer.syncBothSides(git.bindingID, fixture.model);
        co_await fixture.onMain(std::move(changed));
        EXPECT_EQ(readText(fixture.local() / "f.txt"), "two\n");
        EXPECT_EQ(fixture.gateway->operations(),
            (std::vector<Operation>{Operation::Manifest, Operation::GitPublish, Operation::GitPull}));
    });
}

// The requests to the Proxy of one two-way sync that succeeds.
asio::awaitable<std::vector<Operation>> operationsOfASync(GitFixture& git)
{
    // Runs one sync on a cleared log and returns the requests it made. A sync meant to fail goes
    // through refusalOf instead. The fixture is taken by reference and has to live until the
    // returned coroutine has finished.
    Fixture& fixture = git.fixture;
    fixture.gateway->calls.clear();
    auto syncing = fixture.synchronizer->syncBothSides(git.bindingID, fixture.model);
    co_await fixture.onMain(std::move(syncing));
    EXPECT_FALSE(fixture.synchronizer->error().get());
    co_return fixture.gateway->operations();
}

// A Git binding's stored baseline is the file-by-file way's, kept from before the switch: both
// sides matching it is no verified merge, and the Git way leaves it as it is on disk.
TEST(ProjectSynchronizerTwoWay, AStoredBaselineMatchingBothSidesStillMakesTheFirstHistory)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        GitFixture git(executor);
        co_await git.signIn();
        Fixture& fixture = git.fixture;
        auto& synchronizer = *fixture.synchronizer;
        for (const auto& side : {fixture.local(), fixture.remote()})
            writeFile(side / "f.txt", "one\n");
        auto bindings = synchronizer.bindings().get();
        // Both folders hold the same file, so this manifest matches either side. If the stored
        // baseline counted as a verified merge, the sync would stop after comparing.
        bindings[0].baseline = AmbrelClient::ProjectFileStates::manifest(fixture.local());
        ProjectSynchronizerTestAccess::bindings(synchronizer).set(bindings);

        const std::vector<Operation> first = co_await operationsOfASync(git);
        // There is no manifest request at the start: without a verified merge there is nothing to
        // compare with, so the sync goes straight to publish and pull.
        EXPECT_EQ(first, (std::vector<Operation>{Operation::GitPublish, Operation::GitPull}));
        EXPECT_EQ(synchronizer.bindings().get().at(0).baseline, bindings[0].baseline);
        // The edit makes the files differ from the baseline. If the second sync wrote a fresh
        // baseline to disk, the comparison below would now show it.
        writeFile(fixture.local() / "f.txt", "two\n");
        co_await operationsOfASync(git);
        const auto saved = Foundation::decodeJSON<std::vector<Ambrel::Sync::Bindings::ProjectSyncBinding>>(
            readText(synchronizer.stateFile()), Foundation::DateForm::ISO8601);
        EXPECT_EQ(saved.at(0).baseline, bindings[0].baseline);
    });
}

// When the Proxy has not changed since the last merge, its publish can be left out. The shorter
// way must still carry edits and deletions and write them into the history for later merges.
TEST(ProjectSynchronizerTwoWay, BringsLocalEditsAloneWithoutAProxyPublishAndKeepsTheirDeletions)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        GitFixture git(executor);
        co_await git.signIn();
        Fixture& fixture = git.fixture;
        const std::vector<fs::path> sides{fixture.local(), fixture.remote()};
        for (const fs::path& side : sides) {
            writeFile(side / "f.txt", numberedLines("line 1", "line 10"));
            writeFile(side / "g.txt", "g\n");
            writeFile(side / "h.txt", "h\n");
        }
        co_await operationsOfASync(git);

        // The manifest shows that the Proxy's files are those of the last merge, so the sync goes
        // from it to the pull without a publish.
        const std::vector<Operation> localAlone{Operation::Manifest, Operation::GitPull};
        writeFile(fixture.local() / "f.txt", numberedLines("line 1 here", "line 10"));
        // Edit and deletion travel together here; the next sync carries a deletion alone, so a
        // change with no new content is covered as well.
        fs::remove(fixture.local() / "g.txt");
        const std::vector<Operation> edited = co_await operationsOfASync(git);
        EXPECT_EQ(edited, localAlone);
        EXPECT_EQ(readText(fixture.remote() / "f.txt"), numberedLines("line 1 here", "line 10"));
        EXPECT_FALSE(fs::exists(fixture.remote() / "g.txt"));
        fs::remove(fixture.local() / "h.txt");
        const std::vector<Operation> deleted = co_await operationsOfASync(git);
        EXPECT_EQ(deleted, localAlone);
        EXPECT_FALSE(fs::exists(fixture.remote() / "h.txt"));

        // The next full merge starts from the history those syncs wrote: nothing deleted comes back.
        writeFile(fixture.remote() / "f.txt", numberedLines("line 1 here", "line 10 on the Proxy"));
        writeFile(fixture.local() / "new.txt", "new\n");
        const std::vector<Operation> full = co_await operationsOfASync(git);
        EXPECT_EQ(full, (std::vector<Operation>{Operation::Manifest, Operation::GitPublish, Operation::GitPull}));
        for (const fs::path& side : sides) {
            EXPECT_EQ(readText(side / "f.txt"), numberedLines("line 1 here", "line 10 on the Proxy"));
            EXPECT_EQ(readText(side / "new.txt"), "new\n");
            // Had the short syncs not recorded the deletions in the history, this merge could take
            // g.txt and h.txt for files to restore.
            EXPECT_FALSE(fs::exists(side / "g.txt"));
            EXPECT_FALSE(fs::exists(side / "h.txt"));
        }
    });
}

// The publish stages the first comparison's scan; an edit after it is never taken as synced:
// the sync fails naming it, or carries it, and the next one carries it in any case.
TEST(ProjectSynchronizerTwoWay, AnEditAfterTheFirstComparisonIsNeverVerifiedWithoutReachingTheProxy)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        GitFixture git(executor);
        co_await git.signIn();
        Fixture& fixture = git.fixture;
        for (const fs::path& side : {fixture.local(), fixture.remote()}) {
            writeFile(side / "f.txt", "f\n");
            writeFile(side / "g.txt", "g\n");
        }
        co_await operationsOfASync(git);

        // The Proxy's edit makes it publish; the edit here lands while it does.
        writeFile(fixture.remote() / "g.txt", "g on the Proxy\n");
        // A reference to the entry in the answers, so that assigning to it replaces the handler
        // the gateway calls.
        auto& publish = fixture.gateway->answers[Operation::GitPublish];
        // The original handler is copied into the closure before the assignment takes place. A
        // reference to it would make the new handler call itself without end.
        publish = [&fixture, answer = publish](ProjectSyncRequest request) {
            writeFile(fixture.local() / "f.txt", "f edited meanwhile\n");
            return answer(std::move(request));
        };
        auto syncing = refusalOf(fixture.synchronizer->syncBothSides(git.bindingID, fixture.model));
        const auto failure = co_await fixture.onMain(std::move(syncing));
        // Either outcome is allowed, depending on when the sync notices the edit. A failure has to
        // name f.txt as its last line, and a success must already have brought the new text to the
        // Proxy.
        if (failure)
            EXPECT_TRUE(failure->message.ends_with("\nf.txt")) << failure->message;
        else
            EXPECT_EQ(readText(fixture.remote() / "f.txt"), "f edited meanwhile\n");

        // The replaced handler is still installed. If the Proxy publishes again, it writes the
        // same text once more, which changes nothing.
        co_await operationsOfASync(git);
        for (const fs::path& side : {fixture.local(), fixture.remote()}) {
            EXPECT_EQ(readText(side / "f.txt"), "f edited meanwhile\n");
            EXPECT_EQ(readText(side / "g.txt"), "g on the Proxy\n");
        }
    });
}

// A sync that fails midway may already have moved the history on. The next one must not rely on
// the last verified merge to decide that the Proxy has nothing to publish.
TEST(ProjectSynchronizerTwoWay, AFailedSyncLeavesTheProxyToPublishAgain)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        GitFixture git(executor);
        co_await git.signIn();
        Fixture& fixture = git.fixture;
        const std::string original = numberedLines("line 1", "line 10");
        writeFile(fixture.local() / "f.txt", original);
        writeFile(fixture.remote() / "f.txt", original);
        co_await operationsOfASync(git);

        // The Proxy's edit reaches the history, then the merge here stops at the conflict.
        writeFile(fixture.local() / "f.txt", numberedLines("line 1 here", "line 10"));
        writeFile(fixture.remote() / "f.txt", numberedLines("line 1 there", "line 10"));
        auto conflicting = refusalOf(fixture.synchronizer->syncBothSides(git.bindingID, fixture.model));
        const auto conflict = co_await fixture.onMain(std::move(conflicting));
        EXPECT_TRUE(conflict);

        // Its files are those of the last verified merge again, though its history moved on:
        // its publish carries the undoing, which leaves nothing to conflict with.
        writeFile(fixture.remote() / "f.txt", original);
        const std::vector<Operation> operations = co_await operationsOfASync(git);
        // The sync publishes without comparing manifests first. A comparison would find the Proxy
        // unchanged and skip its publish, and the edit left in the history would conflict again.
        EXPECT_EQ(operations, (std::vector<Operation>{Operation::GitPublish, Operation::GitPull}));
        EXPECT_EQ(readText(fixture.remote() / "f.txt"), numberedLines("line 1 here", "line 10"));
        EXPECT_EQ(readText(fixture.local() / "f.txt"), numberedLines("line 1 here", "line 10"));
    });
}

// The same with a Proxy from before manifest digests, which answers the last comparison in full.
TEST(ProjectSynchronizerTwoWay, ListsTheFirstTwentyPathsThatDifferAfterThePull)
{
    // The same expectations hold for both kinds of Proxy. A digest can show that the files differ
    // but not which ones, so the full manifest is needed in either case to name them.
    for (const bool givesDigests : {true, false}) {
        SCOPED_TRACE(givesDigests ? "a Proxy that gives digests" : "a Proxy without digests");
        TestSupport::runOnThreads(3, [givesDigests](asio::any_io_executor executor) -> asio::awaitable<void> {
            GitFixture git(executor);
            co_await git.signIn();
            if (!givesDigests)
                git.giveNoDigests();
            Fixture& fixture = git.fixture;
            auto& synchronizer = *fixture.synchronizer;
            writeFile(fixture.local() / "README.md", "same\n");
            writeFile(fixture.remote() / "README.md", "same\n");
            auto bindings = synchronizer.bindings().get();
            // The session must still be waiting at the end, since the failed sync did not verify
            // that its work came back.
            bindings[0].pendingSessions = std::vector<std::string>{"s1"};
            ProjectSynchronizerTestAccess::bindings(synchronizer).set(bindings);
            // Another editor on the Proxy saves 25 files once the merge arrived there.
            git.afterProxyMerge = [&fixture] {
                // The files are created from p24 down to p00, so a list in order of creation would
                // not pass for a sorted one.
                for (int index = 24; index >= 0; --index) {
                    char name[16];
                    // Two digits with a leading zero make the order by name the same as the order
                    // by number.
                    std::snprintf(name, sizeof name, "p%02d.txt", index);
                    writeFile(fixture.remote() / "late" / name, "late edit");
                }
            };
            auto syncing = refusalOf(synchronizer.syncBothSides(git.bindingID, fixture.model));
            const auto failure = co_await fixture.onMain(std::move(syncing));
            std::string expected = "Files changed again during two-way synchronization. Pause the other editor, save "
                                   "and retry Sync. No task was sent.\n";
            // Of the 25 late files p00 to p19 are named, and p20 to p24 are left out of the
            // message.
            for (int index = 0; index < 20; ++index) {
                char name[24];
                std::snprintf(name, sizeof name, "late/p%02d.txt", index);
                // The heading already ends with a line break, so the first path gets none before
                // it and the text does not end with one.
                expected += (index == 0 ? "" : "\n") + std::string(name);
            }
            EXPECT_EQ(failure, RPCErrorInfo(Code::Unavailable, expected));
            EXPECT_EQ(synchronizer.error().get(), expected);
            EXPECT_EQ(synchronizer.status().get(), stopped);
            EXPECT_EQ(pendingOf(synchronizer), std::vector<std::string>{"s1"});
            // Nothing was saved before, as this is the first sync, so the state file's absence
            // shows that the failed run did not write it.
            EXPECT_FALSE(fs::exists(synchronizer.stateFile()));
            EXPECT_TRUE(fixture.model.remoteTaskStatus.empty());
            // The manifest comes last here: it is the comparison after the pull, not the one that
            // opens a later sync.
            EXPECT_EQ(fixture.gateway->operations(),
                (std::vector<Operation>{Operation::GitPublish, Operation::GitPull, Operation::Manifest}));
        });
    }
}

// What the merge removed here because Proxy deleted it, with where its copy is, and what
// automatic sync leaves out, follow the status of a sync that succeeded.
TEST(ProjectSynchronizerTwoWay, TellsWhatAProxyDeletionRemovedHereAndWhatWasNotSynced)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        GitFixture git(executor);
        co_await git.signIn();
        Fixture& fixture = git.fixture;
        auto& synchronizer = *fixture.synchronizer;
        for (const auto& side : {fixture.local(), fixture.remote()}) {
            writeFile(side / "keep.txt", "kept\n");
            // The one file in its folder: when the Proxy deletes it, the folder here becomes empty
            // and has to go too.
            writeFile(side / "notes" / "old.txt", "only copy\n");
            for (const char* path : {"src/a.txt", "src/lib/b.txt", "src/lib/c.txt", "docs/one.txt", "docs/two.txt"})
                writeFile(side / path, std::string(path) + "\n");
        }
        auto first = synchronizer.syncBothSides(git.bindingID, fixture.model);
        co_await fixture.onMain(std::move(first));
        EXPECT_EQ(synchronizer.status().get(),
            "Local and Proxy changes merged and verified. Dependencies remain independent.");

        fs::remove(fixture.remote() / "notes" / "old.txt");
        // A folder gone with all it held is told as one, with its files counted.
        fs::remove_all(fixture.remote() / "src");
        // docs keeps one.txt, so this deletion is reported by the file's path and not as a folder.
        fs::remove(fixture.remote() / "docs" / "two.txt");
        fs::create_symlink("keep.txt", fixture.local() / "link.txt");
        writeFile(fixture.local() / "big.bin", "");
        // Resizing gives the file its length without writing any content. At 33 MiB it is just
        // above the limit of 32 MiB named in the status.
        fs::resize_file(fixture.local() / "big.bin", 33 * 1024 * 1024);
        // Left out by name: not told item by item.
        writeFile(fixture.local() / "node_modules" / "huge.bin", "");
        fs::resize_file(fixture.local() / "node_modules" / "huge.bin", 33 * 1024 * 1024);
        const auto metadata = Ambrel::Support::appDataDirectory("git-sync") / "pairing-1" / (git.bindingID + ".git");
        // The names present beforehand are remembered, because the first sync may already have
        // left copies. Whatever is new afterwards belongs to the second one.
        const auto before = Ambrel::Sync::SyncOutcomeReport::backupNames(metadata);
        auto second = synchronizer.syncBothSides(git.bindingID, fixture.model);
        co_await fixture.onMain(std::move(second));

        // The folders the deletions emptied went too, as on Proxy.
        EXPECT_FALSE(fs::exists(fixture.local() / "notes"));
        EXPECT_FALSE(fs::exists(fixture.local() / "src"));
        EXPECT_TRUE(fs::exists(fixture.local() / "docs" / "one.txt"));
        // The entries are sorted by path. src/ counts a.txt together with the two files in
        // src/lib, hence 3 files, and src/lib is not listed separately.
        EXPECT_EQ(synchronizer.deletionsOfLastSync(), "docs/two.txt, notes/ (1 file), src/ (3 files)");
        std::vector<std::string> made;
        for (const auto& name : Ambrel::Sync::SyncOutcomeReport::backupNames(metadata))
            if (!before.contains(name))
                made.push_back(name);
        // One sync makes one backup folder for its deletions together. The early exit after it
        // keeps front() from being called on an empty list.
        EXPECT_EQ(made.size(), 1u);
        if (made.size() != 1)
            co_return;
        const auto copies = metadata / "sync-backups" / made.front() / "files";
        // The copy keeps the file's relative path below files, and its content is what stood here
        // before the deletion was applied.
        EXPECT_EQ(readText(copies / "notes" / "old.txt"), "only copy\n");
        // The status grows by one line for the removals and one for what was skipped. node_modules
        // is missing from the second, although its file is as large as big.bin, and the backup
        // path is shortened relative to the home folder.
        EXPECT_EQ(synchronizer.status().get(),
            "Local and Proxy changes merged and verified. Dependencies remain independent.\n"
            "Deleted on Proxy, so removed here: docs/two.txt, notes/ (1 file), src/ (3 files). Copies are kept in "
                + Platform::AppDirectories::homeRelativePath(copies.string())
                + ".\nNot synced: big.bin (over 32 MiB), link.txt (symbolic link).");
    });
}

} // namespace ProjectSynchronizerTwoWayTests
