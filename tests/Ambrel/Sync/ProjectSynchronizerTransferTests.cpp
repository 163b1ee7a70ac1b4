/*
 * Drives transferFile and stageSourceFiles against a fixture whose Proxy and local store log every
 * operation. A test writes files under the local or remote root, describes one with transferOf and
 * runs the coroutine on the fixture's main strand. It then compares the operation logs, the bytes
 * that arrived and the scratch files left behind. Hooks on the gateway lose frames, change files
 * or throw at a chosen request, so that a failure falls at a known step. Logs and hooks last as
 * long as the fixture, so a test that reuses one clears them between its steps.
 */
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Sync/ProjectSynchronizerTestAccess.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AsyncTestSupport.hpp"
#include "CommandOutput.hpp"
#include "ExplicitSyncHarness.hpp"
#include "SyncHarness.hpp"
#include "TestSupport.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace ProjectSynchronizerTransferTests {

using namespace SyncHarness;
using Ambrel::Sync::FileTransfer;
using Ambrel::Sync::TransferDirection;
using ExplicitSyncHarness::forEitherProxy;
using ExplicitSyncHarness::randomContent;
using TestSupport::commandOutput;
using TestSupport::permissionsOf;
using TestSupport::runToEnd;
using TestSupport::writeFile;
using Code = RPCErrorInfo::Code;

namespace {

// Feeding the file through standard input keeps its name out of the output, so the results for two
// paths can be compared as they are. The first 64 characters are the hash. The path stands in
// single quotes for the shell, so it must not hold one itself.
std::string sha256sum(const fs::path& file)
{
    return commandOutput("sha256sum < '" + file.string() + "'");
}

// Describes the file as it is under source at the moment of the call, while both roots point at
// localRoot. For a download, source is the Proxy's folder; for an upload it is the same folder as
// localRoot. The expected state stays unset, and a test that replaces an existing file fills it
// in.
FileTransfer transferOf(const std::string& path, const fs::path& source, const fs::path& localRoot,
    TransferDirection direction, bool manual = false)
{
    FileTransfer transfer;
    transfer.path = path;
    // The result is dereferenced unchecked, so the file must exist before transferOf is called. A
    // later change to it makes this state stale, which the conflict test relies on.
    transfer.desired = *AmbrelClient::ProjectFileStates::fileState(source / path, manual);
    transfer.bindingID = "binding-1";
    transfer.readRoot = localRoot;
    transfer.writeRoot = localRoot;
    transfer.direction = direction;
    transfer.manual = manual;
    return transfer;
}

// Looks at the direct children of the folder alone and gives them in no particular order, so a
// caller should test for emptiness or sort first.
std::vector<std::string> stagingFolders(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("ambrel-project-"))
            found.push_back(entry.path().filename().string());
    return found;
}

// A file of many stream frames, and the read chunks it takes.
constexpr std::int64_t largeFileBytes = 5 * 1024 * 1024 + 7;
// Adding chunkBytes - 1 rounds the division up, so the last partial chunk counts too. With the
// 49152-byte steps that the progress test below expects, 5242887 bytes make 106 full chunks and
// one of 32775 bytes, 107 in all.
constexpr int largeFileChunks = static_cast<int>(
    (largeFileBytes + AmbrelProtocol::ProjectSyncRules::chunkBytes - 1) / AmbrelProtocol::ProjectSyncRules::chunkBytes);

} // namespace

// Follows one executable from the source folder through staging to the Proxy, once with a Proxy
// that takes frames and once with one that takes append requests. The content and the final commit
// must be the same both ways.
TEST(ProjectSynchronizerTransfer, UploadsAnExecutableFromAStagingFolderAsFramesOrToAnOlderProxyAsPieces)
{
    forEitherProxy([](bool proxyStreams) {
        TestSupport::TemporaryFolder temporary;
        // Sends the staging folder into this test's own temporary folder, where its parent can be
        // checked. The variable has to stay set until the run below has ended.
        TestSupport::ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
        // Scans, copies and the Proxy's store run off the main strand, on other threads of the context.
        TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            Fixture fixture(executor);
            fixture.gateway->streams = proxyStreams;
            constexpr std::int64_t framed = AmbrelProtocol::ProjectSyncRules::streamChunkBytes;
            constexpr int frames = static_cast<int>((largeFileBytes + framed - 1) / framed);
            const fs::path tool = fixture.local() / "bin" / "tool";
            writeFile(tool, randomContent(largeFileBytes));
            // The executable bit is set before staging, because both the manifest's flag and the
            // permissions on the Proxy derive from it.
            fs::permissions(tool, fs::perms(0755));
            auto& synchronizer = *fixture.synchronizer;
            // An awaitable does nothing until it is awaited and cannot be copied, so it is moved
            // into onMain, which runs it on the main strand.
            auto stagingFiles = synchronizer.stageSourceFiles(fixture.local());
            const Ambrel::Sync::StagedSource staged = co_await fixture.onMain(std::move(stagingFiles));
            const fs::path& staging = staged.folder;
            // The staging path comes back with symbolic links resolved, so the temporary folder
            // has to be made canonical too before the two can be equal.
            EXPECT_EQ(staging.parent_path(), fs::canonical(temporary.path()));
            EXPECT_EQ(permissionsOf(staging), 0700u);
            // The manifest holds a hash, a size and one executable flag for each file; the mode
            // 0755 is reduced to true.
            EXPECT_EQ(staged.manifest,
                (AmbrelProtocol::SyncManifest{{"bin/tool", {sha256sum(tool).substr(0, 64), largeFileBytes, true}}}));

            // The staged copy serves as both the source of the state and the read root, so the
            // upload does not depend on later edits in the project folder.
            auto upload = transferOf("bin/tool", staging, staging, TransferDirection::Upload);
            auto uploading = synchronizer.transferFile(upload, fixture.model);
            co_await fixture.onMain(std::move(uploading));
            const fs::path arrived = fixture.remote() / "bin" / "tool";
            EXPECT_EQ(sha256sum(arrived), sha256sum(tool));
            // The source had 0755, yet the file arrives with 0700: what travels is whether it is
            // executable, not the rights of group and others.
            EXPECT_EQ(permissionsOf(arrived), 0700u);
            // Each chunk is read from this Mac, then appended on the Proxy or streamed with others.
            std::vector<Operation> expected{Operation::BeginWrite};
            if (!proxyStreams)
                expected.insert(expected.end(), largeFileChunks, Operation::AppendWrite);
            // The commit comes last either way. A Proxy without streams logs one begin, one append
            // for each chunk and one commit; with streams the appends are missing, since frames
            // are counted apart in syncFrames.
            expected.push_back(Operation::CommitWrite);
            EXPECT_EQ(fixture.gateway->operations(), expected);
            EXPECT_EQ(fixture.gateway->syncFrames, proxyStreams ? frames : 0);
            // The begin request offers streaming to an older Proxy as well, so the fallback to
            // pieces must come from the answer and not from knowledge beforehand.
            EXPECT_EQ(fixture.gateway->calls.at(0).sync->streamed, true);
            EXPECT_EQ(fixture.localStore->operations, std::vector<Operation>(largeFileChunks, Operation::Read));
            fs::remove_all(staging);
        });
    });
}

// Frames carry no answer of their own, so a lost one comes to light at the commit. The upload must
// then abort and pass on the Proxy's reason rather than one made up on this side.
TEST(ProjectSynchronizerTransfer, AStreamedUploadMissingAPieceIsAbortedWithTheProxysReason)
{
    struct Case {
        const char* name;
        // Which frames, counted from 0, never reach the Proxy.
        std::function<bool(int)> lost;
        std::string reason;
    };
    // The file takes frames 0 to 4. Without frame 2, frame 3 arrives after frame 1 and breaks the
    // order; without 2, 3 and 4 the order holds, but the content is too short at the commit. Hence
    // the two different reasons.
    const Case cases[] = {
        {"one lost mid-file", [](int frame) { return frame == 2; },
            "Invalid upload chunk or duplicate/out-of-order request."},
        {"cut after the second", [](int frame) { return frame >= 2; }, "Project upload is incomplete."},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        runToEnd([&example](asio::any_io_executor executor) -> asio::awaitable<void> {
            Fixture fixture(executor);
            // Five stream frames.
            writeFile(fixture.local() / "data.bin",
                randomContent(4 * AmbrelProtocol::ProjectSyncRules::streamChunkBytes + 1000));
            int sent = 0;
            // The counter goes up for each frame the gateway asks about, lost or not, so the
            // numbers in the table are places in the sent sequence.
            fixture.gateway->lose = [&](const AmbrelProtocol::StreamFrame::SyncData&) { return example.lost(sent++); };
            const auto upload = transferOf("data.bin", fixture.local(), fixture.local(), TransferDirection::Upload);
            // refusalOf turns the thrown error into a value, which lets the test compare code and
            // message together after the await.
            auto uploading = refusalOf(fixture.synchronizer->transferFile(upload, fixture.model));
            const auto refusal = co_await fixture.onMain(std::move(uploading));
            EXPECT_EQ(refusal, RPCErrorInfo(Code::Invalid, example.reason));
            EXPECT_EQ(fixture.gateway->operations(),
                (std::vector<Operation>{Operation::BeginWrite, Operation::CommitWrite, Operation::AbortWrite}));
            EXPECT_FALSE(fs::exists(fixture.remote() / "data.bin"));
            // An abort must also remove the partial file, which is kept under a temporary name
            // beside the project folders and would not show up at the target path.
            for (const auto& entry : fs::directory_iterator(fixture.folder.path()))
                EXPECT_FALSE(entry.path().filename().string().starts_with("ambrel-sync-")) << entry.path();
        });
    }
}

// The download counterpart: the Proxy's file is read either by one streamed request or chunk by
// chunk, and is written here through the local store.
TEST(ProjectSynchronizerTransfer, DownloadsALargeFileAsFramesOrFromAnOlderProxyAsPieces)
{
    forEitherProxy([](bool proxyStreams) {
        // The Proxy's pushes and both stores run on other threads of the context.
        TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            Fixture fixture(executor);
            fixture.gateway->streams = proxyStreams;
            writeFile(fixture.remote() / "bin" / "data.bin", randomContent(largeFileBytes));
            // The desired state is taken from the Proxy's folder, while both roots name the local
            // one, where the file is to be written.
            const auto download
                = transferOf("bin/data.bin", fixture.remote(), fixture.local(), TransferDirection::Download);
            auto downloading = fixture.synchronizer->transferFile(download, fixture.model);
            co_await fixture.onMain(std::move(downloading));
            EXPECT_EQ(
                sha256sum(fixture.local() / "bin" / "data.bin"), sha256sum(fixture.remote() / "bin" / "data.bin"));
            const auto& first = fixture.gateway->calls.at(0).sync;
            // The first read asks for a stream and names its id in both runs. An older Proxy
            // answers it with a plain chunk, and the later chunks are requested one by one.
            EXPECT_EQ(first->streamed, true);
            EXPECT_TRUE(first->streamId);
            EXPECT_EQ(first->offset, 0);
            // The streamed read is one request; an older Proxy answers one chunk per request.
            EXPECT_EQ(fixture.gateway->operations(),
                std::vector<Operation>(proxyStreams ? 1 : largeFileChunks, Operation::Read));
            // Streamed data reaches the local file without append operations, so its log has just
            // the begin and the commit. Pieces add one append each between them.
            std::vector<Operation> local{Operation::BeginWrite};
            if (!proxyStreams)
                local.insert(local.end(), largeFileChunks, Operation::AppendWrite);
            local.push_back(Operation::CommitWrite);
            EXPECT_EQ(fixture.localStore->operations, local);
        });
    });
}

TEST(ProjectSynchronizerTransfer, AStreamedDownloadCutShortMissingAPieceOrFromAnotherDeviceAppliesNothing)
{
    struct Case {
        const char* name;
        // Which frames, counted from 0, never reach this Mac.
        std::function<bool(int)> lost;
        std::string sender;
    };
    // In the third case no frame is lost, but the frames bear the client's id instead of the
    // Proxy's. They must not count as content, so the file is as incomplete as in the other two.
    const Case cases[] = {
        {"one lost mid-file", [](int frame) { return frame == 2; }, proxyID},
        {"cut after the second", [](int frame) { return frame >= 2; }, proxyID},
        {"from another device", [](int) { return false; }, clientID},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        runToEnd([&example](asio::any_io_executor executor) -> asio::awaitable<void> {
            Fixture fixture(executor);
            // The file has to span at least four frames. With three, losing frame 2 would cut off
            // the end instead of leaving a gap in the middle.
            writeFile(fixture.remote() / "data.bin", randomContent(1024 * 1024));
            writeFile(fixture.local() / "data.bin", "kept");
            int sent = 0;
            fixture.gateway->lose = [&](const AmbrelProtocol::StreamFrame::SyncData&) { return example.lost(sent++); };
            fixture.gateway->frameSender = example.sender;
            auto download = transferOf("data.bin", fixture.remote(), fixture.local(), TransferDirection::Download);
            // A file already stands at the target, so the transfer has to state which content it
            // expects to replace. transferOf does not set this.
            download.expected = AmbrelClient::ProjectFileStates::fileState(fixture.local() / "data.bin", false);
            auto downloading = refusalOf(fixture.synchronizer->transferFile(download, fixture.model));
            const auto refusal = co_await fixture.onMain(std::move(downloading));
            EXPECT_EQ(refusal, RPCErrorInfo(Code::Invalid, "The file did not come whole from the Proxy."));
            // The gap is found at the commit, as on the upload side, and the abort after it drops
            // the partial file.
            EXPECT_EQ(fixture.localStore->operations,
                (std::vector<Operation>{Operation::BeginWrite, Operation::CommitWrite, Operation::AbortWrite}));
            EXPECT_EQ(TestSupport::readFile(fixture.local() / "data.bin"), "kept");
            for (const auto& entry : fs::directory_iterator(fixture.folder.path() / "local-scratch"))
                EXPECT_FALSE(entry.path().filename().string().starts_with("ambrel-sync-")) << entry.path();
        });
    }
}

// Covers two ends of the piecewise download: a file with no chunks at all, and a manual transfer
// of three chunks that reports its progress.
TEST(ProjectSynchronizerTransfer, DownloadsFromAnOlderProxyWithManualProgressBeforeEachChunkAndEmptyFilesWithoutReads)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        fixture.gateway->streams = false;
        auto& synchronizer = *fixture.synchronizer;
        writeFile(fixture.remote() / "empty.txt", "");
        const auto empty = transferOf("empty.txt", fixture.remote(), fixture.local(), TransferDirection::Download);
        auto emptyDownload = synchronizer.transferFile(empty, fixture.model);
        co_await fixture.onMain(std::move(emptyDownload));
        EXPECT_TRUE(fs::exists(fixture.local() / "empty.txt"));
        // Zero bytes need no chunk, so the Proxy is never asked, yet begin and commit still run
        // here and create the empty file.
        EXPECT_TRUE(fixture.gateway->calls.empty());
        EXPECT_EQ(fixture.localStore->operations, (std::vector<Operation>{Operation::BeginWrite, Operation::CommitWrite}));

        writeFile(fixture.remote() / "data.bin", randomContent(120000));
        // The progress reports take their message from the synchronizer's status, so it is set
        // before the transfer starts.
        ProjectSynchronizerTestAccess::status(synchronizer).set("Copying data.bin");
        std::vector<AmbrelProtocol::ProjectSyncProgress> reports;
        // The observer keeps a copy of each value as it is published; reading progress after the
        // transfer would show the last one alone.
        synchronizer.progress().observe([&] { reports.push_back(*synchronizer.progress().get()); });
        const auto data = transferOf("data.bin", fixture.remote(), fixture.local(), TransferDirection::Download, true);
        auto downloading = synchronizer.transferFile(data, fixture.model);
        co_await fixture.onMain(std::move(downloading));
        EXPECT_EQ(sha256sum(fixture.local() / "data.bin"), sha256sum(fixture.remote() / "data.bin"));
        EXPECT_EQ(reports.size(), 3u);
        // The ASSERT macros of GoogleTest return with a plain return, which a coroutine may not
        // contain. The check is therefore an EXPECT followed by co_return, which also keeps the
        // loop below from running on a wrong count.
        if (reports.size() != 3u)
            co_return;
        // A report comes before its chunk, so it gives the bytes already done: 0, then 49152, then
        // 98304. The last chunk has 21696 bytes, and no report follows at 120000.
        const std::int64_t starts[] = {0, 49152, 98304};
        for (std::size_t index = 0; index < reports.size(); ++index) {
            EXPECT_EQ(reports[index].message, "Copying data.bin");
            EXPECT_EQ(reports[index].completed, starts[index]);
            EXPECT_EQ(reports[index].bytes, starts[index]);
            EXPECT_EQ(reports[index].total, 120000);
        }
        EXPECT_FALSE(synchronizer.progressGeneration().get().has_value());
    });
}

// Three failures in turn on one fixture: a changed file on the Proxy, a refused append with a
// refused abort, and a binding without a revision. The order matters, since hooks and logs carry
// over until they are cleared.
TEST(ProjectSynchronizerTransfer, AbortsAndReportsFailuresOnEitherSide)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto& synchronizer = *fixture.synchronizer;
        auto& proxy = *fixture.gateway;

        // The Proxy's file changes after the preview: its read refuses, this Mac's write is aborted.
        writeFile(fixture.remote() / "notes.txt", "first draft");
        const auto download = transferOf("notes.txt", fixture.remote(), fixture.local(), TransferDirection::Download);
        // The hook runs ahead of the Proxy's read, after transferOf has recorded the first draft.
        // The read thus meets content that no longer matches the desired state.
        proxy.before[Operation::Read] = [&fixture](const ProjectSyncRequest&) {
            writeFile(fixture.remote() / "notes.txt", "second draft");
        };
        auto conflicting = refusalOf(synchronizer.transferFile(download, fixture.model));
        const auto conflict = co_await fixture.onMain(std::move(conflicting));
        EXPECT_EQ(conflict, RPCErrorInfo(Code::Invalid, "Sync conflict: notes.txt changed since the preview. Refresh "
                                                        "and resolve before syncing."));
        // The read fails before there is anything to commit, so the begin is followed directly by
        // the abort.
        EXPECT_EQ(fixture.localStore->operations, (std::vector<Operation>{Operation::BeginWrite, Operation::AbortWrite}));
        EXPECT_FALSE(fs::exists(fixture.local() / "notes.txt"));
        proxy.before.clear();

        // Both the append and the abort refused on a Proxy that takes pieces as requests: one
        // message holds both.
        proxy.streams = false;
        writeFile(fixture.local() / "app.txt", "content");
        const auto upload = transferOf("app.txt", fixture.local(), fixture.local(), TransferDirection::Upload);
        // Throwing from the hook makes the request fail as if the Proxy had refused it.
        proxy.before[Operation::AppendWrite] = [](const ProjectSyncRequest&) {
            throw RPCErrorInfo(Code::Invalid, "Disk is full.");
        };
        proxy.before[Operation::AbortWrite] = [](const ProjectSyncRequest&) {
            throw RPCErrorInfo(Code::Unavailable, "Proxy is restarting");
        };
        auto refused = refusalOf(synchronizer.transferFile(upload, fixture.model));
        const auto joined = co_await fixture.onMain(std::move(refused));
        // The joined message begins with the original failure, but the code is that of the failed
        // abort: Unavailable, not the append's Invalid.
        EXPECT_EQ(joined, RPCErrorInfo(Code::Unavailable, "Disk is full. Upload cleanup also failed: Proxy is "
                                                          "restarting. Proxy staging expires after 10 idle minutes "
                                                          "on the next sync request."));

        // A binding that is gone or has no revision sends nothing, in either direction.
        proxy.calls.clear();
        // Both logs are emptied here, so that the checks at the end speak for the transfers below
        // alone.
        fixture.localStore->operations.clear();
        auto bindings = synchronizer.bindings().get();
        bindings[0].environmentRevision.reset();
        ProjectSynchronizerTestAccess::bindings(synchronizer).set(bindings);
        for (const auto direction : {TransferDirection::Upload, TransferDirection::Download}) {
            // The same transfer is tried in both directions. The throwing hooks are still in
            // place, but the binding check must refuse before any request could reach them.
            auto transfer = upload;
            transfer.direction = direction;
            auto transferring = refusalOf(synchronizer.transferFile(transfer, fixture.model));
            const auto missing = co_await fixture.onMain(std::move(transferring));
            EXPECT_EQ(missing, RPCErrorInfo(Code::Unavailable, "Project sync binding is missing."));
        }
        EXPECT_TRUE(proxy.calls.empty());
        EXPECT_TRUE(fixture.localStore->operations.empty());
    });
}

// Cancellation ends the transfer itself, but its cleanup has to run all the same. By default a
// cancelled awaitable throws at its next co_await, so the abort must be kept out of reach of that.
TEST(ProjectSynchronizerTransfer, ACancelledTransferStillAbortsItsWrite)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        // Read chunk by chunk, so that the cancellation comes between two reads.
        fixture.gateway->streams = false;
        writeFile(fixture.remote() / "data.bin", randomContent(120000));
        auto download = transferOf("data.bin", fixture.remote(), fixture.local(), TransferDirection::Download);
        asio::cancellation_signal cancel;
        int reads = 0;
        // The file takes three chunks, so cancelling from within the second read leaves one
        // unread. The count of reads can then show that the transfer stopped.
        fixture.gateway->before[Operation::Read] = [&](const ProjectSyncRequest&) {
            if (++reads == 2)
                cancel.emit(asio::cancellation_type::terminal);
        };
        auto transferring = fixture.synchronizer->transferFile(std::move(download), fixture.model);
        std::exception_ptr failure;
        try {
            // The slot ties the signal to this one spawned transfer, so the test's own coroutine
            // is not cancelled and can go on to check the result.
            co_await asio::co_spawn(
                fixture.main, std::move(transferring), asio::bind_cancellation_slot(cancel.slot(), asio::use_awaitable));
        } catch (...) {
            failure = std::current_exception();
        }
        EXPECT_TRUE(failure);
        // Which error arrives depends on where the cancellation is noticed, so either is accepted.
        // Boost's system_error does not derive from the standard one, so each needs its own
        // handler, and both must come before the general one.
        try {
            std::rethrow_exception(failure);
        } catch (const boost::system::system_error& error) {
            // The request in flight ends with the cancellation.
            EXPECT_EQ(error.code(), asio::error::operation_aborted) << error.what();
        } catch (const std::system_error& error) {
            // The next chunk is not read.
            EXPECT_EQ(error.code(), std::errc::operation_canceled) << error.what();
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        EXPECT_EQ(reads, 2);
        EXPECT_EQ(fixture.localStore->operations.back(), Operation::AbortWrite);
        EXPECT_FALSE(fs::exists(fixture.local() / "data.bin"));
    });
}

// A source file that changes between copying and the final check must fail the staging, and the
// copy already made must not stay behind.
TEST(ProjectSynchronizerStaging, RefusesSourceChangedWhileStagingAndRemovesTheCopy)
{
    TestSupport::TemporaryFolder temporary;
    TestSupport::ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    runToEnd([&temporary](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        writeFile(fixture.local() / "src" / "main.c", "int main() { return 0; }\n");
        auto& synchronizer = *fixture.synchronizer;
        // The hook edits the source while staging is under way. Both versions are 25 bytes long,
        // so comparing sizes would not reveal the change.
        synchronizer.observeStaging([&fixture](const fs::path&) {
            writeFile(fixture.local() / "src" / "main.c", "int main() { return 1; }\n");
        });
        std::optional<RPCErrorInfo> refusal;
        try {
            auto stagingChanged = synchronizer.stageSourceFiles(fixture.local());
            co_await fixture.onMain(std::move(stagingChanged));
        } catch (const RPCErrorInfo& error) {
            refusal = error;
        }
        EXPECT_EQ(refusal, RPCErrorInfo(Code::Invalid,
                               "Local source files changed during staging. Save your work and sync again."));
        // TMPDIR points at this folder, so a staging folder that was left over would be found here
        // by its name prefix.
        EXPECT_TRUE(stagingFolders(temporary.path()).empty());
    });
}

} // namespace ProjectSynchronizerTransferTests
