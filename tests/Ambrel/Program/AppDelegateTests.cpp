#include "Ambrel/Program/AppDelegate.hpp"

#include "Ambrel/App/RelayModelHarness.hpp"
#include "Ambrel/Dispatch/HostController.hpp"
#include "AsyncTestSupport.hpp"
#include "ManualWaitClock.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>

namespace AppDelegateTests {

using Ambrel::Program::AppDelegate;
using namespace std::chrono_literals;

// Lets the main strand run what is queued on it, a few times over.
asio::awaitable<void> turnsOf(const Platform::Strand& main)
{
    for (int turn = 0; turn < 5; ++turn)
        co_await asio::post(main, asio::use_awaitable);
}

// On the main strand.
asio::awaitable<void> quitQuicklyAndHanging(Platform::Strand main)
{
    const auto clock = std::make_shared<TestSupport::ManualWaitClock>();

    // A quick shutdown: the reply comes at once, and the timer's later one adds nothing.
    int quickTerminations = 0;
    AppDelegate quick(main, []() -> asio::awaitable<void> { co_return; }, [&] { ++quickTerminations; }, clock);
    quick.applicationShouldTerminate();
    quick.applicationShouldTerminate();
    co_await clock->untilPending(3s);
    while (quickTerminations == 0)
        co_await turnsOf(main);
    clock->advance(3s);
    co_await turnsOf(main);
    EXPECT_EQ(quickTerminations, 1);

    // A hanging shutdown is cut at 3 s.
    asio::steady_timer never(main, asio::steady_timer::time_point::max());
    int hungTerminations = 0;
    AppDelegate hung(
        main, [&]() -> asio::awaitable<void> { co_await never.async_wait(Platform::noThrow); },
        [&] {
            ++hungTerminations;
            never.cancel(); // The process would end here; the test ends the shutdown instead.
        },
        clock);
    hung.applicationShouldTerminate();
    co_await clock->untilPending(3s);
    clock->advance(2999ms);
    co_await turnsOf(main);
    EXPECT_EQ(hungTerminations, 0);
    clock->advance(1ms);
    while (hungTerminations == 0)
        co_await turnsOf(main);
    co_await turnsOf(main);
    EXPECT_EQ(hungTerminations, 1);
}

TEST(AppDelegateQuit, TerminatesOnceWhenTheShutdownEndsOrWhenItsLimitPasses)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        const Platform::Strand main = asio::make_strand(executor);
        co_await Platform::onStrand(main, quitQuicklyAndHanging(main));
    });
}

// The launch starts the model, which settles the sign-in, and the dispatcher's companions reach
// the model's watches through its notice. A Client working through a Proxy starts no loops.
TEST(AppDelegateLaunch, StartsTheModelAndFollowsTheCompanions)
{
    using Model = Ambrel::App::AppModel;
    TestSupport::TemporaryFolder folder;
    TestSupport::FakeService service;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RelayModelHarness::RelayModel rig(executor, folder.path(), service, AmbrelProtocol::MacRole::Client,
            Ambrel::Host::ClientExecutionMode::Proxy);
        const auto model = rig.fixture.model;
        int terminations = 0;
        AppDelegate delegate(model, [&] { ++terminations; }, std::make_shared<TestSupport::ManualWaitClock>());
        co_await rig.onMain([](AppDelegate& delegate) -> asio::awaitable<void> {
            delegate.applicationDidFinishLaunching();
            co_return;
        }(delegate));
        co_await rig.until([&] {
            return !model->loadingInitialData().get()
                && std::holds_alternative<Model::Auth::SignedOut>(model->account().auth.get().value);
        });

        const std::map<std::string, std::string> watches{{"phone-1", "watch-1"}};
        model->controller()->companions().set(watches);
        model->controller()->companionsChanged().announce();
        co_await rig.until([&] { return model->pairing().phoneWatches.get() == watches; });
        EXPECT_EQ(terminations, 0);
        co_await rig.finish();
    });
}

} // namespace AppDelegateTests
