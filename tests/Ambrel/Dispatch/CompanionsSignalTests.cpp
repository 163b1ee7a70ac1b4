/*
 * Checks that observers registered on the main strand also run there when a notice is announced
 * from outside it; one observer registered twice and two notices make 2 x 2 = 4 calls.
 */
#include "Ambrel/Dispatch/CompanionsSignal.hpp"

#include "AsyncTestSupport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>

namespace CompanionsSignalTests {

using Ambrel::Dispatch::CompanionsSignal;

TEST(CompanionsSignal, RunsEveryObserverOnTheMainStrandForEachNotice)
{
    const int calls = TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<int> {
        const Platform::Strand main = asio::make_strand(executor);
        CompanionsSignal signal(main);
        std::atomic<int> onMain = 0;
        std::atomic<int> elsewhere = 0;
        // Counts a call by where it runs; the counters are atomic because other threads may touch
        // them.
        auto observer = [&] { (main.running_in_this_thread() ? onMain : elsewhere) += 1; };
        co_await Platform::onStrand(main, [](CompanionsSignal& target, auto first) -> asio::awaitable<void> {
            target.observe(first);
            target.observe(first);
            co_return;
        }(signal, observer));
        signal.announce();
        signal.announce();
        asio::steady_timer timer(executor);
        // The calls may come after `announce` has returned, so the test polls until four have been
        // counted.
        while (onMain + elsewhere < 4) {
            timer.expires_after(std::chrono::milliseconds(1));
            co_await timer.async_wait(asio::use_awaitable);
        }
        EXPECT_EQ(elsewhere, 0);
        co_return onMain.load();
    });
    EXPECT_EQ(calls, 4);
}

} // namespace CompanionsSignalTests
