#pragma once

#include "Ambrel/Support/DataRoot.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ProgramHarness {

// The program built in this tree, run as a Client in a home folder of its own.
struct ProgramHome {
    ProgramHome()
    {
        environment["PATH"] = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        environment["HOME"] = folder.path().string();
        environment["XDG_CONFIG_HOME"] = (folder.path() / "config").string();
        environment["XDG_DATA_HOME"] = (folder.path() / "data").string();
        // Without a service address the program would bring up the local service on the
        // development port, where the cases that need that port free run.
        environment["AMBREL_NO_LOCAL_SERVICE"] = "1";
    }

    // Stores the Client's execution mode in the program's defaults.
    void storeMode(const std::string& mode) const { storeDefault("AmbrelClientExecutionMode", mode); }
    // Replaces the program's defaults with one text value.
    void storeDefault(const std::string& key, const std::string& value) const
    {
        std::filesystem::create_directories(folder.path() / "config/AmbrelClient");
        // Key and value go in unescaped, so they must not contain quotes or backslashes. The mode
        // proxy gives {"AmbrelClientExecutionMode":"proxy"}.
        std::ofstream(folder.path() / "config/AmbrelClient/defaults.json")
            << R"({")" << key << R"(":")" << value << R"("})";
    }

    std::filesystem::path dataRoot() const
    {
        return Ambrel::Support::dataRootFor(AmbrelProtocol::MacRole::Client, folder.path() / "data");
    }

    Platform::ProcessRunResult run(std::vector<std::string> arguments) const
    {
        // Meant for a program that ends by itself; the timeout bounds the wait at 60 s.
        return Platform::runProcessToCompletion({.executable = program,
            .arguments = std::move(arguments),
            .environment = environment,
            .timeout = std::chrono::milliseconds(60000)});
    }

    // Starts the program and returns once it serves its address socket. Its console input stays
    // open, since its end quits the program.
    Platform::ChildProcess start(std::vector<std::string> arguments) const
    {
        // Output and errors are discarded because nothing here reads them, and an unread pipe
        // could fill up and block the program.
        Platform::ChildProcess child({.executable = program,
            .arguments = std::move(arguments),
            .environment = environment,
            .standardInput = Platform::ChildStream::Pipe,
            .standardOutput = Platform::ChildStream::Null,
            .standardError = Platform::ChildStream::Null});
        // The loop ends when the socket exists, after 30 s, or when the child has ended, so a
        // program that fails early does not cost the full wait. A socket file from an earlier run
        // would end it at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(dataRoot() / "app.sock") && std::chrono::steady_clock::now() < deadline
            && !child.tryWait())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // ASSERT cannot be used in a function that returns a value, so the child is returned even
        // after a failure.
        EXPECT_TRUE(std::filesystem::exists(dataRoot() / "app.sock"));
        return child;
    }

    // Starts the program with its console on pipes.
    Platform::ChildProcess startWithConsole(std::vector<std::string> arguments) const
    {
        return Platform::ChildProcess({.executable = program,
            .arguments = std::move(arguments),
            .environment = environment,
            .standardInput = Platform::ChildStream::Pipe,
            .standardOutput = Platform::ChildStream::Pipe,
            .standardError = Platform::ChildStream::Null});
    }

    TestSupport::TemporaryFolder folder;
    std::map<std::string, std::string> environment;
    const std::filesystem::path program = std::filesystem::path(AMBREL_BINARY_DIR) / "src/ambrel";
};

// The console of a program started with startWithConsole().
class ConsoleLines {
public:
    // Keeps only a reference, so the program must outlive this object.
    explicit ConsoleLines(Platform::ChildProcess& program)
        : program_(program)
    {
    }

    void send(const std::string& line)
    {
        std::string text = line + "\n";
        // write() may take only part of the text: if it takes 4 of 10 bytes, the other 6 go in the
        // next round. A full pipe or an interrupted call leads to a short wait and another try;
        // other errors fail the test.
        while (!text.empty()) {
            const auto written = ::write(program_.input().get(), text.data(), text.size());
            if (written < 0 && errno != EAGAIN && errno != EINTR) {
                ADD_FAILURE() << "The console's input closed";
                return;
            }
            if (written > 0)
                text.erase(0, static_cast<std::size_t>(written));
            else
                waitFor(program_.input().get(), POLLOUT);
        }
    }

    // The first line written from now on that begins with `start`; empty when none came within
    // 30 s or the output ended.
    std::string waitForLine(const std::string& start)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            // next_ moves past each line looked at, matching or not, so calls must follow the
            // order of the output. With lines a, b and c, waiting for b leaves only c for the next
            // call. Lines collected earlier but not yet looked at count too.
            while (next_ < lines_.size()) {
                const std::string& line = lines_[next_++];
                if (line.starts_with(start))
                    return line;
            }
            if (std::chrono::steady_clock::now() >= deadline || !readSome())
                return {};
        }
    }

    // Includes the lines that waitForLine() skipped, but reads nothing new itself.
    const std::vector<std::string>& lines() const { return lines_; }

private:
    // Returns after at most 100 ms, ready or not, so callers have to loop and try again.
    static void waitFor(int descriptor, short events)
    {
        pollfd entry{descriptor, events, 0};
        ::poll(&entry, 1, 100);
    }

    // False once the output has ended.
    bool readSome()
    {
        waitFor(program_.output().get(), POLLIN);
        char chunk[4096];
        const auto count = ::read(program_.output().get(), chunk, sizeof chunk);
        // A last piece without a newline stays in pending_ and never becomes a line.
        if (count == 0)
            return false;
        // A negative count is not taken as the end; the caller tries again until its deadline.
        if (count > 0)
            pending_.append(chunk, static_cast<std::size_t>(count));
        // A chunk can hold several lines or stop inside one: "ab\ncd" yields the line ab and keeps
        // cd until more arrives.
        for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
            lines_.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
        return true;
    }

    Platform::ChildProcess& program_;
    std::string pending_;
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

// Gives -1 when there is no exit or the program did not exit normally, which no real exit status,
// 0 to 255, can match.
inline int exitStatus(const std::optional<Platform::ChildExit>& exit)
{
    return exit && exit->kind == Platform::ChildExit::Kind::Exited ? exit->number : -1;
}

} // namespace ProgramHarness
