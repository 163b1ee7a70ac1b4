/*
 * Runs coroutines through ModelActions on the strands of a model that other threads serve, and
 * checks what comes back to the GUI thread. Results arrive through the event loop, so the tests
 * wait with qWaitFor(). An empty rig.onMain() serves as a barrier: when it returns, the strand has
 * passed whatever was queued on it before. The last test needs no model, as a recording
 * ModelActions only notes the calls until they are completed by hand.
 */
#include "Ambrel/UI/Shell/ModelActions.hpp"

#include "Ambrel/UI/ModelBridgeRig.hpp"
#include "Platform/UserFacingError.hpp"

#include <QTest>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

using Ambrel::App::AppModel;
using Ambrel::UI::ActionResult;
using Ambrel::UI::ModelActions;

TEST(ModelActions, BringsBackTheValueOrTheSentenceOnlyWhileTheReceiverLives)
{
    struct Case {
        // How the work ends, whether the receiver goes first, and the value or error expected. A
        // row that expects neither also expects no call of the handler.
        const char* name;
        bool throws;
        bool receiverEnds;
        std::optional<int> value;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"a value", false, false, 7, std::nullopt},
        {"a user-facing failure", true, false, std::nullopt, "Can't reach the server"},
        {"a receiver that ended first", false, true, std::nullopt, std::nullopt},
    };
    UITest::ModelBridgeRig rig;
    ModelActions actions(rig.fixture.model);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Held by pointer so that a row can end it between the start of the work and the delivery
        // of its result.
        auto receiver = std::make_unique<QObject>();
        std::optional<ActionResult<int>> result;
        bool ranOnMain = false;
        actions.run<int>(
            "test action", receiver.get(),
            [&](AppModel& model) -> asio::awaitable<int> {
                // Written on a thread of the rig. The GUI thread reads it only after the result
                // has come, which is later than this line.
                ranOnMain = model.mainStrand().running_in_this_thread();
                if (row.throws)
                    throw Platform::UserFacingError("Can't reach the server");
                co_return 7;
            },
            [&](ActionResult<int> done) { result = std::move(done); });
        if (row.receiverEnds) {
            // No event loop has run since run(), so the handler cannot have been called yet, even
            // if the work is already done.
            receiver.reset();
            // Work that returns without waiting completes in the same turn of the strand, so
            // its completion is queued once the strand has passed it.
            rig.onMain([] {});
            // Hands over what is queued, so that an empty result means the completion was dropped
            // and not merely late.
            rig.deliver();
            EXPECT_FALSE(result.has_value());
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 60'000));
        EXPECT_TRUE(ranOnMain);
        EXPECT_EQ(result->value, row.value);
        EXPECT_EQ(result->error, row.error);
    }
}

TEST(ModelActions, RunsOnAnActorsStrandAndPostsPlainCalls)
{
    UITest::ModelBridgeRig rig;
    ModelActions actions(rig.fixture.model);
    QObject receiver;
    const auto sessions = rig.fixture.harness.sessions;
    std::optional<ActionResult<bool>> onSessions;
    // The strand is passed in, and the work checks from inside that it runs there and not on the
    // model's main one.
    actions.runOn<bool>(
        sessions->strand(), "on the sessions", &receiver,
        [&]() -> asio::awaitable<bool> { co_return sessions->strand().running_in_this_thread(); },
        [&](ActionResult<bool> done) { onSessions = std::move(done); });
    std::optional<ActionResult<void>> voidDone;
    actions.run<void>(
        "clear", &receiver,
        [](AppModel& model) -> asio::awaitable<void> {
            model.clearLastError();
            co_return;
        },
        [&](ActionResult<void> done) { voidDone = std::move(done); });
    bool posted = false;
    actions.post("plain", [&](AppModel& model) { posted = model.mainStrand().running_in_this_thread(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return onSessions.has_value() && voidDone.has_value(); }, 60'000));
    // post() reports nothing back, so this barrier is what makes sure the plain call has run
    // before `posted` is read.
    rig.onMain([] {});
    EXPECT_EQ(onSessions->value, true);
    EXPECT_FALSE(voidDone->error.has_value());
    EXPECT_TRUE(posted);
}

TEST(ModelActions, ACancelledActionEndsItsWaitAndReportsNeitherValueNorError)
{
    // What the work does once its wait ended by the cancellation.
    enum class Afterwards { Rethrows, ReturnsAValue, FailsOtherwise };
    struct Case {
        const char* name;
        Afterwards afterwards;
    };
    const Case cases[] = {
        {"ends with the cancellation", Afterwards::Rethrows},
        {"makes a value anyway", Afterwards::ReturnsAValue},
        {"fails for another reason", Afterwards::FailsOtherwise},
    };
    UITest::ModelBridgeRig rig;
    ModelActions actions(rig.fixture.model);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QObject receiver;
        std::optional<ActionResult<int>> result;
        // Atomic because a thread of the rig sets it while the GUI thread goes on.
        std::atomic<bool> waitEnded = false;
        const auto handle = actions.run<int>(
            "held action", &receiver,
            [&](AppModel& model) -> asio::awaitable<int> {
                // An hour is far beyond the minute the test waits, so only the cancellation can
                // end this wait in time.
                asio::steady_timer timer(model.mainStrand(), std::chrono::hours(1));
                try {
                    co_await timer.async_wait(asio::use_awaitable);
                } catch (...) {
                    waitEnded = true;
                    // In the other two rows the cancellation is swallowed here, and the work goes
                    // on to return 7 or to throw an error of its own.
                    if (row.afterwards == Afterwards::Rethrows)
                        throw;
                }
                if (row.afterwards == Afterwards::FailsOtherwise)
                    throw Platform::UserFacingError("Can't reach the server");
                co_return 7;
            },
            [&](ActionResult<int> done) { result = std::move(done); });
        // The work waits on the model's strand once the strand has passed it; the GUI thread
        // cancels.
        rig.onMain([] {});
        handle.cancel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 60'000));
        EXPECT_TRUE(waitEnded.load());
        // The same for the three rows: once cancelled, the value 7 and the server error are both
        // left out of the result.
        EXPECT_TRUE(result->cancelled);
        EXPECT_FALSE(result->value.has_value());
        EXPECT_FALSE(result->error.has_value());
        EXPECT_TRUE(handle.isCancelled());
    }
}

TEST(ModelActions, RecordingKeepsCallsUntilTheTestCompletesThem)
{
    const auto actions = ModelActions::recording();
    QObject receiver;
    std::optional<ActionResult<int>> result;
    // This body would give 1, but it is not run: the result stays empty until complete() supplies
    // one.
    actions->run<int>(
        "approve", &receiver, [](AppModel&) -> asio::awaitable<int> { co_return 1; },
        [&](ActionResult<int> done) { result = std::move(done); });
    actions->post("refresh", [](AppModel&) {});
    EXPECT_EQ(actions->recorded(), (std::vector<std::string>{"approve", "refresh"}));
    EXPECT_FALSE(result.has_value());

    // No call has this name, so complete() returns false and the waiting "approve" is untouched.
    EXPECT_FALSE(actions->complete("decline", ActionResult<int>{5, std::nullopt}));
    EXPECT_TRUE(actions->complete("approve", ActionResult<int>{std::nullopt, "Try again."}));
    // Filled without any event loop, so complete() calls the handler directly.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error, "Try again.");
    // Completing a call uses it up, so the same name is not found a second time.
    EXPECT_FALSE(actions->complete("approve", ActionResult<int>{}));

    // A cancelled call is listed and finishes as cancelled, whatever the test completes it with.
    result.reset();
    const auto handle = actions->run<int>(
        "prepare", &receiver, [](AppModel&) -> asio::awaitable<int> { co_return 1; },
        [&](ActionResult<int> done) { result = std::move(done); });
    EXPECT_TRUE(actions->cancelled().empty());
    handle.cancel();
    EXPECT_EQ(actions->cancelled(), (std::vector<std::string>{"prepare"}));
    // True because the call was still waiting, yet the 3 is dropped in favour of the cancelled
    // mark.
    EXPECT_TRUE(actions->complete("prepare", ActionResult<int>{3, std::nullopt}));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->cancelled);
    EXPECT_FALSE(result->value.has_value());
}
