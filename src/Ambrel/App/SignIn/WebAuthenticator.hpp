#pragma once

#include "Platform/Async.hpp"
#include "Platform/BrowserOpener.hpp"
#include "Platform/OneShot.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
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
    // How long a flow waits for the browser to come back before it gives up.
    static constexpr std::chrono::minutes browserWaitLimit{10};
    static constexpr const char* browserTimedOut
        = "The browser did not finish signing in within 10 minutes. Try again.";

    // The wait for the browser is measured on `clock`.
    WebAuthenticator(Platform::Strand main, std::shared_ptr<Platform::BrowserOpener> browser,
        std::shared_ptr<Platform::WaitClock> clock = Platform::bootWaitClock());

    // Cancels a flow still waiting in another authenticator, opens the page and waits. Returns
    // the address that came back, or absent when the flow was cancelled. Throws the browser's
    // failure to open, at once or when the browser reports it later, and UserFacingError with
    // browserTimedOut when nothing came back within browserWaitLimit; the flow then waits for
    // nothing and may be run again.
    asio::awaitable<std::optional<std::string>> run(std::string url);

    // Delivers an address of scheme "ambrel", host "auth" and path "/apple" to the flow that
    // waits, which then ends. False, and nothing done, for any other address or when no flow
    // waits.
    static bool handleCallback(const std::string& url);
    // Ends the waiting flow, if any, as cancelled: the counterpart of closing a sign-in window.
    static void cancel();

private:
    // The address that came back, or the sentence of a failure.
    struct Outcome {
        std::optional<std::string> url;
        std::optional<std::string> failure;
    };

    void finish(Outcome outcome);
    void failFlow(std::uint64_t flow, std::string sentence);
    static asio::awaitable<void> limitWait(
        std::weak_ptr<WebAuthenticator> weak, std::uint64_t flow, std::shared_ptr<Platform::WaitTimer> timer);

    Platform::Strand main_;
    std::shared_ptr<Platform::BrowserOpener> browser_;
    std::shared_ptr<Platform::WaitClock> clock_;
    // The suspended caller of run(), absent when nobody waits, with its flow's number and bound.
    std::shared_ptr<Platform::OneShot<Outcome>> continuation_;
    std::uint64_t flow_ = 0;
    std::shared_ptr<Platform::WaitTimer> limit_;
};

} // namespace Ambrel::App::SignIn
