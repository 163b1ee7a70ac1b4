#include "Ambrel/App/SignIn/WebAuthenticator.hpp"

#include "AsyncTestSupport.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>
#include <vector>

namespace WebAuthenticatorTests {

using Ambrel::App::SignIn::WebAuthenticator;
using namespace asio::experimental::awaitable_operators;

// Records the pages it is asked to open; fails when told to.
class RecordingBrowser : public Platform::BrowserOpener {
public:
    void open(const std::string& url) override
    {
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
    co_await asio::post(main, asio::use_awaitable);
}

TEST(WebAuthenticator, DeliversOnlyTheAppleCallbackOnceToTheWaitingFlow)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        const Platform::Strand main = asio::make_strand(executor);
        auto work = [&]() -> asio::awaitable<void> {
            const auto browser = std::make_shared<RecordingBrowser>();
            EXPECT_FALSE(WebAuthenticator::handleCallback("ambrel://auth/apple?state=s"));

            const auto authenticator = std::make_shared<WebAuthenticator>(main, browser);
            const std::string callback = "ambrel://auth/apple?state=s&id_token=t";
            auto deliver = [&]() -> asio::awaitable<std::vector<bool>> {
                co_await yieldOn(main);
                std::vector<bool> answers;
                for (const char* other : {"ambrel://pair?code=1", "ambrel://auth/apple/x", "https://auth/apple",
                         "ambrel://Auth/apple", "not a url"})
                    answers.push_back(WebAuthenticator::handleCallback(other));
                answers.push_back(WebAuthenticator::handleCallback(callback));
                answers.push_back(WebAuthenticator::handleCallback(callback));
                co_return answers;
            };
            const auto [returned, answers] = co_await (authenticator->run("https://example.test/authorize") && deliver());
            EXPECT_EQ(browser->opened, std::vector<std::string>{"https://example.test/authorize"});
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
                WebAuthenticator::cancel();
            };
            const auto closed = co_await (first->run("https://example.test/1") && cancelLater());
            EXPECT_EQ(closed, std::nullopt);

            auto startSecond = [&]() -> asio::awaitable<std::optional<std::string>> {
                co_await yieldOn(main);
                auto waiting = second->run("https://example.test/2");
                auto delivering = [&]() -> asio::awaitable<void> {
                    co_await yieldOn(main);
                    EXPECT_TRUE(WebAuthenticator::handleCallback("ambrel://auth/apple?second"));
                };
                co_return co_await (std::move(waiting) && delivering());
            };
            const auto [replaced, secondResult] = co_await (first->run("https://example.test/3") && startSecond());
            EXPECT_EQ(replaced, std::nullopt);
            EXPECT_EQ(secondResult, "ambrel://auth/apple?second");

            browser->fails = true;
            bool threw = false;
            try {
                co_await first->run("https://example.test/4");
            } catch (const std::system_error&) {
                threw = true;
            }
            EXPECT_TRUE(threw);
            EXPECT_FALSE(WebAuthenticator::handleCallback("ambrel://auth/apple?late"));
        };
        co_await Platform::onStrand(main, work());
    });
}

} // namespace WebAuthenticatorTests
