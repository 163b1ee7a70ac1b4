/*
 * Exercises keepDeletion, which settles a deletion conflict by removing the copy that is left on
 * one side. The flag fromProxy chooses the side: false removes through this Mac's store, true
 * through requests to the Proxy. The tests run the call on the fixture's main strand, then compare
 * the refusal, the files, the recorded operations and the synchronizer's observable state. An
 * inspection comes before a removal, so a file that is missing or has changed in between is left
 * alone.
 */
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Sync/ProjectSynchronizerTestAccess.hpp"
#include "AsyncTestSupport.hpp"
#include "ExplicitSyncHarness.hpp"
#include "SyncHarness.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ProjectSynchronizerDeletionTests {

using namespace SyncHarness;
using namespace ExplicitSyncHarness;
using TestSupport::readFile;
using TestSupport::runToEnd;
using TestSupport::writeFile;
using Code = RPCErrorInfo::Code;

namespace {

// The whole status line after a successful removal, compared word for word.
constexpr const char* kept
    = "Deletion kept · Previous file backed up on the receiving Mac. Retry two-way sync before sending.";

// A Proxy that supports two-way sync.
struct DeletionFixture {
    explicit DeletionFixture(asio::any_io_executor executor)
        : fixture(executor)
    {
        // keepDeletion refuses without this flag, so it is set before any test begins.
        fixture.model.proxyHost->bidirectionalProjectSyncSupported = true;
        // A recognisable earlier status. A test can then tell whether a failed call put the old
        // text back or left one of its own.
        ProjectSynchronizerTestAccess::status(*fixture.synchronizer).set("Listed");
    }

    // Turns the outcome into a value: the refusal if the call was refused, nothing if it
    // succeeded. The path is passed on as it is, so an empty one reaches keepDeletion's own check.
    asio::awaitable<std::optional<RPCErrorInfo>> keep(const char* path, bool fromProxy)
    {
        auto keeping = fixture.synchronizer->keepDeletion("binding-1", path, fromProxy, fixture.model);
        return fixture.onMain(refusalOf(std::move(keeping)));
    }

    Fixture fixture;
};

} // namespace

TEST(ProjectSynchronizerDeletion, RemovesThisMacsCopyAfterItsBackup)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        DeletionFixture deletion(executor);
        auto& fixture = deletion.fixture;
        writeFile(fixture.local() / "docs" / "old.md", "old notes");
        // Taken before the call, to show below that removing the file leaves the bindings as they
        // were.
        const auto bindings = fixture.synchronizer->bindings().get();
        const auto removed = co_await deletion.keep("docs/old.md", false);
        EXPECT_EQ(removed, std::nullopt);
        EXPECT_FALSE(fs::exists(fixture.local() / "docs" / "old.md"));
        // The backup's name is not fixed here. The test asks only for exactly one file with the
        // removed contents.
        const auto backups = filesBeneath(fixture.folder.path() / "local-scratch" / "backups");
        EXPECT_EQ(backups.size(), 1u);
        // An ASSERT cannot guard this access, because it expands to a plain return, which a
        // coroutine does not allow. The condition keeps begin() from being read on an empty map.
        if (!backups.empty()) {
            EXPECT_EQ(backups.begin()->second, "old notes");
        }
        // The order matters: the file is inspected first, and the removal follows. Nothing is
        // asked of the Proxy for a copy on this Mac.
        EXPECT_EQ(fixture.localStore->operations, (std::vector<Operation>{Operation::Inspect, Operation::Remove}));
        EXPECT_TRUE(fixture.gateway->calls.empty());
        EXPECT_EQ(fixture.synchronizer->status().get(), kept);
        EXPECT_EQ(fixture.synchronizer->activeBindingID().get(), "binding-1");
        EXPECT_EQ(fixture.synchronizer->bindings().get(), bindings);
        EXPECT_FALSE(fixture.synchronizer->busy().get());
        EXPECT_EQ(fixture.model.scheduled, 1);
    });
}

TEST(ProjectSynchronizerDeletion, LeavesAProxyFileThatIsGoneOrChanged)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        DeletionFixture deletion(executor);
        auto& fixture = deletion.fixture;
        auto& proxy = *fixture.gateway;
        // No file was written under this name. The call succeeds with a status of its own and
        // sends no removal.
        const auto absent = co_await deletion.keep("gone.txt", true);
        EXPECT_EQ(absent, std::nullopt);
        EXPECT_EQ(fixture.synchronizer->status().get(), "File is already absent.");
        EXPECT_EQ(proxy.operations(), std::vector<Operation>{Operation::Inspect});

        // Edited between the inspection and the removal: the Proxy keeps it.
        ProjectSynchronizerTestAccess::status(*fixture.synchronizer).set("Listed");
        writeFile(fixture.remote() / "edited.txt", "first");
        // Runs once the Proxy has handled the inspection, so the removal meets contents other than
        // those inspected. It is installed after the first call, which it must not touch.
        proxy.after[Operation::Inspect] = [&fixture](const ProjectSyncRequest&) {
            writeFile(fixture.remote() / "edited.txt", "second");
        };
        const auto refusal = co_await deletion.keep("edited.txt", true);
        EXPECT_EQ(refusal, RPCErrorInfo(Code::Invalid, "Sync conflict: edited.txt changed since the preview. Refresh "
                                                       "and resolve before syncing."));
        EXPECT_EQ(readFile(fixture.remote() / "edited.txt"), "second");
        // The earlier status returns, and the error stays empty: the caller alone learns of the
        // refusal.
        EXPECT_EQ(fixture.synchronizer->status().get(), "Listed");
        EXPECT_EQ(fixture.synchronizer->error().get(), std::nullopt);
        EXPECT_FALSE(fixture.synchronizer->busy().get());
        // Both calls count, the one that found nothing and the one that was refused by the Proxy.
        EXPECT_EQ(fixture.model.scheduled, 2);
    });
}

TEST(ProjectSynchronizerDeletion, RefusesBeforeBusyChanges)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        DeletionFixture deletion(executor);
        auto& fixture = deletion.fixture;
        writeFile(fixture.remote() / "a.txt", "kept");
        // Manual sync alone is not enough.
        fixture.model.proxyHost->bidirectionalProjectSyncSupported.reset();
        // The file exists and the path is valid, so only the missing flag can cause this refusal.
        const auto unsupported = co_await deletion.keep("a.txt", true);
        EXPECT_EQ(unsupported,
            RPCErrorInfo(Code::Unavailable, "Reconnect and update both apps before resolving deletion conflicts."));
        // Set again so that the empty path is the only reason left to refuse.
        fixture.model.proxyHost->bidirectionalProjectSyncSupported = true;
        const auto emptyPath = co_await deletion.keep("", true);
        EXPECT_EQ(emptyPath, RPCErrorInfo(Code::Invalid, "Invalid or excluded project sync path: "));
        // Both refusals come before the work starts: no request, no active binding and nothing
        // scheduled.
        EXPECT_TRUE(fixture.gateway->calls.empty());
        EXPECT_EQ(fixture.synchronizer->activeBindingID().get(), std::nullopt);
        EXPECT_EQ(fixture.model.scheduled, 0);
        EXPECT_TRUE(fs::exists(fixture.remote() / "a.txt"));
    });
}

} // namespace ProjectSynchronizerDeletionTests
