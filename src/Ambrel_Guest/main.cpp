/*
 * Starts the guest desktop application on an X11 desktop and runs it on one thread until SIGTERM
 * or SIGINT. The application calls back with a channel, and makeSession() builds a session on it
 * with XTest input; the session calls makeScreen() later, when a request first needs the screen.
 * Sessions work on the main strand, while the screen service gets the context's plain executor.
 */
#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Screen/X11ScreenService.hpp"
#include "Ambrel/Screen/X11ScreenSource.hpp"
#include "Ambrel/Screen/XTestInputService.hpp"
#include "Ambrel_Guest/GuestDesktopApp.hpp"
#include "Platform/Desktop/X11Display.hpp"
#include "Platform/Desktop/X11InputInjector.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>

// The guest desktop application. It takes no arguments; "--request-permissions", which the
// host passes when it installs the application, asks for nothing, since an X11 desktop has no
// capture or input permissions to grant.
namespace {

using AmbrelGuest::GuestDesktopApp;
using AmbrelGuest::GuestSession;

// Looks up the current mode at each call, not once when the services are built.
void requireLocalExecution()
{
    Ambrel::Host::ExecutionMode::current().requireLocalExecution();
}

std::shared_ptr<Ambrel::Screen::ScreenService> makeScreen(
    asio::any_io_executor executor, GuestSession::ScreenCallbacks callbacks)
{
    Ambrel::Screen::X11ScreenService::Options options;
    options.source = Ambrel::Screen::X11ScreenSource::forSession();
    options.send = std::move(callbacks.send);
    options.stopped = std::move(callbacks.stopped);
    options.requireLocalExecution = requireLocalExecution;
    auto service = Ambrel::Screen::X11ScreenService::create(std::move(executor), std::move(options));
    // Identifiers of an earlier connection's streams must not name this one's.
    service->setNextStreamId(callbacks.firstStreamId);
    return service;
}

std::shared_ptr<GuestSession> makeSession(
    asio::any_io_executor executor, Platform::Strand mainStrand, std::shared_ptr<AmbrelDesktop::DesktopChannel> channel)
{
    Ambrel::Screen::XTestInputService::Options input;
    // Each session opens its own X11 display connection for input.
    input.injector = std::make_shared<Platform::Desktop::X11InputInjector>(Platform::Desktop::X11Display::open());
    input.requireLocalExecution = requireLocalExecution;
    GuestSession::Options options;
    options.channel = std::move(channel);
    options.input = std::make_shared<Ambrel::Screen::XTestInputService>(std::move(input));
    // Captures the executor by value, because the session calls this after makeSession() has
    // returned.
    options.makeScreen = [executor](GuestSession::ScreenCallbacks callbacks) {
        return makeScreen(executor, std::move(callbacks));
    };
    return GuestSession::create(std::move(mainStrand), std::move(options));
}

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN); // A host that hangs up must not end the application.
    asio::io_context context(1);
    const Platform::Strand mainStrand = asio::make_strand(context.get_executor());
    auto app = GuestDesktopApp::create(mainStrand, GuestDesktopApp::defaultDataFolder(),
        [executor = context.get_executor(), mainStrand](std::shared_ptr<AmbrelDesktop::DesktopChannel> channel) {
            return makeSession(executor, mainStrand, std::move(channel));
        });
    // Any other outcome is a normal exit: the context never runs and the status is 0.
    if (app->start() != GuestDesktopApp::StartOutcome::Serving)
        return 0;
    asio::signal_set signals(context, SIGTERM, SIGINT);
    // Waits for one signal only. The reference captures hold because run() returns before these
    // locals go out of scope.
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (error)
            return;
        // Posted so that stop() runs on the main strand like the rest of the session work.
        asio::post(mainStrand, [&] {
            app->stop();
            // Makes run() return without waiting for outstanding work, so it must come after
            // app->stop().
            context.stop();
        });
    });
    context.run();
    return 0;
}
