/*
 * Starts real programs such as /bin/sleep and /bin/sh through ChildProcess and checks how they
 * end: killed by the destructor, by a signal, or by their own exit. Outcomes are compared as
 * ChildExit values, while kill with signal 0 and /proc show from outside whether a process is
 * still there. The last test covers findExecutable, which walks a colon-separated folder list.
 */
#include "Platform/ChildProcess.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>

namespace ChildProcessTests {

using namespace Platform;

namespace {

// Reads one byte at a time so that nothing after the newline is taken from the pipe. End of file
// or an error ends the line too, and what came before is returned.
std::string readLine(UniqueFd& descriptor)
{
    std::string line;
    char character;
    for (;;) {
        ssize_t count = ::read(descriptor.get(), &character, 1);
        // A non-blocking descriptor with no data yet gives EAGAIN, which is not an end, so the
        // read is retried after a millisecond.
        if (count < 0 && errno == EAGAIN) {
            ::usleep(1000);
            continue;
        }
        if (count <= 0 || character == '\n')
            return line;
        line += character;
    }
}

// Gone, or a zombie that only waits for its new parent to reap it.
bool hasEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    // The state letter follows the command name, which may itself hold parentheses, so the last
    // one counts. In "123 (sleep) Z 1" it is at index 10, and index 12 is Z.
    return text.substr(text.rfind(')') + 2, 1) == "Z";
}

} // namespace

TEST(ChildProcess, DestructorKillsAndReapsARunningChild)
{
    // Kept outside the block because the child object is gone when the process is checked.
    pid_t pid;
    {
        ChildProcess child({.executable = "/bin/sleep", .arguments = {"120"}});
        pid = child.pid();
        EXPECT_FALSE(child.tryWait());
    }
    EXPECT_NE(::kill(pid, 0), 0); // Reaped, so not even a zombie remains.
}

TEST(ChildProcess, SignalEndsTheChildAndWaitReportsIt)
{
    ChildProcess child({.executable = "/bin/sleep", .arguments = {"120"}});
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), (ChildExit{ChildExit::Kind::Signalled, SIGTERM}));
    EXPECT_EQ(child.tryWait(), child.exit());
    child.signal(SIGKILL); // Once reaped, signals go nowhere.
}

TEST(ChildProcess, SignalGroupReachesTheProgramsTheChildStarted)
{
    // The shell prints the background sleep's pid and then waits, so both processes are alive when
    // the group is signalled.
    ChildProcess child({.executable = "/bin/sh",
                        .arguments = {"-c", "sleep 120 & echo $!; wait"},
                        .standardOutput = ChildStream::Pipe,
                        .ownProcessGroup = true});
    pid_t grandchild = std::stoi(readLine(child.output()));
    child.signalGroup(SIGKILL);
    child.wait();
    // wait() covers only the shell. The orphaned sleep is reaped elsewhere, so its end is polled
    // for, up to 5000 times.
    for (int attempt = 0; attempt < 5000 && !hasEnded(grandchild); ++attempt)
        ::usleep(1000);
    EXPECT_TRUE(hasEnded(grandchild));
}

TEST(ChildProcess, ExitDescriptorBecomesReadableOnExit)
{
    ChildProcess child({.executable = "/bin/true"});
    ASSERT_TRUE(child.exitDescriptor());
    pollfd wanted{child.exitDescriptor().get(), POLLIN, 0};
    // One ready descriptor means the exit has happened, so tryWait must already have the result.
    ASSERT_EQ(::poll(&wanted, 1, 60000), 1);
    EXPECT_EQ(child.tryWait(), (ChildExit{ChildExit::Kind::Exited, 0}));
}

TEST(ChildProcess, UnstartableProgramThrowsNamingIt)
{
    TestSupport::TemporaryFolder folder;
    std::ofstream(folder.path() / "plain") << "not a program";
    // A missing file, a file without execute permission and a folder.
    const std::filesystem::path cases[] = {folder.path() / "missing", folder.path() / "plain", folder.path()};
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        try {
            ChildProcess child({.executable = path});
            ADD_FAILURE() << "started";
        } catch (const std::system_error& error) {
            EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos);
        }
    }
    EXPECT_THROW(ChildProcess({.executable = "/bin/true", .workingFolder = folder.path() / "missing"}),
                 std::system_error);
}

TEST(FindExecutable, SearchesTheFoldersInOrder)
{
    TestSupport::TemporaryFolder folder;
    std::ofstream(folder.path() / "plain") << "";
    std::ofstream(folder.path() / "tool") << "#!/bin/sh\n";
    ::chmod((folder.path() / "tool").c_str(), 0755);
    // Holds a folder that does not exist, an empty entry, the temporary folder and /bin; the first
    // two must not stop the search.
    const std::string searchPath = "/nonexistent::" + folder.path().string() + ":/bin";
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> expected;
    };
    const Case cases[] = {
        {"tool", folder.path() / "tool"},
        {"sh", std::filesystem::path("/bin/sh")},
        {"plain", std::nullopt},
        {"missing", std::nullopt},
        {"/bin/sh", std::filesystem::path("/bin/sh")},
        {"", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(findExecutable(testCase.name, searchPath), testCase.expected);
    }
}

} // namespace ChildProcessTests
