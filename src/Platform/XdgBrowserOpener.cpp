/*
 * Hands a URL to the xdg-open program and turns the ways this can fail into sentences for the
 * user. open is openWatched with an empty handler, so both take one path: find the program, build
 * an optional exit callback, spawn detached. A failure to find or start the program is thrown to
 * the caller, while a failure of the running program reaches the handler later.
 */
#include "Platform/XdgBrowserOpener.hpp"

#include "Platform/ChildProcess.hpp"
#include "Platform/Logger.hpp"
#include "Platform/UserFacingError.hpp"

#include <cstdlib>
#include <exception>
#include <utility>

namespace Platform {

namespace {

const Logger& browserLog()
{
    static const Logger log("browser");
    return log;
}

} // namespace

XdgBrowserOpener::XdgBrowserOpener(std::string searchPath)
    : searchPath_(std::move(searchPath))
{
}

void XdgBrowserOpener::open(const std::string& url)
{
    openWatched(url, {});
}

void XdgBrowserOpener::openWatched(const std::string& url, FailureHandler failed)
{
    const char* path = std::getenv("PATH");
    // A path given to the constructor wins. The fixed pair of folders applies only when PATH is
    // unset; a PATH that is set but empty is passed on empty.
    const std::string searchPath = !searchPath_.empty() ? searchPath_ : path ? path : "/usr/bin:/bin";
    const auto program = findExecutable("xdg-open", searchPath);
    if (!program)
        throw UserFacingError("Ambrel could not open the browser: xdg-open was not found. Install the package "
                              "xdg-utils, then try again.");
    std::function<void(ChildExit)> onExit;
    // Without a handler onExit stays an empty function.
    if (failed)
        onExit = [failed = std::move(failed)](ChildExit exit) {
            if (exit.succeeded())
                return;
            const std::string how = exit.kind == ChildExit::Kind::Exited
                ? "ended with status " + std::to_string(exit.number)
                : "was ended by signal " + std::to_string(exit.number);
            failed("Ambrel could not open the browser: xdg-open " + how
                + ". Choose a default web browser in your desktop's settings, then try again.");
        };
    try {
        spawnDetached({.executable = *program,
                          .arguments = {url},
                          .standardInput = ChildStream::Null,
                          .standardOutput = ChildStream::Inherit,
                          .standardError = ChildStream::Inherit},
            std::move(onExit));
    } catch (const std::exception& error) {
        // The cause goes to the log because the sentence thrown for the user leaves it out.
        browserLog().error(error.what());
        throw UserFacingError("Ambrel could not open the browser: xdg-open could not be started. Try again.");
    }
}

} // namespace Platform
