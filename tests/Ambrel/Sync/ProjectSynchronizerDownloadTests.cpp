/*
 * Exercises downloadProject, which copies a folder of the Proxy's workspace into a new folder on
 * this Mac. Files are collected in a staging folder beside the destination, named with the prefix
 * ".ambrel-download-", and moved into place only when all are complete. The tests therefore look
 * at the destination, at leftover staging folders and at the local store's scratch folder. Hooks
 * on the Proxy and on the move change things between two steps. Refusals before the start leave
 * the synchronizer's state alone, while later failures set the error and the stopped status.
 */
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Sync/ProjectSynchronizerTestAccess.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AsyncTestSupport.hpp"
#include "ExplicitSyncHarness.hpp"
#include "SyncHarness.hpp"
#include "TestSupport.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ProjectSynchronizerDownloadTests {

using namespace SyncHarness;
using namespace ExplicitSyncHarness;
using TestSupport::permissionsOf;
using TestSupport::runToEnd;
using TestSupport::writeFile;
using Code = RPCErrorInfo::Code;

namespace {

// The status after a download that began and did not finish, whatever the reason.
constexpr const char* stopped = "Download stopped. Existing files were kept; nothing was executed.";
// More than a hundred read chunks, in many frames of the Proxy.
constexpr std::size_t largeFileBytes = 5 * 1024 * 1024 + 7;

// A Proxy whose workspace is bound, and a canonical folder to download into.
struct DownloadFixture {
    // The temporary folder may be reached through a link, and a destination with a linked parent
    // is refused. Resolving the path first keeps that refusal out of the other tests.
    explicit DownloadFixture(asio::any_io_executor executor)
        : fixture(executor)
        , downloads(fs::canonical(fixture.folder.path()) / "downloads")
    {
        fixture.model.proxyHost->executionWorkspaceBound = true;
        fs::create_directories(downloads);
        // 60000 bytes take two chunks when read piecewise, which gives the tests a moment between
        // two reads of the same file.
        writeFile(fixture.remote() / "src" / "tool.sh", std::string(60000, 't'));
        fs::permissions(fixture.remote() / "src" / "tool.sh", fs::perms(0755));
        writeFile(fixture.remote() / "src" / "empty.txt", "");
        // The name "src2" begins with "src". A selection by bare text prefix instead of by path
        // component would wrongly bring this file along.
        writeFile(fixture.remote() / "src2" / "other.c", "int other;\n");
    }

    // Gives the refusal as a value, or nothing on success. An empty path stands for the whole
    // project.
    asio::awaitable<std::optional<RPCErrorInfo>> download(const char* path, const fs::path& destination)
    {
        auto downloading = fixture.synchronizer->downloadProject("project-1", path, destination, fixture.model);
        return fixture.onMain(refusalOf(std::move(downloading)));
    }

    // Lists the paths of the read requests in order, with one entry for each request, so a file
    // read in two chunks appears twice. It expects the recorded calls to be sync requests, and
    // their reads to carry a path.
    std::vector<std::string> readPaths() const
    {
        std::vector<std::string> paths;
        for (const ProxyCall& call : fixture.gateway->calls)
            if (call.sync->operation == Operation::Read)
                paths.push_back(*call.sync->path);
        return paths;
    }

    // Declared before downloads, because members are initialised in this order and downloads is
    // computed from the fixture's folder.
    Fixture fixture;
    fs::path downloads;
};

} // namespace

TEST(ProjectSynchronizerDownload, CopiesOnlyTheChosenFolderWithoutItsPrefixAndKeepsModes)
{
    forEitherProxy([](bool proxyStreams) {
        runToEnd([proxyStreams](asio::any_io_executor executor) -> asio::awaitable<void> {
            DownloadFixture download(executor);
            download.fixture.gateway->streams = proxyStreams;
            auto& synchronizer = *download.fixture.synchronizer;
            const auto bindingsBefore = synchronizer.bindings().get();
            std::vector<std::string> statuses;
            // Collects the status at each notification, so that the texts in between can be
            // checked and not just the last. The vector has to outlive the calls below, since the
            // observer holds a reference to it.
            synchronizer.status().observe([&] { statuses.push_back(synchronizer.status().get()); });

            const fs::path destination = download.downloads / "src-copy";
            const auto chosenFolder = co_await download.download("src", destination);
            EXPECT_EQ(chosenFolder, std::nullopt);
            // The keys are relative to the chosen folder, so "src/tool.sh" arrives as "tool.sh".
            EXPECT_EQ(filesBeneath(destination),
                (std::map<std::string, std::string>{{"empty.txt", ""}, {"tool.sh", std::string(60000, 't')}}));
            // The source has mode 0755. The owner's right to execute is kept, while the rights of
            // group and others are dropped, which gives 0700. A file that is not executable gets
            // 0600.
            EXPECT_EQ(permissionsOf(destination / "tool.sh"), 0700u);
            EXPECT_EQ(permissionsOf(destination / "empty.txt"), 0600u);
            EXPECT_EQ(statuses, (std::vector<std::string>{"Preparing download…", "Downloading 1 of 2 · empty.txt",
                                    "Downloading 2 of 2 · tool.sh",
                                    "Downloaded 2 source files. Ready to open on this Mac."}));
            // The empty file is made without reading; the other by its full path, in one streamed read or
            // in two chunks.
            EXPECT_EQ(download.readPaths(), std::vector<std::string>(proxyStreams ? 1 : 2, "src/tool.sh"));
            EXPECT_TRUE(itemsStartingWith(download.downloads, ".ambrel-download-").empty());
            EXPECT_FALSE(synchronizer.busy().get());
            EXPECT_EQ(synchronizer.error().get(), std::nullopt);
            // A download is a plain copy and must not add or change a binding.
            EXPECT_EQ(synchronizer.bindings().get(), bindingsBefore);
            EXPECT_EQ(download.fixture.model.scheduled, 1);

            // The whole project keeps its paths.
            const fs::path whole = download.downloads / "whole";
            // The second download uses the same synchronizer, which shows that the first one left
            // it ready for more work.
            const auto wholeProject = co_await download.download("", whole);
            EXPECT_EQ(wholeProject, std::nullopt);
            EXPECT_EQ(filesBeneath(whole).size(), 3u);
            EXPECT_TRUE(fs::exists(whole / "src2" / "other.c"));
            EXPECT_EQ(synchronizer.status().get(), "Downloaded 3 source files. Ready to open on this Mac.");
        });
    });
}

TEST(ProjectSynchronizerDownload, BringsALargeFileAsFramesOrFromAnOlderProxyAsPiecesAndMovesTheFolderOnlyWhole)
{
    forEitherProxy([](bool proxyStreams) {
        // The Proxy's pushes and both stores run on other threads than the main strand.
        TestSupport::runOnThreads(3, [proxyStreams](asio::any_io_executor executor) -> asio::awaitable<void> {
            DownloadFixture download(executor);
            auto& fixture = download.fixture;
            fixture.gateway->streams = proxyStreams;
            // The contents come from a fixed seed, so runs are repeatable, and pieces that were
            // swapped or lost would show in the comparison.
            const std::string large = randomContent(largeFileBytes);
            writeFile(fixture.remote() / "src" / "assets" / "large.bin", large);
            const std::map<std::string, std::string> expected{
                {"assets/large.bin", large}, {"empty.txt", ""}, {"tool.sh", std::string(60000, 't')}};
            // Right before the move every file is whole in the staging folder, and nothing is at the
            // destination.
            std::map<std::string, std::string> staged;
            // Called just before the move. It is the one moment at which the staging folder can be
            // seen complete.
            fixture.synchronizer->observeDownloadMove([&](const fs::path& destination) {
                EXPECT_FALSE(fs::exists(destination));
                // If no staging folder is found, staged stays empty and the comparison after the
                // download fails.
                for (const std::string& staging : itemsStartingWith(download.downloads, ".ambrel-download-"))
                    staged = filesBeneath(download.downloads / staging);
            });
            const fs::path destination = download.downloads / "new";
            const auto failure = co_await download.download("src", destination);
            EXPECT_EQ(failure, std::nullopt);
            // Compared inside EXPECT_TRUE, so that a failure does not print megabytes of random
            // bytes as EXPECT_EQ would.
            EXPECT_TRUE(staged == expected);
            EXPECT_TRUE(filesBeneath(destination) == expected);
            EXPECT_EQ(fixture.synchronizer->status().get(), "Downloaded 3 source files. Ready to open on this Mac.");
            // One streamed read a file, or one read a chunk.
            constexpr std::size_t chunk = AmbrelProtocol::ProjectSyncRules::chunkBytes;
            // The division rounds up, so a partial last chunk counts as a read: a size of 10 with
            // chunks of 4 gives (10 + 3) / 4 = 3. The 2 added are the chunks of tool.sh. When
            // streamed, large.bin and tool.sh take one read each. The empty file takes none either
            // way.
            const std::size_t reads = proxyStreams ? 2 : (largeFileBytes + chunk - 1) / chunk + 2;
            EXPECT_EQ(download.readPaths().size(), reads);
            // Frames must appear exactly when the Proxy streams, which proves that the intended
            // way was taken.
            EXPECT_EQ(fixture.gateway->syncFrames > 0, proxyStreams);
            EXPECT_TRUE(itemsStartingWith(download.downloads, ".ambrel-download-").empty());
            EXPECT_TRUE(filesBeneath(fixture.folder.path() / "local-scratch").empty());
        });
    });
}

TEST(ProjectSynchronizerDownload, AStreamedFileCutShortOrMissingAFrameLeavesNoFolderAndSaysWhy)
{
    struct Case {
        const char* name;
        // Which frames of the download, counted from 0, never reach this Mac.
        std::function<bool(int)> lost;
    };
    // Of the six frames, the first case loses only the third, so later data arrives after a gap.
    // The second delivers frames 0 and 1 and then nothing, so the end itself is missing. Both must
    // be noticed and reported alike.
    const Case cases[] = {
        {"one lost mid-file", [](int frame) { return frame == 2; }},
        {"cut after the second", [](int frame) { return frame >= 2; }},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        TestSupport::runOnThreads(3, [&example](asio::any_io_executor executor) -> asio::awaitable<void> {
            DownloadFixture download(executor);
            auto& fixture = download.fixture;
            // The first file read, before tool.sh: six frames.
            writeFile(fixture.remote() / "src" / "large.bin", randomContent(1024 * 1024));
            // Counts the frames the Proxy tries to send, including lost ones, so the numbers match
            // the positions in the stream.
            int sent = 0;
            fixture.gateway->lose = [&](const AmbrelProtocol::StreamFrame::SyncData&) { return example.lost(sent++); };
            bool moved = false;
            fixture.synchronizer->observeDownloadMove([&moved](const fs::path&) { moved = true; });
            const fs::path destination = download.downloads / "new";
            const auto failure = co_await download.download("src", destination);
            // The same text must reach the caller and the observable error.
            const RPCErrorInfo told(Code::Invalid, "Remote file changed during download. No completed folder was created.");
            EXPECT_EQ(failure, told);
            EXPECT_EQ(fixture.synchronizer->error().get(), told.message);
            EXPECT_EQ(fixture.synchronizer->status().get(), stopped);
            // The download must fail before the move is even tried, not be undone after it.
            EXPECT_FALSE(moved);
            EXPECT_FALSE(fs::exists(destination));
            // The local store had begun to write the file, so its last operation has to give that
            // write up.
            EXPECT_EQ(fixture.localStore->operations.back(), Operation::AbortWrite);
            EXPECT_TRUE(itemsStartingWith(download.downloads, ".ambrel-download-").empty());
            EXPECT_TRUE(filesBeneath(fixture.folder.path() / "local-scratch").empty());
        });
    }
}

TEST(ProjectSynchronizerDownload, RefusesBeforeAnyRequest)
{
    // One reason to refuse. The function sets up the obstacle and returns the destination to ask
    // for.
    struct Case {
        const char* name;
        std::function<fs::path(DownloadFixture&)> prepare;
        RPCErrorInfo refusal;
    };
    // Shared by three cases: whatever is wrong with the destination, the caller is told to choose
    // a new one.
    const RPCErrorInfo taken(Code::Invalid, "Choose a new download folder. Existing files are never overwritten.");
    const std::vector<Case> cases{
        {"existing folder",
            [](DownloadFixture& download) {
                fs::create_directories(download.downloads / "taken");
                return download.downloads / "taken";
            },
            taken},
        {"dangling link",
            [](DownloadFixture& download) {
                // The link's target does not exist, so a test that follows links would find the
                // place free. The link itself already takes the name.
                fs::create_symlink(download.downloads / "nowhere", download.downloads / "link");
                return download.downloads / "link";
            },
            taken},
        {"linked parent",
            [](DownloadFixture& download) {
                // Nothing exists at "new", and the link leads to a real folder. The path is
                // refused only because its parent is a link.
                fs::create_directory_symlink(download.downloads, download.fixture.folder.path() / "linked");
                return download.fixture.folder.path() / "linked" / "new";
            },
            taken},
        {"busy",
            [](DownloadFixture& download) {
                // Set by hand as if another transfer were running. The refused call must not clear
                // it.
                ProjectSynchronizerTestAccess::busy(*download.fixture.synchronizer).set(true);
                return download.downloads / "new";
            },
            RPCErrorInfo(Code::Unavailable, "Wait for the current synchronization to finish.")},
        {"unbound workspace",
            [](DownloadFixture& download) {
                download.fixture.model.proxyHost->executionWorkspaceBound.reset();
                return download.downloads / "new";
            },
            RPCErrorInfo(Code::Unavailable, "Connect to the assigned Proxy workspace before downloading.")},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        runToEnd([&example](asio::any_io_executor executor) -> asio::awaitable<void> {
            DownloadFixture download(executor);
            auto& synchronizer = *download.fixture.synchronizer;
            const fs::path destination = example.prepare(download);
            // Read after the preparation, because it is true in the busy case and false in the
            // others. A refusal has to leave either value as it was.
            const bool busy = synchronizer.busy().get();
            const auto refusal = co_await download.download("src", destination);
            EXPECT_EQ(refusal, example.refusal);
            EXPECT_TRUE(download.fixture.gateway->calls.empty());
            EXPECT_EQ(synchronizer.busy().get(), busy);
            // The status was never set in this fixture, so an empty text shows that the call did
            // not reach "Preparing download…".
            EXPECT_EQ(synchronizer.status().get(), "");
            EXPECT_EQ(download.fixture.model.scheduled, 0);
            EXPECT_TRUE(itemsStartingWith(download.downloads, ".ambrel-download-").empty());
        });
    }
}

TEST(ProjectSynchronizerDownload, AnyFailureLeavesNoFolderBehind)
{
    struct Case {
        const char* name;
        // Arranges the failure in advance, mostly through hooks that fire while the download is
        // running.
        std::function<void(DownloadFixture&)> prepare;
        RPCErrorInfo failure;
        // Something else made at the destination, which stays.
        bool destinationStays = false;
    };
    const std::vector<Case> cases{
        {"file grows mid-download",
            [](DownloadFixture& download) {
                // Read chunk by chunk, so that the file grows between two reads.
                download.fixture.gateway->streams = false;
                // The first read has offset 0 and passes. The hook acts before the second, so the
                // file grows from 60000 to 70000 bytes after its first chunk was taken. The bytes
                // at the old positions stay the same, and the change must be noticed all the same.
                download.fixture.gateway->before[Operation::Read] = [&download](const ProjectSyncRequest& read) {
                    if (*read.offset > 0)
                        writeFile(download.fixture.remote() / "src" / "tool.sh", std::string(70000, 't'));
                };
            },
            RPCErrorInfo(Code::Invalid, "Sync conflict: tool.sh changed since the preview. Refresh and resolve before "
                                        "syncing.")},
        {"written file changes before the final check",
            [](DownloadFixture& download) {
                // The empty file comes first and is made without a read, so it is already staged
                // when the read of tool.sh fires this hook. No later read would notice the change,
                // which leaves it to the check at the end.
                download.fixture.gateway->after[Operation::Read] = [&download](const ProjectSyncRequest&) {
                    writeFile(download.fixture.remote() / "src" / "empty.txt", "now with content");
                };
            },
            RPCErrorInfo(Code::Invalid, "Remote source changed during download. Try again after the task finishes.")},
        {"nothing under the folder",
            [](DownloadFixture& download) { fs::remove_all(download.fixture.remote() / "src"); },
            RPCErrorInfo(Code::NotFound, "This folder has no downloadable source files.")},
        {"destination appears before the move",
            [](DownloadFixture& download) {
                // Takes the destination's name at the last moment. A plain rename on a POSIX
                // system may replace an empty directory, so the move has to refuse an existing one
                // by itself.
                download.fixture.synchronizer->observeDownloadMove(
                    [](const fs::path& destination) { fs::create_directory(destination); });
            },
            RPCErrorInfo(Code::Invalid, "The destination appeared during download. Existing files were kept."), true},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        runToEnd([&example](asio::any_io_executor executor) -> asio::awaitable<void> {
            DownloadFixture download(executor);
            auto& synchronizer = *download.fixture.synchronizer;
            // Must come before the download starts, since the hooks and the removed folder have to
            // be in place by then.
            example.prepare(download);
            const fs::path destination = download.downloads / "new";
            const auto failure = co_await download.download("src", destination);
            EXPECT_EQ(failure, example.failure);
            EXPECT_EQ(synchronizer.status().get(), stopped);
            EXPECT_EQ(synchronizer.error().get(), example.failure.message);
            EXPECT_FALSE(synchronizer.busy().get());
            // A download that began counts even though it failed, unlike the refusals before the
            // start, which leave the count at 0.
            EXPECT_EQ(download.fixture.model.scheduled, 1);
            EXPECT_EQ(fs::exists(destination), example.destinationStays);
            // Holds for both outcomes: filesBeneath gives an empty map for a missing folder, and
            // the directory made by the last case must not have received any file.
            EXPECT_TRUE(filesBeneath(destination).empty());
            EXPECT_TRUE(itemsStartingWith(download.downloads, ".ambrel-download-").empty());
        });
    }
}

TEST(ProjectSynchronizerDownload, CancellingMidFileAbortsItsTransfer)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        DownloadFixture download(executor);
        auto& fixture = download.fixture;
        // Read chunk by chunk, so that the cancellation comes between two reads.
        fixture.gateway->streams = false;
        // Stands for a user who stops the transfer. It lives in this coroutine until the download
        // has ended, because the work is bound to its slot.
        asio::cancellation_signal cancel;
        // Fires before the second chunk of tool.sh, when the local store already holds an
        // unfinished write.
        fixture.gateway->before[Operation::Read] = [&cancel](const ProjectSyncRequest& read) {
            if (*read.offset > 0)
                cancel.emit(asio::cancellation_type::terminal);
        };
        const fs::path destination = download.downloads / "new";
        // Started without the fixture's own helper, because the outcome is a system error of Asio
        // and not an RPC refusal, and because the work needs a cancellation slot.
        auto downloading = fixture.synchronizer->downloadProject("project-1", "src", destination, fixture.model);
        const std::exception_ptr failure = co_await failureOf(fixture, std::move(downloading), cancel);
        try {
            std::rethrow_exception(failure);
        } catch (const boost::system::system_error& error) {
            // The cancellation must reach the caller unchanged, and its text is also what the
            // synchronizer shows as its error.
            EXPECT_EQ(error.code(), asio::error::operation_aborted);
            EXPECT_EQ(fixture.synchronizer->error().get(), std::string(error.what()));
        } catch (...) {
            // Any other exception type fails the test here instead of escaping from the coroutine.
            ADD_FAILURE() << "not a cancellation";
        }
        // Cleaning up has to run to its end after the cancellation: the open write is aborted, and
        // then the staging folder is removed.
        EXPECT_EQ(fixture.localStore->operations.back(), Operation::AbortWrite);
        EXPECT_EQ(fixture.synchronizer->status().get(), stopped);
        EXPECT_FALSE(fs::exists(destination));
        EXPECT_TRUE(itemsStartingWith(download.downloads, ".ambrel-download-").empty());
        // The store's own staging of the aborted write is gone too.
        EXPECT_TRUE(filesBeneath(fixture.folder.path() / "local-scratch").empty());
    });
}

} // namespace ProjectSynchronizerDownloadTests
