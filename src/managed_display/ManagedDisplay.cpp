/*
 * Runs an Xvfb server as a child process and keeps a client connection to its root window.
 * ensureDisplay leaves a working server alone; otherwise it clears the old one, writes a fresh
 * cookie file and lets startServer spawn the server, read its display number from a pipe, connect
 * and set the mark. Errors travel as optional sentences, where an empty optional means success.
 * server_, root_ and displayNumber_ belong together, and stop clears all three.
 */
#include "managed_display/ManagedDisplay.hpp"

#include "Foundation/SecureRandom.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/XAuthority.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <charconv>

namespace managed_display {

namespace {

constexpr const char* unsupported = "This system does not support a managed remote display.";
constexpr const char* allocationRejected = "The X server rejected the remote display allocation.";
constexpr const char* markRejected = "The X server rejected the remote display mode.";
constexpr std::size_t cookieBytes = 16;
// Xvfb names its display within moments; this only bounds a server that hangs.
constexpr std::chrono::seconds displayNumberWait{30};

// The first line the descriptor delivers, without its newline; absent when it ends or stays
// silent first.
std::optional<std::string> readLine(int descriptor, std::chrono::milliseconds wait)
{
    // Fixed once, so that interrupted calls and partial reads use up the same wait instead of
    // starting it anew.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string text;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Less than a whole millisecond left counts as timed out. The check also keeps a negative
        // timeout from poll, which would wait without end.
        if (left.count() <= 0)
            return std::nullopt;
        pollfd ready{descriptor, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return std::nullopt;
        char buffer[64];
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count <= 0)
            return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(count));
        // A line may arrive in pieces: "4" and then "2\n" give "42". Whatever was read after the
        // newline is dropped.
        if (const auto end = text.find('\n'); end != std::string::npos)
            return text.substr(0, end);
    }
}

std::optional<std::uint32_t> parseDisplayNumber(const std::string& text)
{
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be digits that fit 32 bits: "42" gives 42, while "42 ", "-1" and an
    // empty line give nothing.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return number;
}

} // namespace

ManagedDisplay::ManagedDisplay(std::filesystem::path folder, std::string searchPath)
    : folder_(std::move(folder))
    , searchPath_(std::move(searchPath))
{
}

ManagedDisplay::~ManagedDisplay()
{
    stop();
}

bool ManagedDisplay::isOnline()
{
    // All three must hold: a server was started, its root connection stands, and tryWait reports
    // no exit.
    return server_ && root_ && !server_->tryWait();
}

std::optional<std::string> ManagedDisplay::ensureDisplay()
{
    if (isOnline())
        return std::nullopt;
    // A server that went away is replaced, not revived.
    stop();
    const auto xvfb = Platform::findExecutable("Xvfb", searchPath_);
    if (!xvfb)
        return unsupported;
    const auto random = Foundation::secureRandomBytes(cookieBytes);
    const std::string cookie(random.begin(), random.end());
    try {
        // The file has to be in place before the server starts, which gets its path through -auth.
        Platform::writeFileAtomically(folder_ / "xauthority", Platform::wildcardCookieAuthority(cookie), 0600);
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    // startServer can fail with the server already running or connected, so stop clears what it
    // left behind.
    if (auto failure = startServer(*xvfb, cookie)) {
        stop();
        return failure;
    }
    return std::nullopt;
}

std::optional<std::string> ManagedDisplay::startServer(const std::filesystem::path& xvfb, const std::string& cookie)
{
    // -displayfd 1: the server picks a free display and names it on its standard output. No
    // TCP and the cookie keep other accounts out; -s 0 keeps the screen saver from blanking.
    Platform::ChildProcessOptions options{.executable = xvfb,
        .arguments = {"-displayfd", "1", "-screen", "0",
            std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-auth",
            (folder_ / "xauthority").string(), "-s", "0"},
        .standardInput = Platform::ChildStream::Null,
        .standardOutput = Platform::ChildStream::Pipe,
        .standardError = Platform::ChildStream::Inherit};
    try {
        server_.emplace(options);
    } catch (const std::exception&) {
        return unsupported;
    }
    const auto line = readLine(server_->output().get(), displayNumberWait);
    const auto number = line ? parseDisplayNumber(*line) : std::nullopt;
    if (!number)
        return allocationRejected;
    displayNumber_ = *number;
    std::string displayName = ":";
    displayName += std::to_string(displayNumber_);
    root_ = Platform::Desktop::XServerRoot::connect(displayName, cookie);
    // The connected display must have the size requested through -screen; anything else is refused
    // like a failed connection.
    if (!root_ || root_->width() != width || root_->height() != height)
        return allocationRejected;
    if (!root_->setMark(markProperty, static_cast<std::uint32_t>(::getpid())))
        return markRejected;
    return std::nullopt;
}

void ManagedDisplay::stop()
{
    // Our connection is dropped first, before the server is asked to end.
    root_.reset();
    if (!server_)
        return;
    // A server whose exit is already known is neither signalled nor waited for again.
    if (!server_->exit()) {
        server_->signal(SIGTERM);
        server_->wait();
    }
    server_.reset();
    displayNumber_ = 0;
}

} // namespace managed_display
