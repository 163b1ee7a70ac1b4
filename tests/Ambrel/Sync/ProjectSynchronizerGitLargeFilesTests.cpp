/*
 * Runs two-way syncs between a local folder and a Proxy folder that share a Git history, and
 * checks which route a file of 9 MiB takes. Each test builds a GitFixture, signs in, edits one or
 * both folders and calls sync(). It then reads the files back, asks the shared repository whether
 * it holds their content, and counts the requests recorded in gateway->calls. Those records pile
 * up across syncs, so a test that wants the requests of one sync clears them just before it.
 * Whether large files travel beside the history depends on a flag that takeLargeFilesByReference()
 * sets, and it has to be set before the sync it should affect.
 */
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "AmbrelClient/HistorySync/Git/GitLargeFiles.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AsyncTestSupport.hpp"
#include "GitCommandLine.hpp"
#include "TestSupport.hpp"
#include "TwoWayHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace ProjectSynchronizerGitLargeFilesTests {

using namespace TwoWayHarness;
using TestSupport::writeFile;

namespace {

// 9,437,184 bytes. The tests need a size that the synchronizer treats as large: with a smaller
// file that goes into the history as usual, the historyHolds() checks for false would fail.
constexpr std::size_t largeBytes = 9 * 1024 * 1024;

// The same seed gives the same bytes on every run, so a test can call this again with the seed to
// get the expected content instead of keeping a copy. Different seeds stand for different edits of
// equal size, which means a change can't be told by file length alone.
std::string largeContent(unsigned seed)
{
    std::mt19937 generator(seed);
    std::string content(largeBytes, '\0');
    // The generator yields 32 bits a draw and the cast keeps the low eight, so each byte costs one
    // draw.
    for (char& byte : content)
        byte = static_cast<char>(generator());
    return content;
}

asio::awaitable<void> sync(GitFixture& git)
{
    // The awaitable does nothing until it is awaited, so the sync itself runs where onMain puts
    // it. An exception from the sync comes out of the co_await below, which is how the tests catch
    // a refusal.
    auto syncing = git.fixture.synchronizer->syncBothSides(git.bindingID, git.fixture.model);
    co_await git.fixture.onMain(std::move(syncing));
}

// Whether the shared history holds a blob of exactly these bytes.
bool historyHolds(GitFixture& git, const std::string& content)
{
    const fs::path repository = git.remote.repository("pairing-1/project-1");
    // Without -w, hash-object only computes the blob's ID and stores nothing, so asking the
    // question can't make the answer true. cat-file -e then exits with 0 only if the repository
    // has an object with that ID.
    const std::string blob = TestSupport::gitText(repository, {"hash-object", "--stdin"}, content);
    return TestSupport::runGitIn(repository, {"--git-dir", repository.string(), "cat-file", "-e", blob}).status == 0;
}

int operationCount(const Fixture& fixture, Operation operation, const std::string& path)
{
    // Counts from the last time calls was cleared. A recorded call may carry no sync request, so
    // that is tested before its fields are read.
    int count = 0;
    for (const auto& call : fixture.gateway->calls)
        if (call.sync && call.sync->operation == operation && call.sync->path == path)
            ++count;
    return count;
}

void takeLargeFilesByReference(GitFixture& git)
{
    // Needs a proxyHost to be set already. The setting holds for the syncs that follow, so a test
    // can run one sync without it first.
    git.fixture.model.proxyHost->gitLargeFilesByReferenceSupported = true;
}

} // namespace

TEST(ProjectSynchronizerGitLargeFiles, CarriesLargeFilesBesideTheHistoryBothWaysWithTheirReferencesInIt)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        GitFixture git(executor);
        co_await git.signIn();
        takeLargeFilesByReference(git);
        Fixture& fixture = git.fixture;
        const std::string made = largeContent(1);
        writeFile(fixture.remote() / "data/made.bin", made);
        // The small file is the control: finding it in the history below shows that the lookup
        // works, so the negative answer for the large file means something.
        writeFile(fixture.remote() / "small.txt", "small\n");
        co_await sync(git);
        EXPECT_FALSE(fixture.synchronizer->error().get());
        EXPECT_EQ(readText(fixture.local() / "data/made.bin"), made);
        EXPECT_EQ(readText(fixture.local() / "small.txt"), "small\n");
        EXPECT_EQ(operationCount(fixture, Operation::Read, "data/made.bin"), 1) << "one streamed read";
        EXPECT_FALSE(historyHolds(git, made));
        EXPECT_TRUE(historyHolds(git, "small\n"));

        // Changed here, it goes up.
        const std::string edited = largeContent(2);
        writeFile(fixture.local() / "data/made.bin", edited);
        // Drops the first sync's requests, so that the counts below belong to the upload alone.
        fixture.gateway->calls.clear();
        co_await sync(git);
        EXPECT_FALSE(fixture.synchronizer->error().get());
        EXPECT_EQ(readText(fixture.remote() / "data/made.bin"), edited);
        EXPECT_EQ(operationCount(fixture, Operation::BeginWrite, "data/made.bin"), 1);
        // The Proxy had nothing of its own since the last merge: this Mac's publish carries the reference.
        const auto operations = fixture.gateway->operations();
        EXPECT_EQ(std::count(operations.begin(), operations.end(), Operation::GitPublish), 0);
        EXPECT_FALSE(historyHolds(git, edited));
        const std::string head = TestSupport::gitText(git.remote.repository("pairing-1/project-1"),
            {"cat-file", "blob", "main:data/made.bin"});
        // The expected reference is built from the manifest entry of the edited local file, so a
        // reference still describing the first content would fail here. The newline is added
        // because the text read back from git comes without its last one.
        EXPECT_EQ(head + "\n",
            AmbrelClient::GitLargeFiles::referenceText(
                AmbrelClient::ProjectFileStates::manifest(fixture.local()).at("data/made.bin")));

        // Nothing changed: nothing moves.
        fixture.gateway->calls.clear();
        co_await sync(git);
        // One manifest request is still needed to learn that the Proxy's side is unchanged; a
        // transfer or a publish would add to this list.
        EXPECT_EQ(fixture.gateway->operations(), std::vector<Operation>{Operation::Manifest});
    });
}

TEST(ProjectSynchronizerGitLargeFiles, ALargeFileChangedOnBothSidesIsAConflictThatKeepsBoth)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        GitFixture git(executor);
        co_await git.signIn();
        takeLargeFilesByReference(git);
        Fixture& fixture = git.fixture;
        writeFile(fixture.local() / "model.bin", largeContent(1));
        co_await sync(git);
        EXPECT_EQ(readText(fixture.remote() / "model.bin"), largeContent(1));

        // Both sides now differ from the content they agreed on and from each other, so neither
        // can be taken as the newer one.
        writeFile(fixture.local() / "model.bin", largeContent(2));
        writeFile(fixture.remote() / "model.bin", largeContent(3));
        fixture.gateway->calls.clear();
        std::optional<RPCErrorInfo> refusal;
        try {
            co_await sync(git);
        } catch (const RPCErrorInfo& error) {
            refusal = error;
        }
        EXPECT_TRUE(refusal);
        // The ASSERT macros of gtest use a plain return, which a coroutine can't contain. This
        // leaves by co_return instead, before the empty optional would be dereferenced.
        if (!refusal)
            co_return;
        EXPECT_NE(refusal->message.find("model.bin"), std::string::npos) << refusal->message;
        EXPECT_EQ(readText(fixture.local() / "model.bin"), largeContent(2));
        EXPECT_EQ(readText(fixture.remote() / "model.bin"), largeContent(3));
        // Neither copy travelled in either direction: the conflict is reported before any large
        // content is moved.
        EXPECT_EQ(operationCount(fixture, Operation::BeginWrite, "model.bin"), 0);
        EXPECT_EQ(operationCount(fixture, Operation::Read, "model.bin"), 0);
    });
}

TEST(ProjectSynchronizerGitLargeFiles, AnInterruptedLargeTransferIsTakenUpByTheNextSyncWithoutTheFilesThatArrived)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        GitFixture git(executor);
        co_await git.signIn();
        takeLargeFilesByReference(git);
        Fixture& fixture = git.fixture;
        // This first sync gives both sides a common starting point, so the two large files are the
        // only news in the next one.
        writeFile(fixture.local() / "README.md", "demo\n");
        co_await sync(git);
        writeFile(fixture.remote() / "one.bin", largeContent(1));
        writeFile(fixture.remote() / "two.bin", largeContent(2));
        // The connection drops in the middle of the second file.
        bool cut = false;
        // The hook stays installed for the second sync as well. It throws once, since cut is then
        // true, and lets the later read of two.bin through.
        fixture.gateway->before[Operation::Read] = [&cut](const ProjectSyncRequest& request) {
            if (request.path == "two.bin" && !cut) {
                cut = true;
                throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Proxy is not connected.");
            }
        };
        std::optional<RPCErrorInfo> refusal;
        try {
            co_await sync(git);
        } catch (const RPCErrorInfo& error) {
            refusal = error;
        }
        EXPECT_TRUE(refusal);
        if (!refusal)
            co_return;
        // The file that arrived before the break stays in the folder, while the broken one leaves
        // nothing under its final name.
        EXPECT_EQ(readText(fixture.local() / "one.bin"), largeContent(1));
        EXPECT_FALSE(fs::exists(fixture.local() / "two.bin"));

        fixture.gateway->calls.clear();
        co_await sync(git);
        EXPECT_FALSE(fixture.synchronizer->error().get());
        EXPECT_EQ(readText(fixture.local() / "two.bin"), largeContent(2));
        // one.bin is not read again because its content is already here; only two.bin is fetched.
        EXPECT_EQ(operationCount(fixture, Operation::Read, "one.bin"), 0);
        EXPECT_EQ(operationCount(fixture, Operation::Read, "two.bin"), 1);
    });
}

TEST(ProjectSynchronizerGitLargeFiles, AProxyWithoutReferencesGetsLargeFilesThroughTheHistory)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        GitFixture git(executor);
        co_await git.signIn();
        Fixture& fixture = git.fixture;
        // takeLargeFilesByReference() is not called in this test, so the flag keeps the fixture's
        // own value.
        writeFile(fixture.local() / "model.bin", largeContent(1));
        co_await sync(git);
        EXPECT_EQ(readText(fixture.remote() / "model.bin"), largeContent(1));
        EXPECT_TRUE(historyHolds(git, largeContent(1)));
        EXPECT_EQ(operationCount(fixture, Operation::BeginWrite, "model.bin"), 0);
        // No request may even offer references to a Proxy that doesn't take them.
        for (const auto& call : fixture.gateway->calls)
            EXPECT_FALSE(call.sync && call.sync->largeFilesByReference);
    });
}

// The first sync after the Proxy took large files by reference, while the history still holds
// a large file's content: a change on one side merges as any one-sided change does.
TEST(ProjectSynchronizerGitLargeFiles, AFileTheHistoryHoldsWholeChangedOnOneSideMergesOnceReferencesBegin)
{
    for (const bool changedHere : {true, false}) {
        SCOPED_TRACE(changedHere ? "changed here" : "changed on the Proxy");
        TestSupport::runOnThreads(3, [changedHere](asio::any_io_executor executor) -> asio::awaitable<void> {
            GitFixture git(executor);
            co_await git.signIn();
            Fixture& fixture = git.fixture;
            writeFile(fixture.local() / "model.bin", largeContent(1));
            co_await sync(git);
            // Confirms the starting point of this case: the whole content is in the history before
            // references begin.
            EXPECT_TRUE(historyHolds(git, largeContent(1)));

            takeLargeFilesByReference(git);
            // With changedHere true the local copy gets seed 2 and one BeginWrite is expected
            // below; with false the Proxy's copy gets it and one Read is expected.
            writeFile((changedHere ? fixture.local() : fixture.remote()) / "model.bin", largeContent(2));
            co_await sync(git);
            EXPECT_EQ(fixture.synchronizer->error().get(), std::nullopt);
            EXPECT_EQ(readText(fixture.local() / "model.bin"), largeContent(2));
            EXPECT_EQ(readText(fixture.remote() / "model.bin"), largeContent(2));
            // Carried beside the history: written on the Proxy, or read there in one streamed read.
            EXPECT_EQ(operationCount(fixture, changedHere ? Operation::BeginWrite : Operation::Read, "model.bin"), 1);
        });
    }
}

} // namespace ProjectSynchronizerGitLargeFilesTests
