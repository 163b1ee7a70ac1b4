#pragma once

#include "Platform/Async.hpp"
#include "Platform/BrowserOpener.hpp"
#include "Platform/OneShot.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace Ambrel::App::SignIn {

// One web sign-in in the user's browser: opens a page and waits until the service sends the
// browser back to our "ambrel://auth/apple" address, which the desktop hands to the program
// and the program to handleCallback(). At most one flow waits in the process; every member
// runs on the main strand.
class WebAuthenticator : public std::enable_shared_from_this<WebAuthenticator> {
public:
    WebAuthenticator(Platform::Strand main, std::shared_ptr<Platform::BrowserOpener> browser);

    // Cancels a flow still waiting in another authenticator, opens the page and waits. Returns
    // the address that came back, or absent when the flow was cancelled. Throws the browser's
    // failure to open, and then waits for nothing.
    asio::awaitable<std::optional<std::string>> run(std::string url);

    // Delivers an address of scheme "ambrel", host "auth" and path "/apple" to the flow that
    // waits, which then ends. False, and nothing done, for any other address or when no flow
    // waits.
    static bool handleCallback(const std::string& url);
    // Ends the waiting flow, if any, as cancelled: the counterpart of closing a sign-in window.
    static void cancel();

private:
    void finish(std::optional<std::string> url);

    Platform::Strand main_;
    std::shared_ptr<Platform::BrowserOpener> browser_;
    // The suspended caller of run(), absent when nobody waits.
    std::shared_ptr<Platform::OneShot<std::optional<std::string>>> continuation_;
};

} // namespace Ambrel::App::SignIn
