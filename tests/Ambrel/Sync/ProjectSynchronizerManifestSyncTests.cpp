/*
 * Exercises the two-way sync that compares file manifests without Git. Each side's manifest is
 * compared with the binding's baseline, the state both folders last agreed on, to decide what goes
 * up, what comes down and what conflicts. Most tests start with agreeOn(), change one or both
 * folders, and run syncBothSides() on the main strand. They then check the files, the status
 * lines, the gateway's recorded operations and the baseline saved on disk. Many also point TMPDIR
 * at a folder of their own, so that leftovers() can tell whether a finished or failed sync cleaned
 * up its temporary files.
 */
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Sync/ProjectSynchronizerTestAccess.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncTestSupport.hpp"
#include "AsyncTestSupport.hpp"
#include "CommandOutput.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/AppDirectories.hpp"
#include "TestSupport.hpp"
#include "TwoWayHarness.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace ProjectSynchronizerManifestSyncTests {

using namespace TwoWayHarness;
using AmbrelProtocol::SyncManifest;
using TestSupport::writeFile;
using Code = RPCErrorInfo::Code;

namespace {

// The same line follows a failure halfway through the transfers and one found before any file
// moved, so it tells nothing about how far the sync got.
constexpr const char* stopped = "Sync stopped. Completed files are recorded; remaining files were not applied.";

// A file-by-file binding whose folders both hold the files and whose baseline records them.
void agreeOn(Fixture& fixture, const std::vector<std::string>& names)
{
    // Each file's text includes its name, so no two files share a hash and a mix-up between them
    // would be noticed.
    for (const std::string& name : names) {
        writeFile(fixture.local() / name, "agreed " + name);
        writeFile(fixture.remote() / name, "agreed " + name);
    }
    auto list = fixture.synchronizer->bindings().get();
    // The local folder alone is enough to build the baseline, because the loop above wrote the
    // same bytes to both sides. Files must therefore be edited after this call: an edit made
    // earlier would be part of the agreed state.
    list[0].baseline = AmbrelClient::ProjectFileStates::manifest(fixture.local());
    ProjectSynchronizerTestAccess::bindings(*fixture.synchronizer).set(list);
    fixture.model.proxyHost->executionWorkspaceBound = true;
}

// The transfer lines the status showed, in order.
std::vector<std::string> transferLines(const std::vector<std::string>& statuses)
{
    // Other status texts, such as the closing summary, are left out, so tests can compare the
    // exact order and numbering of the transfers.
    std::vector<std::string> lines;
    std::copy_if(statuses.begin(), statuses.end(), std::back_inserter(lines), [](const std::string& line) {
        return line.starts_with("Uploading ") || line.starts_with("Downloading ");
    });
    return lines;
}

SyncManifest savedBaseline(const Ambrel::Sync::ProjectSynchronizer& synchronizer)
{
    // Reads the state file instead of asking the synchronizer, to show what a later start would
    // find. It throws if the file holds no binding, which fails the test.
    const auto saved = Foundation::decodeJSON<std::vector<Ambrel::Sync::Bindings::ProjectSyncBinding>>(
        readText(synchronizer.stateFile()), Foundation::DateForm::ISO8601);
    return saved.at(0).baseline;
}

std::string sha256sum(const fs::path& file)
{
    // An outside tool computes the hash, so an error in the client's own hashing can't confirm
    // itself. Fed from standard input, sha256sum prints the digest first, and its 64 hex digits
    // are all that is kept.
    return TestSupport::commandOutput("sha256sum < '" + file.string() + "'").substr(0, 64);
}

std::vector<std::string> leftovers(const fs::path& folder)
{
    // Looks only at the top level of the folder and only for names with this prefix. An empty
    // result therefore speaks for these entries, not for everything in the folder.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("ambrel-project-"))
            found.push_back(entry.path().filename().string());
    return found;
}

bool holdsOperation(const std::vector<Operation>& operations, Operation operation)
{
    return std::find(operations.begin(), operations.end(), operation) != operations.end();
}

} // namespace

TEST(ProjectSynchronizerManifestSync, CarriesEachSidesChangesAndRecordsWhatBothHold)
{
    TestSupport::TemporaryFolder temporary;
    // Gives this test its own temporary folder, so that leavings of other tests or programs don't
    // count as leftovers. It is declared after the folder and so is destroyed before it.
    TestSupport::ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    TestSupport::runOnThreads(3, [&temporary](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto& synchronizer = *fixture.synchronizer;
        agreeOn(fixture, {"a.txt", "b.txt", "c.txt"});
        // One change of each kind: an edit to upload, an edit to download, and a deletion on the
        // Proxy to repeat here.
        writeFile(fixture.local() / "a.txt", "edited here");
        writeFile(fixture.remote() / "b.txt", "edited on the Proxy");
        fs::remove(fixture.remote() / "c.txt");
        std::vector<std::string> statuses;
        // Attached before the sync starts, so that the list has every status change from the first
        // transfer on.
        synchronizer.status().observe([&] { statuses.push_back(synchronizer.status().get()); });

        auto syncing = synchronizer.syncBothSides("binding-1", fixture.model);
        co_await fixture.onMain(std::move(syncing));

        // The removal of c.txt takes a number like any other entry and is shown as a download,
        // because the change comes from the Proxy. That makes the total 3 although only two files'
        // contents travel.
        EXPECT_EQ(transferLines(statuses),
            (std::vector<std::string>{"Uploading 1/3: a.txt", "Downloading 2/3: b.txt", "Downloading 3/3: c.txt"}));
        EXPECT_EQ(synchronizer.status().get(),
            "Two-way sync complete: 3 file(s). Dependencies and excluded folders stay independent.\n"
            "Deleted on Proxy, so removed here: c.txt. Copies are kept in "
                + Platform::AppDirectories::homeRelativePath((fixture.folder.path() / "local-scratch" / "backups").string())
                + ".");
        EXPECT_EQ(synchronizer.deletionsOfLastSync(), "c.txt");
        EXPECT_FALSE(synchronizer.error().get());
        EXPECT_EQ(synchronizer.selectedProjectID().get(), "project-1");
        EXPECT_FALSE(fs::exists(fixture.local() / "c.txt"));
        std::vector<std::string> backups;
        // Searched recursively and compared by file name, so the test doesn't depend on how the
        // folders inside backups are named.
        for (const auto& entry : fs::recursive_directory_iterator(fixture.folder.path() / "local-scratch" / "backups"))
            if (entry.is_regular_file())
                backups.push_back(entry.path().filename().string() + ": " + readText(entry.path()));
        // The copy has the text c.txt had before its removal, so a deletion made on the Proxy can
        // be undone here.
        EXPECT_EQ(backups, std::vector<std::string>{"c.txt: agreed c.txt"});
        // The baseline is what both folders hold now, in memory and on disk.
        const SyncManifest baseline = synchronizer.bindings().get()[0].baseline;
        // Memory and disk must agree, since the next sync after a restart plans from the saved
        // baseline.
        EXPECT_EQ(savedBaseline(synchronizer), baseline);
        std::vector<std::string> recorded;
        for (const auto& [path, state] : baseline) {
            recorded.push_back(path);
            // The recorded hash is checked against both folders: a baseline that fits only one
            // side would make the other look edited at the next sync.
            EXPECT_EQ(state.sha256, sha256sum(fixture.local() / path)) << path;
            EXPECT_EQ(state.sha256, sha256sum(fixture.remote() / path)) << path;
        }
        // c.txt is gone from the baseline too, as neither folder holds it any more.
        EXPECT_EQ(recorded, (std::vector<std::string>{"a.txt", "b.txt"}));
        EXPECT_TRUE(leftovers(temporary.path()).empty());
        EXPECT_EQ(fixture.model.scheduled, 1);
    });
}

// A folder the Proxy deleted whole goes here with the folders it held, and is named as one
// folder with its number of files; a sync that then removes nothing names nothing.
TEST(ProjectSynchronizerManifestSync, NamesAFolderTheProxyDeletedAndRemovesItWhole)
{
    TestSupport::TemporaryFolder temporary;
    TestSupport::ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto& synchronizer = *fixture.synchronizer;
        agreeOn(fixture, {"README.md", "src/main.c", "src/lib/util.c", "docs/kept.md", "docs/gone.md"});
        // src loses main.c and lib/util.c, one of them in a nested folder, and is reported as one
        // entry with 2 files. docs still holds kept.md, so there the deleted file is named by
        // itself.
        fs::remove_all(fixture.remote() / "src");
        fs::remove(fixture.remote() / "docs" / "gone.md");

        auto syncing = synchronizer.syncBothSides("binding-1", fixture.model);
        co_await fixture.onMain(std::move(syncing));

        EXPECT_FALSE(synchronizer.error().get());
        EXPECT_EQ(synchronizer.deletionsOfLastSync(), "docs/gone.md, src/ (2 files)");
        EXPECT_NE(
            synchronizer.status().get().find("\nDeleted on Proxy, so removed here: docs/gone.md, src/ (2 files)."),
            std::string::npos);
        // The folder itself must go, not only its files; an empty src or src/lib left behind would
        // fail this.
        EXPECT_FALSE(fs::exists(fixture.local() / "src"));
        EXPECT_TRUE(fs::exists(fixture.local() / "docs" / "kept.md"));

        // The deletions were taken into the baseline by the first run, so this one has nothing to
        // remove and the earlier names must not linger.
        auto again = synchronizer.syncBothSides("binding-1", fixture.model);
        co_await fixture.onMain(std::move(again));
        EXPECT_EQ(synchronizer.deletionsOfLastSync(), "");
    });
}

// Only a file that differs from the baseline can be uploaded, so only it is staged; a sync that
// finds both sides equal asks the Proxy once and leaves the bindings file as it is.
TEST(ProjectSynchronizerManifestSync, StagesOnlyWhatDiffersAndComparesAnUnchangedProjectOnce)
{
    TestSupport::TemporaryFolder temporary;
    TestSupport::ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto& synchronizer = *fixture.synchronizer;
        agreeOn(fixture, {"a.txt", "b.txt", "sub/c.txt"});
        writeFile(fixture.local() / "b.txt", "edited here");
        std::vector<std::string> staged;
        // The staged files are listed from inside the callback, while the staging folder still
        // exists. The walk is recursive, so an unneeded copy of sub/c.txt would be seen as well.
        synchronizer.observeStaging([&staged](const fs::path& staging) {
            for (const auto& entry : fs::recursive_directory_iterator(staging))
                if (entry.is_regular_file())
                    staged.push_back(fs::relative(entry.path(), staging).string());
        });
        auto syncing = synchronizer.syncBothSides("binding-1", fixture.model);
        co_await fixture.onMain(std::move(syncing));
        EXPECT_EQ(staged, std::vector<std::string>{"b.txt"});
        EXPECT_EQ(readText(fixture.remote() / "b.txt"), "edited here");
        // The first manifest request finds the difference, the write pair sends b.txt, and a
        // second manifest request follows the transfer. Nothing is asked about the two unchanged
        // files.
        EXPECT_EQ(fixture.gateway->operations(),
            (std::vector<Operation>{Operation::Manifest, Operation::BeginWrite, Operation::CommitWrite,
                Operation::Manifest}));

        // Keeps the file's inode number. Saving by an atomic rename puts a new file in place, so a
        // later save would show as a different number even if the text were identical.
        struct stat written {};
        EXPECT_EQ(::stat(synchronizer.stateFile().c_str(), &written), 0);
        // Both records are emptied, so what they hold next comes from the second sync alone.
        staged.clear();
        fixture.gateway->calls.clear();
        auto again = synchronizer.syncBothSides("binding-1", fixture.model);
        co_await fixture.onMain(std::move(again));
        EXPECT_TRUE(staged.empty());
        EXPECT_EQ(fixture.gateway->operations(), std::vector<Operation>{Operation::Manifest});
        EXPECT_EQ(synchronizer.status().get(),
            "Two-way sync complete: 0 file(s). Dependencies and excluded folders stay independent.");
        struct stat kept {};
        EXPECT_EQ(::stat(synchronizer.stateFile().c_str(), &kept), 0);
        // The same inode means the bindings file was not replaced by a sync that had nothing to
        // record.
        EXPECT_EQ(kept.st_ino, written.st_ino);
        EXPECT_EQ(savedBaseline(synchronizer), AmbrelClient::ProjectFileStates::manifest(fixture.remote()));
    });
}

TEST(ProjectSynchronizerManifestSync, KeepsTheEntriesBeforeAFailureAndPlansOnlyTheRestAgain)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto& synchronizer = *fixture.synchronizer;
        const std::vector<std::string> names{"e1.txt", "e2.txt", "e3.txt", "e4.txt", "e5.txt"};
        agreeOn(fixture, names);
        // Taken before the edits below, while edited is taken after them; together they give the
        // two states a baseline entry can have when the sync breaks off.
        const SyncManifest agreed = synchronizer.bindings().get()[0].baseline;
        for (const std::string& name : names)
            writeFile(fixture.local() / name, "new " + name);
        const SyncManifest edited = AmbrelClient::ProjectFileStates::manifest(fixture.local());
        // Throws before the third upload begins, when e1.txt and e2.txt have already been sent.
        fixture.gateway->before[Operation::BeginWrite] = [](const ProjectSyncRequest& request) {
            if (request.path == "e3.txt")
                throw RPCErrorInfo(Code::Unavailable, "Proxy disk is full.");
        };
        auto failing = refusalOf(synchronizer.syncBothSides("binding-1", fixture.model));
        const auto failure = co_await fixture.onMain(std::move(failing));
        EXPECT_EQ(failure, RPCErrorInfo(Code::Unavailable, "Proxy disk is full."));
        EXPECT_EQ(synchronizer.status().get(), stopped);
        const SyncManifest kept = savedBaseline(synchronizer);
        // Names compare as text: e1.txt and e2.txt sort before e3.txt and must have their new
        // state, while e3.txt, e4.txt and e5.txt keep the agreed one. Recording an entry that was
        // never sent would make the next sync take the Proxy's old copy for a fresh edit.
        for (const std::string& name : names)
            EXPECT_EQ(kept.at(name), (name < "e3.txt" ? edited : agreed).at(name)) << name;

        // Removes the failing hook. The observer is attached only now, so the lines of the first
        // run are not in the list.
        fixture.gateway->before.clear();
        std::vector<std::string> statuses;
        synchronizer.status().observe([&] { statuses.push_back(synchronizer.status().get()); });
        auto rerun = synchronizer.syncBothSides("binding-1", fixture.model);
        co_await fixture.onMain(std::move(rerun));
        // The count starts afresh at 1/3 instead of going on from 3/5, because the two finished
        // files match the new baseline and are not planned again.
        EXPECT_EQ(transferLines(statuses), (std::vector<std::string>{"Uploading 1/3: e3.txt", "Uploading 2/3: e4.txt",
                                               "Uploading 3/3: e5.txt"}));
        EXPECT_EQ(savedBaseline(synchronizer), edited);
    });
}

TEST(ProjectSynchronizerManifestSync, RefusesBeforeMovingAnythingWhenBothSidesChangedAFile)
{
    TestSupport::TemporaryFolder temporary;
    TestSupport::ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    TestSupport::runToEnd([&temporary](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto& synchronizer = *fixture.synchronizer;
        agreeOn(fixture, {"d.txt", "e.txt"});
        writeFile(fixture.local() / "d.txt", "edited here");
        writeFile(fixture.remote() / "d.txt", "edited there");
        // This file has no conflict and could be uploaded on its own. It is here to show that one
        // conflict holds back the whole sync.
        writeFile(fixture.local() / "e.txt", "only here");
        auto syncing = refusalOf(synchronizer.syncBothSides("binding-1", fixture.model));
        const auto failure = co_await fixture.onMain(std::move(syncing));
        const std::string message = "Both sides changed these files. Open Folder Sync and choose Upload or Download, "
                                    "then retry. No files were transferred.\nd.txt";
        EXPECT_EQ(failure, RPCErrorInfo(Code::Invalid, message));
        EXPECT_EQ(synchronizer.error().get(), message);
        EXPECT_EQ(synchronizer.status().get(), stopped);
        // Neither side began a write: the gateway would record one towards the Proxy, the local
        // store one into this folder.
        EXPECT_FALSE(holdsOperation(fixture.gateway->operations(), Operation::BeginWrite));
        EXPECT_FALSE(holdsOperation(fixture.localStore->operations, Operation::BeginWrite));
        EXPECT_TRUE(leftovers(temporary.path()).empty());
        // The Proxy still has the agreed text, so the harmless edit waits until the conflict is
        // settled.
        EXPECT_EQ(readText(fixture.remote() / "e.txt"), "agreed e.txt");
    });
}

// The Proxy's scan that finds too many files is told as the Proxy's: the user must know which
// computer holds them.
TEST(ProjectSynchronizerManifestSync, SaysThatTheFilesOverTheLimitAreOnTheProxy)
{
    TestSupport::TemporaryFolder temporary;
    TestSupport::ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        agreeOn(fixture, {"a.txt"});
        const std::string rest = ", most in generated/. Open Sync Exclusions to exclude generated or unrelated folders, "
                                 "then preview again. No files were copied.";
        // This answer takes the place of the Proxy's reply. The lambda holds rest by reference,
        // which works because rest outlives the awaited sync.
        fixture.gateway->answers[Operation::Manifest]
            = [&rest](SyncHarness::ProjectSyncRequest) -> asio::awaitable<AmbrelProtocol::ProjectSyncResult> {
            // The lambda contains no co_await or co_return, so it is a plain function that throws
            // when called, not when its result is awaited.
            throw RPCErrorInfo(Code::Invalid, "More than 5,000 source files remain" + rest);
        };
        auto syncing = refusalOf(fixture.synchronizer->syncBothSides("binding-1", fixture.model));
        // The words "on Proxy" go in right after "remain", and the rest of the message, with its
        // advice, is passed on unchanged.
        EXPECT_EQ(co_await fixture.onMain(std::move(syncing)),
            RPCErrorInfo(Code::Invalid, "More than 5,000 source files remain on Proxy" + rest));
    });
}

TEST(ProjectSynchronizerManifestSync, RefusesAProxyPathThatLeavesTheProject)
{
    TestSupport::TemporaryFolder temporary;
    TestSupport::ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    TestSupport::runToEnd([&temporary](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto& synchronizer = *fixture.synchronizer;
        agreeOn(fixture, {"a.txt"});
        fixture.gateway->answers[Operation::Manifest] = [](ProjectSyncRequest) -> asio::awaitable<ProjectSyncResult> {
            ProjectSyncResult result;
            // The digest has the usual 64 characters, so the path is what the refusal must be
            // about. A reply from the Proxy is checked like any other input before its paths are
            // used.
            result.manifest = SyncManifest{{"../x", {std::string(64, 'a'), 1, false}}};
            co_return result;
        };
        auto syncing = refusalOf(synchronizer.syncBothSides("binding-1", fixture.model));
        const auto failure = co_await fixture.onMain(std::move(syncing));
        EXPECT_EQ(failure, RPCErrorInfo(Code::Invalid, "Invalid or excluded project sync path: ../x"));
        EXPECT_EQ(synchronizer.status().get(), stopped);
        // Two places where ../x could land are checked: beside the project folder, and beside a
        // staging folder under TMPDIR.
        EXPECT_FALSE(fs::exists(fixture.folder.path() / "x"));
        EXPECT_FALSE(fs::exists(temporary.path() / "x"));
        EXPECT_TRUE(leftovers(temporary.path()).empty());
        // Not even a read was asked of the local store, so the path was refused before any work on
        // this folder.
        EXPECT_EQ(fixture.localStore->operations, std::vector<Operation>{});
    });
}

TEST(ProjectSynchronizerManifestSync, AsksTheProxyWhileStagingAndReportsAStagingFailureFirst)
{
    TestSupport::TemporaryFolder temporary;
    TestSupport::ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    TestSupport::runOnThreads(3, [&temporary](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto& synchronizer = *fixture.synchronizer;
        agreeOn(fixture, {"a.txt"});
        // Makes the Proxy's answer fail as well, so that two errors compete and the test can tell
        // which one is reported.
        fixture.gateway->before[Operation::Manifest] = [](const ProjectSyncRequest&) {
            throw RPCErrorInfo(Code::Unavailable, "Proxy is busy.");
        };
        // Optional, so that a callback that never ran differs from one that ran before any request
        // was made.
        std::optional<std::vector<Operation>> askedBeforeCopyWasHashed;
        // Notes what the Proxy had been asked by the time the files were staged, then edits the
        // source. The copy was made before this edit and its check comes after it, so the two no
        // longer fit.
        synchronizer.observeStaging([&](const fs::path&) {
            askedBeforeCopyWasHashed = fixture.gateway->operations();
            writeFile(fixture.local() / "a.txt", "saved during staging");
        });
        auto syncing = refusalOf(synchronizer.syncBothSides("binding-1", fixture.model));
        const auto failure = co_await fixture.onMain(std::move(syncing));
        // The manifest request is already on record here, which shows that the Proxy is asked
        // alongside the staging and not after it.
        EXPECT_EQ(askedBeforeCopyWasHashed, std::vector<Operation>{Operation::Manifest});
        // The staging failure wins over "Proxy is busy.", as it is the one the user can settle by
        // saving and syncing again.
        EXPECT_EQ(failure,
            RPCErrorInfo(Code::Invalid, "Local source files changed during staging. Save your work and sync again."));
        EXPECT_EQ(synchronizer.status().get(), stopped);
        EXPECT_TRUE(leftovers(temporary.path()).empty());
        EXPECT_EQ(fixture.gateway->operations(), std::vector<Operation>{Operation::Manifest});
    });
}

// The upload trusts a staged copy of a file the scan knew without hashing it again, but only
// while the copy keeps the stamp it had when it was made.
TEST(ProjectSynchronizerManifestSync, RefusesToSendAStagedCopyRewrittenAfterItWasMade)
{
    TestSupport::TemporaryFolder temporary;
    TestSupport::ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    TestSupport::runOnThreads(3, [&temporary](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto& synchronizer = *fixture.synchronizer;
        agreeOn(fixture, {"a.txt"});
        writeFile(fixture.local() / "a.txt", "edited here");
        // Lets the file clock move on, so that the edit above is old enough for its stamp to be
        // told from later ones. The same wait inside the callback separates the copy's stamp from
        // the rewrite.
        ProjectSyncTestSupport::waitForTheFileClock(fixture.local());
        synchronizer.observeStaging([](const fs::path& staging) {
            ProjectSyncTestSupport::waitForTheFileClock(staging);
            // The new text is as long as the old one, 11 bytes, so the size gives nothing away and
            // the change has to be noticed by the copy's stamp.
            writeFile(staging / "a.txt", "EDITED HERE");
        });
        auto syncing = refusalOf(synchronizer.syncBothSides("binding-1", fixture.model));
        const auto failure = co_await fixture.onMain(std::move(syncing));
        EXPECT_EQ(failure, RPCErrorInfo(Code::Invalid,
                               "Sync conflict: a.txt changed since the preview. Refresh and resolve before syncing."));
        EXPECT_EQ(readText(fixture.remote() / "a.txt"), "agreed a.txt");
        // The write was begun before the altered copy was noticed, so it ends in AbortWrite
        // instead of CommitWrite and the Proxy keeps its agreed text.
        EXPECT_EQ(fixture.gateway->operations(),
            (std::vector<Operation>{Operation::Manifest, Operation::BeginWrite, Operation::AbortWrite}));
        EXPECT_TRUE(leftovers(temporary.path()).empty());
    });
}

} // namespace ProjectSynchronizerManifestSyncTests
