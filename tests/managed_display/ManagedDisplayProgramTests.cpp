/*
 * Runs the built display helper as a child process and judges it from outside: by its exit status,
 * its error text, the files in its folder and the X server on the display its state file names.
 * `runHelper` serves the runs expected to end by themselves, `startServing` those that keep a
 * display up until the test ends them. The tests expect status 2 for a refusal, 3 when the X
 * server is missing or dies, 4 when the state cannot be written and 0 after SIGTERM.
 */
#include "Platform/ChildProcess.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace ManagedDisplayProgramTests {

namespace {

using namespace std::chrono_literals;
using TestSupport::permissionsOf;
using TestSupport::readFile;

const std::filesystem::path helper = std::filesystem::path(AMBREL_BINARY_DIR) / "src" / "ambrel-display";

// Splits each entry at its first '=', so "A=b=c" gives the name "A" and the value "b=c". Callers
// get a copy they can change without touching this process.
std::map<std::string, std::string> ownEnvironment()
{
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return environment;
}

// What the user manager gives its services: this test stands in for it as the parent.
std::map<std::string, std::string> serviceEnvironment()
{
    auto environment = ownEnvironment();
    // Has to be the helper's real parent, which is this process; the test of refusals puts 1 here
    // and expects the helper to decline.
    environment["MANAGERPID"] = std::to_string(::getpid());
    environment["INVOCATION_ID"] = "5c1d0e1f9a8b4c3d8e7f6a5b4c3d2e1f";
    return environment;
}

// The default environment is built anew at each call. The timeout keeps a helper that wrongly goes
// on serving from hanging the test.
Platform::ProcessRunResult runHelper(std::vector<std::string> arguments,
    std::optional<std::map<std::string, std::string>> environment = serviceEnvironment())
{
    return Platform::runProcessToCompletion(
        {.executable = helper, .arguments = std::move(arguments), .environment = std::move(environment), .timeout = 30s});
}

int exitStatus(const Platform::ProcessRunResult& result)
{
    // A helper that was killed or timed out fails here, even if its number happens to equal the
    // status a test expects.
    EXPECT_TRUE(result.exit && result.exit->kind == Platform::ChildExit::Kind::Exited);
    return result.exit ? result.exit->number : -1;
}

std::vector<std::string> entries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no set order, so the names are sorted for comparison.
    std::sort(names.begin(), names.end());
    return names;
}

// Runs an X client with the given cookie file: X clients look in XAUTHORITY for the cookie they
// present to the server.
Platform::ProcessRunResult runOnDisplay(
    const std::string& program, std::vector<std::string> arguments, const std::filesystem::path& authority)
{
    auto environment = ownEnvironment();
    environment["XAUTHORITY"] = authority.string();
    return Platform::runProcessToCompletion(
        {.executable = program, .arguments = std::move(arguments), .environment = std::move(environment), .timeout = 30s});
}

bool displayAnswers(const std::string& display, const std::filesystem::path& authority)
{
    // xdpyinfo has to open the display to succeed, so its exit status is the answer.
    const auto result = runOnDisplay("/usr/bin/xdpyinfo", {"-display", display}, authority);
    return result.exit && result.exit->succeeded();
}

// Whether a server on the display carries the helper's mark. Once the helper's server is gone,
// another test's server may take the freed number and, without a cookie of its own, answer.
bool displayMarkedBy(const std::string& display, const std::filesystem::path& authority, int pid)
{
    const auto result = runOnDisplay("/usr/bin/xprop",
        {"-display", display, "-root", "_AMBREL_MANAGED_DISPLAY"}, authority);
    // xprop prints the property as a name, "= " and the value. Matching from the "= " to the
    // line's end keeps pid 234 from passing for 1234.
    return result.exit && result.exit->succeeded() && result.standardOutput.ends_with("= " + std::to_string(pid) + "\n");
}

// Gives each test a fresh private folder to serve. The temporary folder's removal at the end takes
// the state, cookie and lock files with it.
class HelperProgram : public testing::Test {
protected:
    HelperProgram()
    {
        std::filesystem::create_directory(folder);
        // The helper refuses a folder open to others, so the mode is set outright and not left to
        // the umask.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }

    // A helper that serves the folder, once its state file is there.
    Platform::ChildProcess startServing()
    {
        Platform::ChildProcess running({.executable = helper, .arguments = {"--service", statePath().string()},
            .environment = serviceEnvironment(), .standardOutput = Platform::ChildStream::Null,
            .standardError = Platform::ChildStream::Null});
        // Waits at most 3000 times 10 ms, about 30 seconds, and stops early if the helper has
        // already ended. The state file marks the display as ready for the tests.
        for (int wait = 0; wait < 3000 && !std::filesystem::exists(statePath()) && !running.tryWait(); ++wait)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(std::filesystem::exists(statePath()));
        return running;
    }

    std::filesystem::path statePath() const { return folder / "state.json"; }
    std::string displayName() const
    {
        // A displayID of 99 gives ":99". The state file must still exist, so call this before the
        // helper is stopped.
        return ":" + std::to_string(nlohmann::json::parse(readFile(statePath()))["displayID"].get<int>());
    }

    // Must stay declared before `folder`, whose initialiser uses its path.
    TestSupport::TemporaryFolder temporary;
    std::filesystem::path folder = temporary.path() / "managed-display";
};

// Each case departs from an accepted start in one respect, so a status of 2 can be laid to that
// one condition.
TEST_F(HelperProgram, RefusesWhatIsNotItsServiceWithoutTouchingAnything)
{
    const auto linkedFolder = temporary.path() / "linked";
    // Points at a folder the helper would accept, which leaves the link itself as the reason to
    // refuse.
    std::filesystem::create_directory_symlink(folder, linkedFolder);
    const auto openFolder = temporary.path() / "open";
    std::filesystem::create_directory(openFolder);
    std::filesystem::permissions(openFolder, std::filesystem::perms(0755));
    auto wrongManager = serviceEnvironment();
    wrongManager["MANAGERPID"] = "1";
    auto noInvocation = serviceEnvironment();
    noInvocation.erase("INVOCATION_ID");

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
    };
    const std::string state = statePath().string();
    const Case cases[] = {
        {"started by hand", {"--service", state}, ownEnvironment()},
        {"another parent than the manager", {"--service", state}, wrongManager},
        {"no invocation", {"--service", state}, noInvocation},
        {"one argument", {"--service"}, serviceEnvironment()},
        {"other first argument", {"--serve", state}, serviceEnvironment()},
        {"three arguments", {"--service", state, "x"}, serviceEnvironment()},
        {"folder open to others", {"--service", (openFolder / "state.json").string()}, serviceEnvironment()},
        {"folder is a symbolic link", {"--service", (linkedFolder / "state.json").string()}, serviceEnvironment()},
        {"folder missing", {"--service", (temporary.path() / "gone" / "state.json").string()}, serviceEnvironment()},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(exitStatus(runHelper(testCase.arguments, testCase.environment)), 2);
    }
    // Not even a lock file may be left by a refused start.
    EXPECT_TRUE(entries(folder).empty());
    EXPECT_TRUE(entries(openFolder).empty());
}

TEST_F(HelperProgram, ServesOneDisplayPerFolderAndCleansUpOnSIGTERM)
{
    Platform::ChildProcess first = startServing();
    const auto state = nlohmann::json::parse(readFile(statePath()));
    // The two entries are the pid and the displayID.
    EXPECT_EQ(state.size(), 2u);
    EXPECT_EQ(state["pid"], first.pid());
    EXPECT_EQ(permissionsOf(statePath()), 0600u);
    EXPECT_EQ(permissionsOf(folder / "xauthority"), 0600u);
    EXPECT_EQ(permissionsOf(folder / "owner.lock"), 0600u);
    // Taken now because the state file is gone by the time the last check needs the name.
    const std::string display = displayName();
    EXPECT_TRUE(displayAnswers(display, folder / "xauthority"));
    EXPECT_TRUE(displayMarkedBy(display, folder / "xauthority", first.pid()));

    // A second helper for the same folder leaves the first and its display alone.
    const std::string stateBefore = readFile(statePath());
    // A second helper that rewrote the cookie would lock clients out of the first one's running
    // display.
    const std::string cookieBefore = readFile(folder / "xauthority");
    EXPECT_EQ(exitStatus(runHelper({"--service", statePath().string()})), 2);
    EXPECT_EQ(readFile(statePath()), stateBefore);
    EXPECT_EQ(readFile(folder / "xauthority"), cookieBefore);
    // No exit to collect means that the first helper is still running.
    EXPECT_FALSE(first.tryWait());

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), (Platform::ChildExit{Platform::ChildExit::Kind::Exited, 0}));
    EXPECT_FALSE(std::filesystem::exists(statePath()));
    EXPECT_FALSE(displayMarkedBy(display, folder / "xauthority", first.pid()));
}

TEST_F(HelperProgram, LockHeldElsewhereRefuses)
{
    // flock creates the file if need be and runs the command once it has the lock, so "locked" is
    // printed with the lock held. The lock then lasts as long as the sleep.
    Platform::ChildProcess holder({.executable = "/usr/bin/flock",
        .arguments = {(folder / "owner.lock").string(), "-c", "echo locked; exec sleep 30"},
        .standardOutput = Platform::ChildStream::Pipe});
    // Starting the helper before this line arrives would let it win the lock.
    TestSupport::readUntil(holder.output().get(), "locked\n");
    EXPECT_EQ(exitStatus(runHelper({"--service", statePath().string()})), 2);
    // The lock file is flock's own; the refused helper has added no state or cookie.
    EXPECT_EQ(entries(folder), std::vector<std::string>{"owner.lock"});
}

TEST_F(HelperProgram, MissingXServerEndsWithOneLine)
{
    auto environment = serviceEnvironment();
    // The folder does not exist, so a search of PATH finds no X server. The helper itself is
    // started by its full path and is not affected.
    environment["PATH"] = (temporary.path() / "no-programs").string();
    const auto result = runHelper({"--service", statePath().string()}, environment);
    EXPECT_EQ(exitStatus(result), 3);
    EXPECT_EQ(result.standardError, "This system does not support a managed remote display.\n");
    EXPECT_FALSE(std::filesystem::exists(statePath()));
}

TEST_F(HelperProgram, UnwritableStateEndsWithFourAndNoDisplay)
{
    // A folder in the state file's place cannot be replaced by a file, whoever we are.
    std::filesystem::create_directories(statePath() / "occupied");
    const auto result = runHelper({"--service", statePath().string()});
    EXPECT_EQ(exitStatus(result), 4);
    // The helper must also leave alone what stood in the way.
    EXPECT_TRUE(std::filesystem::is_directory(statePath()));
}

TEST_F(HelperProgram, XServerEndingEndsTheHelperForARestart)
{
    Platform::ChildProcess running = startServing();
    // Lists the helper's own child by that name, so the X servers of tests running alongside are
    // not hit.
    const auto server = Platform::runProcessToCompletion(
        {.executable = "/usr/bin/pgrep", .arguments = {"-P", std::to_string(running.pid()), "Xvfb"}});
    // Reads the number up to the newline. With no match the text is empty and stoi throws, which
    // fails the test.
    const pid_t xvfb = std::stoi(server.standardOutput);
    ::kill(xvfb, SIGKILL);
    // Status 3, unlike the 0 after SIGTERM, lets a service manager tell a lost display from a
    // requested stop. The state file must go in both cases, or it would name a dead display.
    EXPECT_EQ(running.wait(), (Platform::ChildExit{Platform::ChildExit::Kind::Exited, 3}));
    EXPECT_FALSE(std::filesystem::exists(statePath()));
}

} // namespace

} // namespace ManagedDisplayProgramTests
