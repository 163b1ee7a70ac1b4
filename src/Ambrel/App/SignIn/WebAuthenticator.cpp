#include "Ambrel/App/SignIn/WebAuthenticator.hpp"

#include <boost/url/parse.hpp>

#include <cassert>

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

WebAuthenticator::WebAuthenticator(Platform::Strand main, std::shared_ptr<Platform::BrowserOpener> browser)
    : main_(std::move(main))
    , browser_(std::move(browser))
{
}

asio::awaitable<std::optional<std::string>> WebAuthenticator::run(std::string url)
{
    assert(main_.running_in_this_thread());
    auto& active = activeAuthenticator();
    if (const auto previous = active.lock())
        previous->finish(std::nullopt);
    active = weak_from_this();
    const auto waiting = std::make_shared<Platform::OneShot<std::optional<std::string>>>(main_);
    continuation_ = waiting;
    try {
        browser_->open(url);
    } catch (...) {
        continuation_.reset();
        if (active.lock().get() == this)
            active.reset();
        throw;
    }
    co_return co_await waiting->wait();
}

bool WebAuthenticator::handleCallback(const std::string& url)
{
    if (!isAppleCallback(url))
        return false;
    const auto active = activeAuthenticator().lock();
    if (!active || !active->continuation_)
        return false;
    active->finish(url);
    return true;
}

void WebAuthenticator::cancel()
{
    if (const auto active = activeAuthenticator().lock())
        active->finish(std::nullopt);
}

void WebAuthenticator::finish(std::optional<std::string> url)
{
    if (!continuation_)
        return;
    const auto waiting = std::move(continuation_);
    continuation_.reset();
    auto& active = activeAuthenticator();
    if (active.lock().get() == this)
        active.reset();
    waiting->resume(std::move(url));
}

} // namespace Ambrel::App::SignIn
