/*
 * Starts child processes and waits on them so that tests can run against a private X desktop.
 * Building an XDesktop brings up the server, then the window manager, then a helper client, each
 * relying on the one before. Tests then send the helper one-line commands over its pipe to open,
 * unmap or destroy windows, and read window state back by running X tools and matching patterns in
 * their output. The environment map built from the server's display number ties these together:
 * whatever is run with it talks to this desktop.
 */
#pragma once

#include "AmbrelProtocol/DisplayInfo.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this; it is an array of "NAME=value" strings ended by
// a null pointer, which stops the loop below.
extern char** environ;

namespace TestSupport {

// The last pixel is therefore 1511, 981, which the test of a move to the far corner spells out
// literally: change both together.
constexpr int screenWidth = 1512;
constexpr int screenHeight = 982;

inline Platform::ProcessRunResult run(std::string program, std::vector<std::string> arguments,
    std::optional<std::map<std::string, std::string>> environment = std::nullopt)
{
    Platform::ProcessRunRequest request;
    request.executable = std::move(program);
    request.arguments = std::move(arguments);
    request.environment = std::move(environment);
    request.timeout = std::chrono::milliseconds(60'000);
    return Platform::runProcessToCompletion(std::move(request));
}

// Copies this process's environment and sets one variable in it. Each entry is split at its first
// equals sign, so "A=b=c" gives A the value "b=c". The new value is stored last and so replaces an
// inherited one.
inline std::map<std::string, std::string> environmentWith(const std::string& name, const std::string& value)
{
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    environment[name] = value;
    return environment;
}

// An Xvfb server of 1512 x 982 on a free display with openbox managing it, and a client that
// opens plain coloured windows on request.
class XDesktop {
public:
    XDesktop()
        : server_(Platform::ChildProcessOptions{"/usr/bin/Xvfb",
              // No reset when the last client leaves: the probes below come and go around
              // openbox's start, as in the windowed cases' desktops.
              {"-displayfd", "1", "-screen", "0", std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24",
                  "-nolisten", "tcp", "-noreset"},
              std::nullopt, std::nullopt, Platform::ChildStream::Null, Platform::ChildStream::Pipe,
              Platform::ChildStream::Null})
    {
        // With -displayfd 1 the server picks a free display and writes its number to standard
        // output once it accepts connections, so this read is also the wait for it. An answer of 7
        // makes ":7".
        display_ = ":" + TestSupport::readUntil(server_.output().get(), "\n");
        environment_ = environmentWith("DISPLAY", display_);
        startWindowManager();
        windows_.emplace(Platform::ChildProcessOptions{"/usr/bin/python3",
            {TestSupport::fixturePath("screen/x-windows.py").string()}, std::nullopt, environment_,
            Platform::ChildStream::Pipe, Platform::ChildStream::Pipe, Platform::ChildStream::Inherit});
    }

    const std::string& display() const { return display_; }
    const std::map<std::string, std::string>& environment() const { return environment_; }

    // The new window's id; fails the test with the fixture's reason when it is not managed.
    std::uint32_t open(int width, int height, const std::string& colour, std::int64_t pid, const std::string& title)
    {
        const std::string answer = command("open " + std::to_string(width) + " " + std::to_string(height) + " "
            + colour + " " + std::to_string(pid) + " " + title);
        // The empty answer needs its own check, since a search for a non-digit finds nothing in it
        // either.
        if (answer.empty() || answer.find_first_not_of("0123456789") != std::string::npos) {
            const auto ended = windowManager_->tryWait();
            throw std::runtime_error("The fixture could not open a window (\"" + answer + "\"); openbox "
                + (!ended ? std::string("still runs")
                         : (ended->kind == Platform::ChildExit::Kind::Signalled ? "ended by signal " : "ended with ")
                             + std::to_string(ended->number)));
        }
        return static_cast<std::uint32_t>(std::stoul(answer));
    }
    // The answer is dropped but still read, or the next command would take it for its own.
    void destroy(std::uint32_t window) { command("destroy " + std::to_string(window)); }
    void unmap(std::uint32_t window) { command("unmap " + std::to_string(window)); }

    // The window's frame as xwininfo tells it.
    AmbrelProtocol::Rect frameOf(std::uint32_t window) const
    {
        const auto result = run("/usr/bin/xwininfo", {"-id", std::to_string(window)}, environment_);
        // Gives -1 for a field that isn't in the output. The optional minus sign admits windows
        // that reach past the left or top edge.
        auto field = [&](const std::string& name) {
            std::smatch match;
            const std::regex pattern(name + ":\\s+(-?\\d+)");
            return std::regex_search(result.standardOutput, match, pattern) ? std::stod(match[1]) : -1.0;
        };
        return AmbrelProtocol::Rect{
            field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
    }

    // The managed windows front to back as xprop tells them.
    std::vector<std::uint32_t> stackingFrontToBack() const
    {
        const auto result = run("/usr/bin/xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}, environment_);
        std::vector<std::uint32_t> windows;
        const std::regex pattern("0x[0-9a-f]+");
        // The property lists windows bottom to top, so each is inserted at the front: 0x1, 0x2,
        // 0x3 becomes 3, 2, 1.
        for (std::sregex_iterator it(result.standardOutput.begin(), result.standardOutput.end(), pattern), end;
             it != end; ++it)
            windows.insert(windows.begin(), static_cast<std::uint32_t>(std::stoul(it->str(), nullptr, 16)));
        return windows;
    }

private:
    // Waits until openbox runs: windows mapped before would be focused and stacked without
    // it. Under load it sometimes fails to connect at first, and starts again.
    void startWindowManager()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The process is checked before the property, as a window manager that has ended may leave
        // the property behind.
        while (!windowManager_ || windowManager_->tryWait()
            || run("/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, environment_).standardOutput.find(
                   "window id")
                == std::string::npos) {
            // ASSERT_LT returns from the function it stands in, which must be void; a constructor
            // could not hold it.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "openbox did not start";
            if (!windowManager_ || windowManager_->exit())
                windowManager_.emplace(Platform::ChildProcessOptions{"/usr/bin/openbox", {"--sm-disable"}, std::nullopt,
                    environment_, Platform::ChildStream::Null, Platform::ChildStream::Null,
                    Platform::ChildStream::Null});
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // One line out, one line back: this blocks until the helper answers, so a newline inside a
    // title would put commands and answers out of step.
    std::string command(const std::string& line)
    {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(windows_->input().get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
        return TestSupport::readUntil(windows_->output().get(), "\n");
    }

    // Members are destroyed in reverse order, so the helper and the window manager go before the
    // server they are connected to. Those two are optional because they can start only once the
    // display number is known.
    Platform::ChildProcess server_;
    std::string display_;
    std::map<std::string, std::string> environment_;
    std::optional<Platform::ChildProcess> windowManager_;
    std::optional<Platform::ChildProcess> windows_;
};

} // namespace TestSupport
