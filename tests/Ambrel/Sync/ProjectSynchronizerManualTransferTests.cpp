/*
 * Runs manual transfers between a fixture's local folder and the remote folder behind its gateway,
 * then checks the files, status, progress and recorded baselines that result. The cases go from a
 * two-way Sync through one-way copies and interrupted runs to requests turned down at once. Hooks
 * on the gateway change the model or cancel at a chosen operation or frame, which fixes the point
 * where a run stops. A refusal before the run starts leaves the status empty, while a failure
 * later sets the stopped status and keeps the files already copied.
 */
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Sync/ProjectSynchronizerTestAccess.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncBackups.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AsyncTestSupport.hpp"
#include "ExplicitSyncHarness.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/ErrorDescription.hpp"
#include "SyncHarness.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ProjectSynchronizerManualTransferTests {

using namespace SyncHarness;
using namespace ExplicitSyncHarness;
using Ambrel::Sync::ProjectSynchronizer;
using AmbrelProtocol::ProjectSyncProgress;
using ExplicitSyncHarness::randomContent;
using TestSupport::permissionsOf;
using TestSupport::readFile;
using TestSupport::runToEnd;
using TestSupport::writeFile;
using Direction = ProjectSynchronizer::ManualTransferDirection;
using Code = RPCErrorInfo::Code;

namespace {

// A file of many frames.
constexpr std::int64_t largeFileBytes = 5 * 1024 * 1024 + 7;
// Status after a run that had begun and then failed or was cancelled. The reason itself goes to
// error(), so tests check the two texts separately.
constexpr const char* stopped = "Transfer stopped. Completed files are kept. Retry explicitly after reconnecting.";

// Gives nullopt on success and the refusal otherwise. The fixture is held by reference and the
// path by pointer across suspension, so both must outlive the await; callers await the result in
// the same expression.
asio::awaitable<std::optional<RPCErrorInfo>> transfer(Fixture& fixture, const char* path, bool isFolder,
    Direction direction)
{
    // An asio awaitable does not run until it is awaited, so creating it here starts nothing. The
    // work begins inside onMain, on the strand that owns the model.
    auto transferring = fixture.synchronizer->transferManually("binding-1", path, isFolder, direction, fixture.model);
    return fixture.onMain(refusalOf(std::move(transferring)));
}

// The number counts files copied, not files looked at: a Sync over three files with one already
// equal ends with completion(2). The wording has no singular, so one file reads "1 files".
std::string completion(int files)
{
    return "Manual sync complete · " + std::to_string(files)
        + " files. No files deleted. Previous versions are in "
        + Platform::AppDirectories::homeRelativePath(AmbrelClient::ProjectSyncBackups::defaultFolder().string())
        + " on the receiving Mac.";
}

} // namespace

// One file per situation: a.txt must go up, b.txt must come down, and c.txt is equal on both sides
// and must be left alone.
TEST(ProjectSynchronizerManualTransfer, SyncGivesEachSideWhatOnlyTheOtherHasAndRecordsIt)
{
    // The model and the synchronizer are used from the main strand while stores run elsewhere.
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto& synchronizer = *fixture.synchronizer;
        writeFile(fixture.local() / "a.txt", "local only");
        writeFile(fixture.remote() / "b.txt", "proxy only");
        writeFile(fixture.local() / "c.txt", "same");
        writeFile(fixture.remote() / "c.txt", "same");
        std::vector<std::pair<std::string, ProjectSyncProgress>> steps;
        // Reports that carry a byte count are skipped, which leaves one entry per file step plus
        // the closing one. Status is read at the same moment, to show that it already matches when
        // progress is announced.
        synchronizer.progress().observe([&] {
            if (synchronizer.progress().get() && synchronizer.progress().get()->bytes == std::nullopt)
                steps.emplace_back(synchronizer.status().get(), *synchronizer.progress().get());
        });

        const auto synced = co_await transfer(fixture, "", true, Direction::Sync);
        EXPECT_EQ(synced, std::nullopt);
        EXPECT_EQ(readFile(fixture.remote() / "a.txt"), "local only");
        EXPECT_EQ(readFile(fixture.local() / "b.txt"), "proxy only");
        EXPECT_EQ(synchronizer.status().get(), completion(2));
        // The equal c.txt counts towards the total of 3 although it is not copied, so progress
        // ends at 3 of 3 while the status speaks of 2 files.
        EXPECT_EQ(synchronizer.progress().get(), (ProjectSyncProgress{"Complete", 3, 3, std::nullopt}));
        EXPECT_EQ(steps.size(), 3u);
        // EXPECT_EQ carries on after a mismatch, so the size is tested again before indexing. The
        // ASSERT macros return with a plain return statement, which a coroutine cannot contain.
        if (steps.size() == 3u) {
            EXPECT_EQ(steps[0].first, "Uploading 1/3 · a.txt");
            EXPECT_EQ(steps[0].second, (ProjectSyncProgress{"Uploading 1/3 · a.txt", 0, 3, std::nullopt}));
            EXPECT_EQ(steps[1].first, "Downloading 2/3 · b.txt");
        }
        EXPECT_EQ(synchronizer.activeBindingID().get(), "binding-1");
        EXPECT_FALSE(synchronizer.busy().get());
        // Raised once for the whole run, not once per copied file; a request refused at the start
        // leaves it at 0.
        EXPECT_EQ(fixture.model.scheduled, 1);
        const auto saved = bindingsOnDisk(synchronizer);
        EXPECT_EQ(saved.size(), 1u);
        if (!saved.empty()) {
            // Only the copied files enter the baseline. c.txt was equal from the start and gets no
            // entry.
            EXPECT_EQ(saved[0].baseline.size(), 2u);
            EXPECT_TRUE(saved[0].baseline.contains("a.txt") && saved[0].baseline.contains("b.txt"));
        }
        // Nothing was replaced, so nothing was backed up.
        EXPECT_TRUE(filesBeneath(fixture.folder.path() / "backups").empty());
    });
}

// A single conflicting file stops the whole Sync before anything is written, including files that
// have no conflict.
TEST(ProjectSynchronizerManualTransfer, SyncRefusesFilesThatDifferOnBothSides)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        std::string expected = "Different versions exist on both sides. Choose Upload or Download to keep that "
                               "side, with a backup of the overwritten file. Nothing was changed.\n";
        // Fifteen conflicts are made but the message names just the first twelve, f01.txt to
        // f12.txt. The padding with a zero makes name order equal to number order; without it
        // f10.txt would sort before f2.txt.
        for (int index = 1; index <= 15; ++index) {
            const std::string name = (index < 10 ? "f0" : "f") + std::to_string(index) + ".txt";
            writeFile(fixture.local() / name, "local " + name);
            writeFile(fixture.remote() / name, "proxy " + name);
            if (index <= 12)
                expected += (index == 1 ? "" : "\n") + name;
        }
        // This file exists on one side only and could be copied without conflict, so its absence
        // from the remote folder later proves that the refusal covers the whole run.
        writeFile(fixture.local() / "new.txt", "only here");
        const auto refusal = co_await transfer(fixture, "", true, Direction::Sync);
        EXPECT_EQ(refusal, RPCErrorInfo(Code::Invalid, expected));
        EXPECT_EQ(fixture.synchronizer->error().get(), expected);
        EXPECT_EQ(fixture.synchronizer->status().get(), stopped);
        // The Proxy was asked for its manifest and nothing else: the conflicts are found by
        // comparing both sides before the first write.
        EXPECT_EQ(fixture.gateway->operations(), std::vector<Operation>{Operation::ScopedManifest});
        EXPECT_FALSE(fs::exists(fixture.remote() / "new.txt"));
        EXPECT_FALSE(fixture.synchronizer->busy().get());
    });
}

// Content is equal on both sides here and only the executable bit differs, which is enough to make
// the file count as changed.
TEST(ProjectSynchronizerManualTransfer, UploadOverAnExecutableBitKeepsTheProxysOldCopy)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        writeFile(fixture.local() / "bin" / "run.sh", "echo hi\n");
        fs::permissions(fixture.local() / "bin" / "run.sh", fs::perms(0755));
        writeFile(fixture.remote() / "bin" / "run.sh", "echo hi\n");
        const auto uploaded = co_await transfer(fixture, "bin/run.sh", false, Direction::Upload);
        EXPECT_EQ(uploaded, std::nullopt);
        // The local mode is 0755 but 0700 arrives: the executable bit crosses over, while the
        // group and other permissions do not.
        EXPECT_EQ(permissionsOf(fixture.remote() / "bin" / "run.sh"), 0700u);
        EXPECT_EQ(fixture.synchronizer->status().get(), completion(1));
        const auto backups = filesBeneath(fixture.folder.path() / "backups");
        EXPECT_EQ(backups.size(), 1u);
        if (!backups.empty()) {
            // Only the file name is compared, since the folders above it inside the backup
            // location are not part of this check.
            EXPECT_EQ(fs::path(backups.begin()->first).filename(), "run.sh");
            EXPECT_EQ(backups.begin()->second, "echo hi\n");
        }
        // The same state again copies nothing.
        const auto unchanged = co_await transfer(fixture, "bin", true, Direction::Upload);
        EXPECT_EQ(unchanged, std::nullopt);
        // Local 0755 against remote 0700 passes as the same state, so the comparison cannot rest
        // on the full mode. If it did, each repeat would copy the file and back it up again.
        EXPECT_EQ(fixture.synchronizer->status().get(), completion(0));
    });
}

TEST(ProjectSynchronizerManualTransfer, AProxyGoneMidwayKeepsTheFilesAlreadyCopied)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        for (int index = 0; index < 10; ++index)
            writeFile(fixture.local() / ("file" + std::to_string(index) + ".txt"), "content " + std::to_string(index));
        int commits = 0;
        // The hook runs after a commit has taken effect, so the third file is already in place
        // when the pairing disappears. The run has to notice this before it writes a fourth.
        fixture.gateway->after[Operation::CommitWrite] = [&fixture, &commits](const ProjectSyncRequest&) {
            if (++commits == 3)
                fixture.model.pairingList.clear();
        };
        const auto refusal = co_await transfer(fixture, "", true, Direction::Upload);
        EXPECT_EQ(refusal, RPCErrorInfo(Code::Unavailable,
                               "Proxy disconnected or changed. Transfer stopped; no local task was started."));
        EXPECT_EQ(fixture.synchronizer->status().get(), stopped);
        // Remote folder, saved state and state in memory must agree on three files. A baseline
        // with more entries would claim copies that never happened; one with fewer would forget
        // finished work.
        EXPECT_EQ(filesBeneath(fixture.remote()).size(), 3u);
        EXPECT_EQ(bindingsOnDisk(*fixture.synchronizer).at(0).baseline.size(), 3u);
        EXPECT_EQ(fixture.synchronizer->bindings().get().at(0).baseline.size(), 3u);
    });
}

// The caller must still receive a cancellation, not an ordinary error, while the panel gets a
// readable sentence through error().
TEST(ProjectSynchronizerManualTransfer, ACancelledTransferShowsThePanelsSentenceAndStaysACancellation)
{
    struct Case {
        const char* name;
        // The Proxy operation whose first call cancels the transfer; none: the first streamed piece.
        std::optional<Operation> cancelAfter;
        // Uploading is the default; only the streamed download case overrides it.
        Direction direction = Direction::Upload;
    };
    const Case cases[] = {
        {"between files", Operation::CommitWrite},
        {"inside a file", std::nullopt},
        {"inside a streamed download", std::nullopt, Direction::Download},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        runToEnd([&example](asio::any_io_executor executor) -> asio::awaitable<void> {
            Fixture fixture(executor);
            // Two chunks each, so that a cancellation inside the first file finds a chunk left.
            const std::string content(static_cast<std::size_t>(AmbrelProtocol::ProjectSyncRules::chunkBytes) + 10, 'x');
            const fs::path source = example.direction == Direction::Upload ? fixture.local() : fixture.remote();
            // Two files are needed: with one alone, a cancellation after the first commit would
            // find nothing left to stop.
            writeFile(source / "a.txt", content);
            writeFile(source / "b.txt", content);
            // One frame a chunk, so that the first frame leaves the file incomplete.
            fixture.gateway->frameBytes = AmbrelProtocol::ProjectSyncRules::chunkBytes;
            // The hooks below keep a reference to this signal, so it has to stay alive until the
            // transfer has ended.
            asio::cancellation_signal cancel;
            if (example.cancelAfter)
                fixture.gateway->after[*example.cancelAfter]
                    = [&cancel](const ProjectSyncRequest&) { cancel.emit(asio::cancellation_type::terminal); };
            else
                // From the main strand, as the panel cancels.
                fixture.gateway->lose = [&cancel, &fixture](const AmbrelProtocol::StreamFrame::SyncData&) {
                    // A cancellation signal is not thread-safe and must be emitted where the
                    // cancelled operation runs. Frames may be pushed from another thread, hence
                    // the post instead of a direct emit.
                    asio::post(fixture.main, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
                    // False lets the frame through. The run then ends because of the signal and
                    // not because data went missing.
                    return false;
                };
            // The local transfer() helper reports refusals and takes no signal, so this test
            // starts the synchronizer directly and collects the raw exception.
            auto transferring = fixture.synchronizer->transferManually("binding-1", "", true, example.direction,
                fixture.model);
            const std::exception_ptr failure = co_await failureOf(fixture, std::move(transferring), cancel);
            EXPECT_TRUE(Platform::isCancellation(failure));
            EXPECT_EQ(fixture.synchronizer->error().get(),
                "Cancelled. Completed files are kept; nothing is executed automatically.");
            EXPECT_EQ(fixture.synchronizer->status().get(), stopped);
            EXPECT_FALSE(fixture.synchronizer->busy().get());
            // The streamed file on its way still comes whole; the next is not asked for.
            if (example.direction == Direction::Download && !example.cancelAfter) {
                EXPECT_EQ(readFile(fixture.local() / "a.txt"), content);
                EXPECT_FALSE(fs::exists(fixture.local() / "b.txt"));
            }
        });
    }
}

// Both directions must report progress inside a file, often enough to show movement but far less
// often than once per frame.
TEST(ProjectSynchronizerManualTransfer, ProgressMovesWhileOneLargeFileStreamsEitherWay)
{
    for (const Direction direction : {Direction::Download, Direction::Upload}) {
        const bool download = direction == Direction::Download;
        SCOPED_TRACE(download ? "download" : "upload");
        // The stores and the Proxy's pushes run on other threads than the main strand.
        TestSupport::runOnThreads(3, [download, direction](asio::any_io_executor executor) -> asio::awaitable<void> {
            Fixture fixture(executor);
            // Far more frames than a file gets reports.
            fixture.gateway->frameBytes = 16 * 1024;
            // The file has 5,242,887 bytes. At 16,384 bytes a frame that makes 320 full frames and
            // a last one of 7 bytes, so a short final frame is covered too.
            const std::string content = randomContent(largeFileBytes);
            writeFile((download ? fixture.remote() : fixture.local()) / "large.bin", content);
            auto& synchronizer = *fixture.synchronizer;
            std::vector<ProjectSyncProgress> reports;
            synchronizer.progress().observe([&] {
                // The reverse of a per-file count: only reports with a byte count are kept, which
                // is why the loop below may dereference bytes without a check.
                if (synchronizer.progress().get() && synchronizer.progress().get()->bytes)
                    reports.push_back(*synchronizer.progress().get());
            });
            const auto refusal = co_await transfer(fixture, "large.bin", false, direction);
            EXPECT_EQ(refusal, std::nullopt);
            // Compared as a bool, because EXPECT_EQ would print both five-megabyte strings on a
            // mismatch.
            EXPECT_TRUE(readFile((download ? fixture.local() : fixture.remote()) / "large.bin") == content);
            // Streamed: one read asked of the Proxy, or frames without an append.
            EXPECT_EQ(fixture.gateway->operations(),
                download ? (std::vector<Operation>{Operation::Inspect, Operation::Read})
                         : (std::vector<Operation>{Operation::Inspect, Operation::BeginWrite, Operation::CommitWrite}));
            EXPECT_GT(reports.size(), 10u);
            // One report for each whole percent from 0 to 100 makes 101, so that rate fits the
            // limit, while one report for each of the 321 frames would break it.
            EXPECT_LE(reports.size(), 101u);
            if (download) {
                EXPECT_LT(reports.size(), static_cast<std::size_t>(fixture.gateway->syncFrames));
            }
            // front() and back() on an empty vector are undefined, and the failed count above does
            // not end the test.
            if (reports.empty())
                co_return;
            EXPECT_EQ(reports.front().bytes, 0);
            EXPECT_EQ(reports.back().bytes, largeFileBytes);
            for (std::size_t index = 0; index < reports.size(); ++index) {
                const ProjectSyncProgress& report = reports[index];
                EXPECT_EQ(report.message, download ? "Downloading 1/1 · large.bin" : "Uploading 1/1 · large.bin");
                EXPECT_EQ(report.total, largeFileBytes);
                // While a single file streams, completed and total are bytes; in the reports
                // without a byte count they are numbers of files.
                EXPECT_EQ(report.completed, report.bytes);
                if (index > 0) {
                    // Strictly greater, so a repeated value fails as well as a backward step.
                    EXPECT_GT(*report.bytes, *reports[index - 1].bytes);
                }
            }
        });
    }
}

// For a binding whose transport is git the files are still copied, but the transfer leaves no
// trace in the binding.
TEST(ProjectSynchronizerManualTransfer, AGitBindingsBaselineStaysUntouched)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto bindings = fixture.synchronizer->bindings().get();
        bindings[0].transport = "git";
        // bindings() was copied above, so the change takes effect only with this set. The copy
        // later serves as the expected value.
        ProjectSynchronizerTestAccess::bindings(*fixture.synchronizer).set(bindings);
        writeFile(fixture.remote() / "notes.md", "from the Proxy");
        const auto downloaded = co_await transfer(fixture, "notes.md", false, Direction::Download);
        EXPECT_EQ(downloaded, std::nullopt);
        EXPECT_EQ(readFile(fixture.local() / "notes.md"), "from the Proxy");
        EXPECT_EQ(fixture.synchronizer->bindings().get(), bindings);
        // The edited binding was set in memory only, so a state file here could only come from the
        // transfer saving one.
        EXPECT_FALSE(fs::exists(fixture.synchronizer->stateFile()));
    });
}

// These requests fail on preconditions, before the run claims the synchronizer, so none of its
// visible state may move.
TEST(ProjectSynchronizerManualTransfer, RefusesBeforeBusyChanges)
{
    struct Case {
        const char* name;
        std::function<void(Fixture&)> prepare;
        const char* path;
        bool isFolder;
        RPCErrorInfo refusal;
    };
    // Three different causes share this one text: a missing capability, another workspace revision
    // and an unknown binding.
    const RPCErrorInfo unavailable(Code::Unavailable, "Connect to the same Proxy workspace and update both apps to "
                                                      "use manual file sync. Wait for current synchronization to "
                                                      "finish.");
    // An empty path is refused here because isFolder is false; with isFolder true the same empty
    // path means the whole project, as the Sync tests use it.
    const std::vector<Case> cases {
        {"manual sync unsupported",
            [](Fixture& fixture) { fixture.model.proxyHost->manualProjectSyncSupported.reset(); }, "a.txt", false,
            unavailable},
        {"other workspace", [](Fixture& fixture) { fixture.model.proxyHost->executionWorkspaceRevision = "rev-2"; },
            "a.txt", false, unavailable},
        {"unknown binding",
            [](Fixture& fixture) {
                ProjectSynchronizerTestAccess::bindings(*fixture.synchronizer)
                    .set({makeBinding("other", "project-1", "/tmp")});
            },
            "a.txt", false, unavailable},
        {"empty file path", [](Fixture&) {}, "", false, RPCErrorInfo(Code::Invalid, "Select a file or folder.")},
        {"protected path", [](Fixture&) {}, ".ssh/id", false,
            RPCErrorInfo(Code::Invalid, "Invalid or excluded project sync path: .ssh/id")},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        runToEnd([&example](asio::any_io_executor executor) -> asio::awaitable<void> {
            Fixture fixture(executor);
            example.prepare(fixture);
            const auto refusal = co_await transfer(fixture, example.path, example.isFolder, Direction::Upload);
            EXPECT_EQ(refusal, example.refusal);
            // Still empty and not the stopped text, which tells this early refusal from a run that
            // began and failed.
            EXPECT_EQ(fixture.synchronizer->status().get(), "");
            EXPECT_EQ(fixture.synchronizer->activeBindingID().get(), std::nullopt);
            EXPECT_EQ(fixture.model.scheduled, 0);
            EXPECT_TRUE(fixture.localStore->operations.empty());
        });
    }
}

} // namespace ProjectSynchronizerManualTransferTests
