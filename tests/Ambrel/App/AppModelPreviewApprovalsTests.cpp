/*
 * Follows preview commands that wait for approval from the process runner, through the model, to
 * the approvals file. A refused start makes the runner record the configuration, the model
 * publishes the waiting list, and PendingWatch queues each published list so that the test can
 * take them one by one. Approving or declining goes back through the model, and the outcome is
 * read from the file on disk. The watch must be attached before the model starts observing the
 * runner, or the first lists could be missed.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Tunnels/ProcessPreviewRunner.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AppModelTestAccess.hpp"
#include "AsyncTestSupport.hpp"
#include "ModelHarness.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <fstream>

namespace AppModelPreviewApprovalsTests {

namespace fs = std::filesystem;
using namespace ModelHarness;
using Ambrel::App::AppModelTestAccess;
using Ambrel::Tunnels::PendingPreviewApproval;
using Ambrel::Tunnels::PreviewApprovals;
using Ambrel::Tunnels::ProcessPreviewRunner;
using Pending = std::vector<PendingPreviewApproval>;

namespace {

// Each list of waiting configurations the model publishes, in order; used on the main strand.
class PendingWatch {
public:
    explicit PendingWatch(ModelFixture& fixture)
        : fixture_(fixture)
        , wake_(fixture.harness.main)
    {
    }

    // The observer keeps this and a reference to the model's property, so the watch has to live
    // for as long as the model may still publish.
    asio::awaitable<void> attach()
    {
        auto attaching = [this]() -> asio::awaitable<void> {
            const auto& pending = fixture_.model->pendingPreviewApprovals();
            // Stores a copy of the list, because the property will hold a different one by the
            // time the test asks. Cancelling the timer wakes a next() that is already waiting.
            pending.observe([this, &pending] {
                heard_.push_back(pending.get());
                wake_.cancel();
            });
            co_return;
        };
        co_await fixture_.onMain(attaching());
    }

    // The next list published after the ones already taken.
    asio::awaitable<Pending> next()
    {
        auto waiting = [this]() -> asio::awaitable<Pending> {
            // With two lists heard and one taken, 2 <= 1 is false and heard_[1] is returned at
            // once. Otherwise the timer waits without end until the observer cancels it; as_tuple
            // turns that cancellation into a value instead of an exception, and the loop checks
            // again. Both sides run on the main strand, so no list can slip in between the check
            // and the wait. Use one caller at a time: expires_at cancels a wait already pending.
            while (heard_.size() <= taken_) {
                wake_.expires_at(asio::steady_timer::time_point::max());
                co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            co_return heard_[taken_++];
        };
        co_return co_await fixture_.onMain(waiting());
    }

    // Every list published so far.
    asio::awaitable<std::size_t> count()
    {
        // Lists already taken are counted too, since next() moves an index and erases nothing.
        auto counting = [this]() -> asio::awaitable<std::size_t> { co_return heard_.size(); };
        co_return co_await fixture_.onMain(counting());
    }

private:
    ModelFixture& fixture_;
    asio::steady_timer wake_;
    std::vector<Pending> heard_;
    // Index in heard_ of the list that next() returns; it never passes heard_.size().
    std::size_t taken_ = 0;
};

void writeConfiguration(const fs::path& root, const std::string& text)
{
    // An existing folder is no error, and opening the file truncates it, so the same call also
    // rewrites a configuration. The temporary stream closes at the end of its statement, which
    // puts the bytes on disk before the function returns.
    fs::create_directories(root / ".ambrel");
    std::ofstream(root / ".ambrel" / "preview.json", std::ios::binary) << text;
}

std::string sha256(const fs::path& file)
{
    // sha256sum prints 64 hexadecimal digits and then the file name. Asking an outside tool keeps
    // the expected digest independent of the code under test.
    const auto result = Platform::runProcessToCompletion({.executable = "/usr/bin/sha256sum", .arguments = {file.string()}});
    return result.standardOutput.substr(0, 64);
}

} // namespace

// Five lists are published in turn: the first configuration, the changed one, an empty list after
// declining, the changed one again, and an empty list after approving.
TEST(AppModelPreviewApprovals, FollowsTheRunnerAndApprovesOnlyTheCommandsShown)
{
    TestSupport::TemporaryFolder folder;
    const fs::path root = folder.path() / "a<b&c";
    const fs::path file = root / ".ambrel" / "preview.json";
    const fs::path approvalsFile = folder.path() / "preview-approvals.json";
    const std::string command = "exec python3 -m http.server --bind 127.0.0.1 $PORT";
    writeConfiguration(root, R"({"services":[{"command":")" + command + R"(","port":8123}]})");

    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ProcessPreviewRunner::Options options;
        options.approvalsFile = approvalsFile;
        options.loginEnvironment = [] { return ProcessPreviewRunner::Environment{{"PATH", "/usr/bin:/bin"}}; };
        options.shell = "/bin/bash";
        const auto runner = ProcessPreviewRunner::create(executor, std::move(options));
        ModelFixture fixture(executor, folder.path() / "model", MacRole::Proxy, std::nullopt, {}, {},
            [&](Ambrel::App::AppModelServices& services) { services.previews = runner; });
        const auto model = fixture.model;
        PendingWatch watch(fixture);
        co_await watch.attach();
        co_await fixture.onMain(AppModelTestAccess::observePreviewApprovals(*model));

        // Succeeds when the start is refused with the approval message. A start that goes through
        // is reported as a failure, since it would have run commands nobody approved.
        auto refusedStart = [&]() -> asio::awaitable<void> {
            try {
                co_await Platform::onStrand(runner->strand(), runner->start("p-1", root, std::nullopt));
                ADD_FAILURE() << "The start ran commands never approved";
            } catch (const AmbrelProtocol::RPCErrorInfo& error) {
                EXPECT_EQ(error.message, ProcessPreviewRunner::approvalNeeded);
            }
        };
        // Reads the approvals file anew on each call, so the answer reflects what was saved and
        // not what the runner remembers.
        auto isApproved = [&](const std::string& digest) { return PreviewApprovals(approvalsFile).isApproved(root, digest); };

        // Recorded: the dialog would show this digest.
        co_await refusedStart();
        const auto shown = co_await watch.next();
        EXPECT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown.at(0).digest, sha256(file));
        EXPECT_EQ(shown.at(0).commands.at(0).command, command);

        // One byte changes and another start waits with the new digest.
        writeConfiguration(root, R"({"services":[{"command":")" + command + R"(","port":8124}]})");
        co_await refusedStart();
        const auto changed = co_await watch.next();
        EXPECT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed.at(0).digest, sha256(file));
        EXPECT_NE(changed.at(0).digest, shown.at(0).digest);

        // The digest from the first dialog no longer matches what waits. The approval must return
        // nothing and must approve neither the old digest nor the new one, which the user has not
        // seen.
        const auto stale = co_await fixture.onMain(model->approvePreviewCommands(root, shown.at(0).digest));
        EXPECT_FALSE(stale);
        EXPECT_EQ(model->lastError().get(), std::string(Ambrel::App::AppModel::previewCommandsChanged));
        EXPECT_FALSE(isApproved(shown.at(0).digest));
        EXPECT_FALSE(isApproved(changed.at(0).digest));

        // Declined: nothing waits and nothing is approved.
        EXPECT_TRUE(co_await fixture.onMain(model->declinePreviewCommands(root)));
        EXPECT_TRUE((co_await watch.next()).empty());
        EXPECT_FALSE(isApproved(changed.at(0).digest));

        // The console's answer without a digest approves what waits.
        co_await refusedStart();
        // The file has not changed since the decline, so the same entry waits again: declining
        // leaves no lasting refusal behind.
        EXPECT_EQ(co_await watch.next(), changed);
        const auto approved = co_await fixture.onMain(model->approvePreviewCommands(root));
        EXPECT_EQ(approved.value().digest, changed.at(0).digest);
        EXPECT_TRUE((co_await watch.next()).empty());
        EXPECT_TRUE(isApproved(changed.at(0).digest));
        // Catches extra lists that next() would not reveal, such as one published by the failed
        // stale approval.
        EXPECT_EQ(co_await watch.count(), 5u);
        co_await fixture.shutDownSessions();
    });
}

} // namespace AppModelPreviewApprovalsTests
