/*
 * Checks a result that many coroutines can wait for and that is settled once, with a value or an
 * error. The tests step an io_context by hand on one thread: poll lets the waiters reach their
 * wait, then the outcome is settled and run lets them finish. Waiters that come late get the same
 * result, and cancelling one leaves the others waiting.
 */
#include "Platform/SharedOutcome.hpp"

#include "AsyncTestSupport.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace SharedOutcomeTests {

namespace {

using Outcome = Platform::SharedOutcome<std::string>;

// Waits on the outcome and writes what it got, "value" or "error: text", into `seen`.
void wait(asio::io_context& context, Outcome& outcome, std::vector<std::string>& seen,
    asio::cancellation_slot slot = {})
{
    // The lambda captures nothing and takes references as parameters, because the closure is gone
    // once this function returns while the coroutine still runs. The outcome and the list must
    // outlive it.
    auto waiter = [](Outcome& shared, std::vector<std::string>& into) -> asio::awaitable<void> {
        try {
            into.push_back(co_await shared.wait());
        } catch (const std::exception& error) {
            into.push_back(std::string("error: ") + error.what());
        }
    };
    // Spawning only queues the coroutine, which starts when the caller next polls or runs the
    // context. A default slot is connected to nothing, so such a waiter cannot be cancelled.
    asio::co_spawn(context, waiter(outcome, seen), asio::bind_cancellation_slot(slot, asio::detached));
}

TEST(SharedOutcome, EveryWaiterGetsTheSameValueWhetherEarlyOrLate)
{
    asio::io_context context;
    Outcome outcome(context.get_executor());
    std::vector<std::string> seen;
    wait(context, outcome, seen);
    wait(context, outcome, seen);
    // poll runs what is ready without blocking. The suspended waiters still count as work, so the
    // context is not stopped and the later run carries on.
    context.poll();
    EXPECT_TRUE(seen.empty());
    outcome.succeed("agent");
    // The outcome is already settled, so this error is dropped; the late waiter below gets "agent"
    // too.
    outcome.fail(std::make_exception_ptr(std::runtime_error("later")));
    wait(context, outcome, seen);
    context.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"agent", "agent", "agent"}));
}

TEST(SharedOutcome, EveryWaiterGetsTheErrorAndACancelledOneLeavesAlone)
{
    asio::io_context context;
    Outcome outcome(context.get_executor());
    std::vector<std::string> cancelledSeen;
    std::vector<std::string> seen;
    asio::cancellation_signal signal;
    wait(context, outcome, cancelledSeen, signal.slot());
    wait(context, outcome, seen);
    context.poll();
    signal.emit(asio::cancellation_type::terminal);
    context.poll();
    ASSERT_EQ(cancelledSeen.size(), 1u);
    EXPECT_NE(cancelledSeen[0].find("error: "), std::string::npos);
    EXPECT_TRUE(seen.empty());
    // One early waiter is left and one more joins after the failure, which makes two entries; the
    // cancelled one gets no second result.
    outcome.fail(std::make_exception_ptr(std::runtime_error("no room")));
    wait(context, outcome, seen);
    context.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"error: no room", "error: no room"}));
}

} // namespace

} // namespace SharedOutcomeTests
