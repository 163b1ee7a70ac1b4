/*
 * Runs a command through a fake terminal emulator, a shell script placed in the folder given as
 * search path, and checks that the command arrives unaltered. The script records its arguments in
 * a file and then executes what follows the first one, as a terminal would. The command writes to
 * a FIFO, which both carries its output and tells the test that it ran.
 */
#include "Platform/TerminalLauncher.hpp"

#include "Platform/UniqueFd.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What arrives on a FIFO until its writer closes it; what came so far when that takes over a
// minute.
std::string readFifo(const fs::path& fifo)
{
    // Without O_NONBLOCK, opening a FIFO for reading would block until a writer appears.
    Platform::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{reader.get(), POLLIN, 0};
        if (::poll(&wait, 1, 1'000) < 0)
            break;
        char buffer[256];
        // With no writer connected, read returns 0 just as it does at the end, so 0 counts as the
        // end only once some text has come. A read that fails for want of data goes round again
        // until the deadline.
        const ssize_t count = ::read(reader.get(), buffer, sizeof buffer);
        if (count > 0)
            text.append(buffer, static_cast<std::size_t>(count));
        else if (count == 0 && !text.empty())
            break;
    }
    return text;
}

// Each part must be ended by a NUL; text after the last one is dropped. "a\0b\0" gives "a" and
// "b".
std::vector<std::string> splitAtNul(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    return parts;
}

} // namespace

TEST(TerminalLauncher, TheCommandReachesTheShellAsOneUnchangedArgument)
{
    TestSupport::TemporaryFolder folder;
    const fs::path fifo = folder.path() / "ran";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path terminal = folder.path() / "x-terminal-emulator";
    TestSupport::writeFile(terminal,
        "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$(dirname \"$0\")/arguments\"\nshift\nexec \"$@\"\n");
    fs::permissions(terminal, fs::perms::owner_all);
    // The shell left open afterwards ends at once.
    TestSupport::ScopedEnvironment shell("SHELL", "/bin/true");

    // Quotes, a backslash and $HOME sit inside single quotes, so one extra round of expansion or
    // unquoting on the way would change the text.
    const std::string command = "printf '%s' 'a \"b\" \\c $HOME' > '" + fifo.string() + "'";
    ASSERT_TRUE(Platform::TerminalLauncher(folder.path().string()).run(command));
    // Reading the FIFO comes first because it waits for the command, and the script has written
    // its arguments file before it executes the command.
    EXPECT_EQ(readFifo(fifo), "a \"b\" \\c $HOME");
    EXPECT_EQ(splitAtNul(TestSupport::readFile(folder.path() / "arguments")),
        (std::vector<std::string>{"-e", "/bin/sh", "-c", R"(eval "$1"; exec "${SHELL:-/bin/sh}" -i)", "ambrel-run",
            command}));
}

TEST(TerminalLauncher, WithoutATerminalNothingStarts)
{
    TestSupport::TemporaryFolder folder;
    EXPECT_FALSE(Platform::TerminalLauncher(folder.path().string()).run("true"));
}
