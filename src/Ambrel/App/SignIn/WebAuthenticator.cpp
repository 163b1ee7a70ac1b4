/*
 * Opens a page in the browser and suspends the caller of run() until an address comes back, the
 * flow is cancelled, the opener reports a failure or the time limit passes. Once the page is open,
 * each of these endings goes through finish(), which takes the continuation away before resuming
 * it, so the first ending wins. The static entry points find the waiting object through
 * activeAuthenticator(), and the flow number keeps a late failure from ending a newer run.
 */
#include "Ambrel/App/SignIn/WebAuthenticator.hpp"

#include "Platform/UserFacingError.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/url/parse.hpp>

#include <cassert>
#include <utility>

namespace Ambrel::App::SignIn {

namespace {

// The authenticator that waits. It never keeps one alive: the caller of run() does. Touched
// on the main strand only.
std::weak_ptr<WebAuthenticator>& activeAuthenticator()
{
    static std::weak_ptr<WebAuthenticator> active;
    return active;
}

bool isAppleCallback(const std::string& url)
{
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed)
        return false;
    return parsed->scheme() == "ambrel" && parsed->host() == "auth" && parsed->path() == "/apple";
}

} // namespace

WebAuthenticator::WebAuthenticator(Platform::Strand main, std::shared_ptr<Platform::BrowserOpener> browser,
    std::shared_ptr<Platform::WaitClock> clock)
    : main_(std::move(main))
    , browser_(std::move(browser))
    , clock_(std::move(clock))
{
}

asio::awaitable<std::optional<std::string>> WebAuthenticator::run(std::string url)
{
    assert(main_.running_in_this_thread());
    auto& active = activeAuthenticator();
    // This may be the same object, when run() is called again while it waits. The old flow must
    // end before the registration and continuation_ are overwritten, or its caller would never
    // resume.
    if (const auto previous = active.lock())
        previous->finish({});
    active = weak_from_this();
    const auto waiting = std::make_shared<Platform::OneShot<Outcome>>(main_);
    // The local pointer keeps the one-shot alive for the wait below after finish() has emptied the
    // member.
    continuation_ = waiting;
    const std::uint64_t flow = ++flow_;
    // The opener reports a later failure from a thread of its own.
    const std::weak_ptr<WebAuthenticator> weak = weak_from_this();
    auto failed = [weak, flow, main = main_](std::string sentence) {
        // Moves the report to the main strand, where the members may be touched. The weak pointer
        // lets the authenticator go while the opener still holds the callback.
        asio::post(main, [weak, flow, sentence = std::move(sentence)]() mutable {
            if (const auto self = weak.lock())
                self->failFlow(flow, std::move(sentence));
        });
    };
    try {
        browser_->openWatched(url, std::move(failed));
    } catch (...) {
        // Undoes the registration, so that a callback arriving now finds no flow. The timer does
        // not exist yet and needs no cleanup.
        continuation_.reset();
        if (active.lock().get() == this)
            active.reset();
        throw;
    }
    limit_ = clock_->makeTimer(main_);
    asio::co_spawn(main_, limitWait(weak, flow, limit_), asio::detached);
    auto outcome = co_await waiting->wait();
    // A cancelled flow has neither failure nor address, so it passes this check and returns
    // absent.
    if (outcome.failure)
        throw Platform::UserFacingError(*outcome.failure);
    co_return std::move(outcome.url);
}

asio::awaitable<void> WebAuthenticator::limitWait(
    std::weak_ptr<WebAuthenticator> weak, std::uint64_t flow, std::shared_ptr<Platform::WaitTimer> timer)
{
    auto waiting = timer->wait(browserWaitLimit);
    if (!co_await std::move(waiting))
        co_return;
    // Locked only after the wait, so the timer does not keep the authenticator alive for the full
    // limit.
    if (const auto self = weak.lock())
        self->failFlow(flow, browserTimedOut);
}

bool WebAuthenticator::handleCallback(const std::string& url)
{
    if (!isAppleCallback(url))
        return false;
    const auto active = activeAuthenticator().lock();
    if (!active || !active->continuation_)
        return false;
    active->finish({.url = url, .failure = std::nullopt});
    return true;
}

void WebAuthenticator::cancel()
{
    if (const auto active = activeAuthenticator().lock())
        active->finish({});
}

void WebAuthenticator::failFlow(std::uint64_t flow, std::string sentence)
{
    // A failure of an earlier flow, reported late, is not this one's.
    if (flow == flow_)
        finish({.url = std::nullopt, .failure = std::move(sentence)});
}

void WebAuthenticator::finish(Outcome outcome)
{
    if (!continuation_)
        return;
    // Emptied before the resume, so a second ending finds nothing to do and a resumed caller may
    // start a new run.
    const auto waiting = std::move(continuation_);
    continuation_.reset();
    if (const auto limit = std::exchange(limit_, nullptr))
        limit->cancel();
    auto& active = activeAuthenticator();
    if (active.lock().get() == this)
        active.reset();
    waiting->resume(std::move(outcome));
}

} // namespace Ambrel::App::SignIn
