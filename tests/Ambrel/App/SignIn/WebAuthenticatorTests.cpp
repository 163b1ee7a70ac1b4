/*
 * Tests how a sign-in flow waits for its browser callback and how it ends. A flow starts with
 * `run` on an authenticator, while callbacks and cancellation go through static functions that
 * reach whichever flow is waiting, even across authenticators. The tests therefore pair a running
 * flow with a second coroutine that first yields, so that the flow is waiting before it is
 * answered, cancelled or replaced. Browser doubles record pages, fail at once, fail later or stay
 * silent, and a manual clock stands in for the time limit. After a flow has ended, a late callback
 * must be refused.
 */
#include "Ambrel/App/SignIn/WebAuthenticator.hpp"

#include "AsyncTestSupport.hpp"
#include "ManualWaitClock.hpp"
#include "Platform/UserFacingError.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace WebAuthenticatorTests {

using Ambrel::App::SignIn::WebAuthenticator;
using namespace asio::experimental::awaitable_operators;

// Records the pages it is asked to open; fails when told to.
class RecordingBrowser : public Platform::BrowserOpener {
public:
    void open(const std::string& url) override
    {
        // Checked before the page is recorded, so a failed attempt leaves no entry.
        if (fails)
            throw std::system_error(ENOENT, std::generic_category(), "Cannot find xdg-open");
        opened.push_back(url);
    }
    std::vector<std::string> opened;
    bool fails = false;
};

// Lets the main strand run what is queued on it, such as a waiting flow.
asio::awaitable<void> yieldOn(const Platform::Strand& main)
{
    // The coroutine goes to the back of the strand's queue and resumes after the work queued there
    // before it.
    co_await asio::post(main, asio::use_awaitable);
}

// A callback is taken when a flow waits for it, and then once: of the seven answers below, the
// sixth alone is true.
TEST(WebAuthenticator, DeliversOnlyTheAppleCallbackOnceToTheWaitingFlow)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        const Platform::Strand main = asio::make_strand(executor);
        auto work = [&]() -> asio::awaitable<void> {
            const auto browser = std::make_shared<RecordingBrowser>();
            // No flow has been started yet, so even a well-formed callback is refused.
            EXPECT_FALSE(WebAuthenticator::handleCallback("ambrel://auth/apple?state=s"));

            const auto authenticator = std::make_shared<WebAuthenticator>(main, browser);
            const std::string callback = "ambrel://auth/apple?state=s&id_token=t";
            auto deliver = [&]() -> asio::awaitable<std::vector<bool>> {
                co_await yieldOn(main);
                std::vector<bool> answers;
                // These differ from the real callback in host, in path, in scheme, in the case of
                // the host, or by being no URL. They must be refused without ending the flow,
                // which still has to take the proper callback afterwards.
                for (const char* other : {"ambrel://pair?code=1", "ambrel://auth/apple/x", "https://auth/apple",
                         "ambrel://Auth/apple", "not a url"})
                    answers.push_back(WebAuthenticator::handleCallback(other));
                answers.push_back(WebAuthenticator::handleCallback(callback));
                // The same callback again: the first delivery has used up the waiting flow, so
                // this one is refused.
                answers.push_back(WebAuthenticator::handleCallback(callback));
                co_return answers;
            };
            const auto [returned, answers] = co_await (authenticator->run("https://example.test/authorize") && deliver());
            EXPECT_EQ(browser->opened, std::vector<std::string>{"https://example.test/authorize"});
            // The flow returns the callback whole, with its query.
            EXPECT_EQ(returned, callback);
            EXPECT_EQ(answers, (std::vector<bool>{false, false, false, false, false, true, false}));
        };
        co_await Platform::onStrand(main, work());
    });
}

TEST(WebAuthenticator, EndsAsCancelledWhenClosedOrReplacedAndPassesOnABrowserFailure)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        const Platform::Strand main = asio::make_strand(executor);
        auto work = [&]() -> asio::awaitable<void> {
            const auto browser = std::make_shared<RecordingBrowser>();
            const auto first = std::make_shared<WebAuthenticator>(main, browser);
            const auto second = std::make_shared<WebAuthenticator>(main, browser);
            auto cancelLater = [&]() -> asio::awaitable<void> {
                co_await yieldOn(main);
                // Names no authenticator: it ends the flow that is waiting, here the one of
                // `first`.
                WebAuthenticator::cancel();
            };
            const auto closed = co_await (first->run("https://example.test/1") && cancelLater());
            // An empty result means cancelled, as opposed to an exception for a failure.
            EXPECT_EQ(closed, std::nullopt);

            auto startSecond = [&]() -> asio::awaitable<std::optional<std::string>> {
                // Lets the new flow of `first` begin waiting, so that there is something to
                // replace.
                co_await yieldOn(main);
                // This only makes the coroutine; it starts when it is awaited together with
                // `delivering` below.
                auto waiting = second->run("https://example.test/2");
                auto delivering = [&]() -> asio::awaitable<void> {
                    // By now the second flow has taken the place of the first, so the callback
                    // goes to it.
                    co_await yieldOn(main);
                    EXPECT_TRUE(WebAuthenticator::handleCallback("ambrel://auth/apple?second"));
                };
                co_return co_await (std::move(waiting) && delivering());
            };
            // The replaced flow ends empty while the second gets the address. This also shows that
            // `first` can run again after its cancelled flow.
            const auto [replaced, secondResult] = co_await (first->run("https://example.test/3") && startSecond());
            EXPECT_EQ(replaced, std::nullopt);
            EXPECT_EQ(secondResult, "ambrel://auth/apple?second");

            browser->fails = true;
            bool threw = false;
            try {
                // The browser's own exception comes out of `run` with its type unchanged.
                co_await first->run("https://example.test/4");
            } catch (const std::system_error&) {
                threw = true;
            }
            EXPECT_TRUE(threw);
            // The failed flow must not be left behind as waiting, or this late callback would be
            // taken.
            EXPECT_FALSE(WebAuthenticator::handleCallback("ambrel://auth/apple?late"));
        };
        co_await Platform::onStrand(main, work());
    });
}

// A browser that never comes back, or that says on a thread of its own, after opening, that it
// could not show the page.
class SilentBrowser : public Platform::BrowserOpener {
public:
    void open(const std::string&) override { ++opened; }
    void openWatched(const std::string& url, FailureHandler failed) override
    {
        // Opens first, so the attempt is counted even when a failure follows.
        open(url);
        // The handler is copied into the thread because the thread may outlast this call. It runs
        // off the main strand, so the failure reaches the authenticator from a foreign thread.
        if (failsLater)
            std::thread([failed] { failed("The browser failed."); }).detach();
    }
    int opened = 0;
    bool failsLater = false;
};

// The failure a flow ended with: its sentence, or empty when it did not throw one.
asio::awaitable<std::string> failureOf(WebAuthenticator& authenticator)
{
    // Turning the exception into a value lets the flow be awaited together with another coroutine
    // and compared as text. Other exceptions pass through, and a flow that was answered or
    // cancelled gives an empty string.
    try {
        co_await authenticator.run("https://example.test/authorize");
    } catch (const Platform::UserFacingError& error) {
        co_return error.what();
    }
    co_return std::string();
}

TEST(WebAuthenticator, GivesUpOnASilentBrowserInTimeEndsAtOnceOnAReportedFailureAndCanBeRunAgain)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        const Platform::Strand main = asio::make_strand(executor);
        // Time moves when the test advances it, so the limit can be checked without waiting for
        // it.
        const auto clock = std::make_shared<TestSupport::ManualWaitClock>();
        auto work = [&]() -> asio::awaitable<void> {
            const auto browser = std::make_shared<SilentBrowser>();
            const auto authenticator = std::make_shared<WebAuthenticator>(main, browser, clock);
            // Converted to the clock's unit so that it can be compared with the clock's pending
            // waits.
            const auto limit = std::chrono::duration_cast<TestSupport::ManualWaitClock::Duration>(
                WebAuthenticator::browserWaitLimit);
            auto expire = [&]() -> asio::awaitable<void> {
                // Advancing before the flow has set its wait would not count towards it, so the
                // test first waits for a pending wait of this length.
                co_await clock->untilPending(limit);
                // One second short of the limit the wait must still be pending; the second step
                // then reaches the limit exactly.
                clock->advance(limit - std::chrono::seconds(1));
                co_await yieldOn(main);
                EXPECT_EQ(clock->pendingWaits().size(), 1u);
                clock->advance(std::chrono::seconds(1));
            };
            const auto timedOut = co_await (failureOf(*authenticator) && expire());
            EXPECT_EQ(timedOut, WebAuthenticator::browserTimedOut);
            // The flow that ran out of time no longer takes a callback.
            EXPECT_FALSE(WebAuthenticator::handleCallback("ambrel://auth/apple?late"));

            // The retry waits afresh and takes the answer; its bound is withdrawn.
            auto deliver = [&]() -> asio::awaitable<void> {
                co_await clock->untilPending(limit);
                EXPECT_TRUE(WebAuthenticator::handleCallback("ambrel://auth/apple?again"));
            };
            const auto answer = co_await (authenticator->run("https://example.test/2") && deliver());
            EXPECT_EQ(answer, "ambrel://auth/apple?again");
            // The wait may be withdrawn a little after the flow has returned, so the test looks
            // again each millisecond until the clock holds none.
            for (asio::steady_timer poll(main); !clock->pendingWaits().empty();) {
                poll.expires_after(std::chrono::milliseconds(1));
                co_await poll.async_wait(asio::use_awaitable);
            }

            browser->failsLater = true;
            EXPECT_EQ(co_await failureOf(*authenticator), "The browser failed.");
            // One page for the timeout, one for the answered retry and one for the reported
            // failure.
            EXPECT_EQ(browser->opened, 3);
        };
        co_await Platform::onStrand(main, work());
    });
}

} // namespace WebAuthenticatorTests
