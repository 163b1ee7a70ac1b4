/*
 * Checks when a project binding may switch to Git sync, when it may be unlinked, and what a
 * refusal or a failed save leaves behind. The tests set up the synchronizer's state directly
 * through ProjectSynchronizerTestAccess, then go through enable() or unlink(), which run the call
 * on the main strand and hand back its refusal, or nullopt on success. They compare three places
 * that have to agree: the bindings in memory, the bindings on disk and the status text. The
 * gateway's recorded operations show how far an attempt got before it ended.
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

namespace ProjectSynchronizerGitSwitchTests {

using namespace SyncHarness;
using namespace ExplicitSyncHarness;
using TestSupport::runToEnd;
using TestSupport::writeFile;
using Code = RPCErrorInfo::Code;

namespace {

constexpr const char* enabled = "Git sync enabled. The next task will create a private project history.";
// One text covers three causes: sessions still pending, a different workspace revision, and no
// Proxy host known.
constexpr const char* notReady = "Finish pending syncs and reconnect this project's workspace before switching to Git.";

asio::awaitable<std::optional<RPCErrorInfo>> enable(Fixture& fixture)
{
    return fixture.onMain(refusalOf(fixture.synchronizer->enableGitSync("binding-1", fixture.model)));
}

// Unlinking waits for nothing; it still belongs on the main strand.
asio::awaitable<std::optional<RPCErrorInfo>> unlink(Fixture& fixture, const char* bindingID)
{
    // The lambda captures nothing on purpose. This helper returns before the coroutine runs, and
    // captures would be gone with the lambda by then, while parameters live in the coroutine's own
    // frame. The identifier is taken by value for the same reason.
    auto unlinking = [](Ambrel::Sync::ProjectSynchronizer& synchronizer, std::string id) -> asio::awaitable<void> {
        synchronizer.unlink(id);
        co_return;
    };
    return fixture.onMain(refusalOf(unlinking(*fixture.synchronizer, bindingID)));
}

void writeBothSides(Fixture& fixture, const std::string& path, const std::string& content)
{
    // Identical bytes on both sides, so a later difference comes only from what the test changes
    // afterwards.
    writeFile(fixture.local() / path, content);
    writeFile(fixture.remote() / path, content);
}

} // namespace

TEST(ProjectSynchronizerGitSwitch, SwitchesOnlyWhenBothSidesMatch)
{
    // The local scan runs on the worker while the main strand waits.
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto& synchronizer = *fixture.synchronizer;
        writeBothSides(fixture, "src/main.c", "int main;\n");
        writeBothSides(fixture, "run.sh", "echo\n");
        // The contents match and only the permissions differ, 0755 here against the mode writeFile
        // left on the Proxy. That alone has to count as a difference.
        fs::permissions(fixture.local() / "run.sh", fs::perms(0755));
        const auto differing = co_await enable(fixture);
        EXPECT_EQ(differing,
            RPCErrorInfo(Code::Invalid,
                "Sync existing changes in both directions before switching to Git. Files on both Macs must match."));
        // A refused switch leaves the binding without a transport and gives up the busy state, so
        // the next attempt can run.
        EXPECT_EQ(synchronizer.bindings().get().at(0).transport, std::nullopt);
        EXPECT_FALSE(synchronizer.busy().get());
        EXPECT_EQ(fixture.model.scheduled, 1);

        // Gives the Proxy's copy the same mode, which removes the last difference.
        fs::permissions(fixture.remote() / "run.sh", fs::perms(0755));
        const auto matching = co_await enable(fixture);
        EXPECT_EQ(matching, std::nullopt);
        EXPECT_EQ(synchronizer.status().get(), enabled);
        EXPECT_EQ(bindingsOnDisk(synchronizer).at(0).transport, "git");
        // One manifest request for each of the two attempts and nothing else: switching compares
        // the sides but transfers no files.
        EXPECT_EQ(fixture.gateway->operations(), (std::vector<Operation>{Operation::Manifest, Operation::Manifest}));
        // Already on Git: the same checks, the same confirmation.
        ProjectSynchronizerTestAccess::status(synchronizer).set("");
        const auto again = co_await enable(fixture);
        EXPECT_EQ(again, std::nullopt);
        EXPECT_EQ(synchronizer.status().get(), enabled);
    });
}

TEST(ProjectSynchronizerGitSwitch, AFailedWritePutsTheTransportBack)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto& synchronizer = *fixture.synchronizer;
        writeBothSides(fixture, "a.txt", "same");
        ProjectSynchronizerTestAccess::loaded(synchronizer).set(true);
        // A folder where the file goes: the atomic rename fails.
        fs::create_directories(synchronizer.stateFile() / "blocked");
        // The error of a failed write need not be an RPCErrorInfo, so whatever is thrown is caught
        // and kept.
        std::exception_ptr failure;
        try {
            auto enabling = synchronizer.enableGitSync("binding-1", fixture.model);
            co_await fixture.onMain(std::move(enabling));
        } catch (...) {
            failure = std::current_exception();
        }
        EXPECT_TRUE(failure);
        // The manifests matched; only the write failed.
        EXPECT_EQ(fixture.gateway->operations(), std::vector<Operation>{Operation::Manifest});
        // The transport is back to unset in memory, in step with the save that didn't happen. No
        // confirmation is shown, and the busy flag is released.
        EXPECT_EQ(synchronizer.bindings().get().at(0).transport, std::nullopt);
        EXPECT_EQ(synchronizer.status().get(), "");
        EXPECT_FALSE(synchronizer.busy().get());
    });
}

TEST(ProjectSynchronizerGitSwitch, PendingSessionsBlockSwitchingAndUnlinking)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto& synchronizer = *fixture.synchronizer;
        auto bindings = synchronizer.bindings().get();
        // One waiting session is enough to block both actions. Switching or unlinking now would
        // come before its changes are synced.
        bindings[0].pendingSessions = std::vector<std::string>{"session-1"};
        ProjectSynchronizerTestAccess::bindings(synchronizer).set(bindings);
        const auto pending = co_await enable(fixture);
        EXPECT_EQ(pending, RPCErrorInfo(Code::Unavailable, notReady));
        // The refusal comes before the Proxy is asked for anything and before the model schedules
        // work, unlike a refusal over differing files, which takes a manifest request.
        EXPECT_TRUE(fixture.gateway->calls.empty());
        EXPECT_EQ(fixture.model.scheduled, 0);
        const auto pendingUnlink = co_await unlink(fixture, "binding-1");
        EXPECT_EQ(pendingUnlink, RPCErrorInfo(Code::Unavailable,
                                     "This project has task changes waiting to sync. Pull them before unlinking."));
        // Neither refusal altered the bindings, so the pending session is still recorded.
        EXPECT_EQ(synchronizer.bindings().get(), bindings);

        // Another workspace, or none known yet, is refused the same way.
        bindings[0].pendingSessions.reset();
        ProjectSynchronizerTestAccess::bindings(synchronizer).set(bindings);
        // The pending sessions were cleared first, so the workspace revision is the only thing
        // left to refuse.
        fixture.model.proxyHost->executionWorkspaceRevision = "rev-2";
        const auto otherWorkspace = co_await enable(fixture);
        EXPECT_EQ(otherWorkspace, RPCErrorInfo(Code::Unavailable, notReady));
        // With no host at all there is no revision to compare; this has to end in the same
        // refusal.
        fixture.model.proxyHost.reset();
        const auto noHost = co_await enable(fixture);
        EXPECT_EQ(noHost, RPCErrorInfo(Code::Unavailable, notReady));
        EXPECT_TRUE(fixture.gateway->calls.empty());
    });
}

TEST(ProjectSynchronizerGitSwitch, UnlinkingRemovesEveryBindingWithTheIdentifier)
{
    runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        Fixture fixture(executor);
        auto& synchronizer = *fixture.synchronizer;
        // Two bindings share an identifier with another one between them, so removing only the
        // first match, or only neighbours, would show.
        ProjectSynchronizerTestAccess::bindings(synchronizer)
            .set({makeBinding("twice", "project-1", "/a"), makeBinding("other", "project-2", "/b"),
                makeBinding("twice", "project-3", "/c")});
        const auto unlinked = co_await unlink(fixture, "twice");
        EXPECT_EQ(unlinked, std::nullopt);
        const std::vector<Ambrel::Sync::Bindings::ProjectSyncBinding> left{makeBinding("other", "project-2", "/b")};
        EXPECT_EQ(synchronizer.bindings().get(), left);
        // The removal is also saved; otherwise the bindings would be back after the next load.
        EXPECT_EQ(bindingsOnDisk(synchronizer), synchronizer.bindings().get());

        // Stands in for a running sync. Unlinking doesn't wait for it but refuses at once, and the
        // remaining binding stays.
        ProjectSynchronizerTestAccess::busy(synchronizer).set(true);
        const auto busyUnlink = co_await unlink(fixture, "other");
        EXPECT_EQ(busyUnlink, RPCErrorInfo(Code::Unavailable, "Wait for project synchronization to finish."));
        EXPECT_EQ(synchronizer.bindings().get().size(), 1u);
    });
}

} // namespace ProjectSynchronizerGitSwitchTests
