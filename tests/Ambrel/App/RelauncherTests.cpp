/*
 * Checks the relaunch with real processes: a `sleep` plays the old program, and a small shell
 * script plays the new one and writes down its arguments. The relauncher is given the pid of the
 * `sleep` and must hold the new program back until that process is gone. The tests therefore kill
 * and reap it first and only then wait for the record. Further tests cover a restart in place and
 * run the scripts' text through shellcheck.
 */
#include "Ambrel/App/Relauncher.hpp"

#include "Platform/ChildProcess.hpp"
#include "Platform/ProcessRun.hpp"
#include "Platform/UserDefaults.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace RelauncherTests {

using Ambrel::App::Relauncher;

// A program that writes each of its arguments on a line of `record`.
std::filesystem::path writeRecordingProgram(const std::filesystem::path& path, const std::filesystem::path& record)
{
    // The lines go to a `.part` file that is then renamed, so the record never appears half
    // written. Its path stands in single quotes in the script and so must not contain one, which
    // is why the tests keep the record outside the oddly named folder.
    std::ofstream(path) << "#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > '"
                        << record.string() << ".part'\nmv '" << record.string() << ".part' '" << record.string()
                        << "'\n";
    // The stream was a temporary, so the file is already closed here; it still needs the execute
    // permission to be started by its path.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// The record's text once it exists; the deadline only fails the test.
std::optional<std::string> awaitRecord(const std::filesystem::path& record)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(record)) {
            std::ostringstream text;
            text << std::ifstream(record).rdbuf();
            return text.str();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An empty optional equals no string, so a record that never appears fails the caller's
    // comparison.
    return std::nullopt;
}

TEST(Relauncher, ModeSwitchStartsTheProgramWithItsArgumentsOnlyOnceTheOldProcessIsGone)
{
    TestSupport::TemporaryFolder folder;
    // An apostrophe, double quotes, a dollar sign and spaces: a path pasted into shell code
    // without proper quoting would break or be expanded.
    const auto programFolder = folder.path() / "It's a \"quoted\" $folder";
    std::filesystem::create_directories(programFolder);
    const auto record = folder.path() / "arguments";
    const auto program = writeRecordingProgram(programFolder / "am brel", record);
    Platform::ChildProcess old({.executable = "/bin/sleep", .arguments = {"60"}});
    Platform::UserDefaults defaults(folder.path() / "defaults.json");
    // The empty argument must arrive as an empty line of its own, and `$HOME` and the backquotes
    // must arrive unexpanded.
    const std::vector<std::string> arguments{"--headless", "two words", "", "it's \"quoted\" $HOME `x`"};
    Relauncher relauncher{defaults, old.pid(), program, arguments, [] {}, "/bin/dash"};

    relauncher.startAfterExit();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // Three polls of the script.
    EXPECT_FALSE(std::filesystem::exists(record));
    old.signal(SIGKILL);
    // A killed child keeps its pid until its parent reaps it, so without this wait the old process
    // would not be fully gone.
    old.wait();

    std::string expected;
    for (const auto& argument : arguments)
        expected += argument + "\n";
    EXPECT_EQ(awaitRecord(record), expected);
}

TEST(Relauncher, PlainRelaunchWaitsForTheProcessAndQuitsEvenWhenItsShellCannotStart)
{
    TestSupport::TemporaryFolder folder;
    const auto record = folder.path() / "arguments";
    const auto program = writeRecordingProgram(folder.path() / "ambrel program", record);
    Platform::ChildProcess old({.executable = "/bin/sleep", .arguments = {"60"}});
    Platform::UserDefaults defaults(folder.path() / "defaults.json");
    int quits = 0;
    Relauncher relauncher{defaults, old.pid(), program, {"--headless", "a b"}, [&] { ++quits; }, "/bin/dash"};

    relauncher.relaunch();
    // The quit callback has run by the time relaunch() returns, while the old process is still
    // alive.
    EXPECT_EQ(quits, 1);
    old.signal(SIGKILL);
    old.wait();
    EXPECT_EQ(awaitRecord(record), "--headless\na b\n");

    // With a shell path that doesn't exist no script can start, yet the callback must run again,
    // taking the count from 1 to 2.
    relauncher.shell = folder.path() / "no-shell";
    relauncher.relaunch();
    EXPECT_EQ(quits, 2);
}

// The pid is the test's own, so a script waiting for it to end could not restart anything during
// the test; the last callback has to do it.
TEST(Relauncher, AConsoleRunRestartsInPlaceWithoutTheScript)
{
    TestSupport::TemporaryFolder folder;
    Platform::UserDefaults defaults(folder.path() / "defaults.json");
    int restarts = 0;
    // A shell that cannot start: the script is not what restarts the program.
    const Relauncher relauncher{
        defaults, ::getpid(), "/bin/true", {}, [] {}, folder.path() / "no-shell", [&] { ++restarts; }};
    EXPECT_NO_THROW(relauncher.startAfterExit());
    EXPECT_EQ(restarts, 1);
}

TEST(Relauncher, ScriptsPassShellcheck)
{
    TestSupport::TemporaryFolder folder;
    // The scripts are only checked as text and not run, so 4242 is just a number to fill in and no
    // such process is needed.
    const std::pair<const char*, std::string> scripts[] = {
        {"mode-switch.sh", std::string(Ambrel::App::modeSwitchScript)},
        {"relaunch.sh", Ambrel::App::relaunchScript(4242)},
    };
    for (const auto& [name, script] : scripts) {
        SCOPED_TRACE(name);
        const auto path = folder.path() / name;
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        const auto result = Platform::runProcessToCompletion(
            {.executable = "/usr/bin/shellcheck", .arguments = {"--shell=sh", path.string()}, .joinStandardError = true});
        // Shellcheck exits with a non-zero status when it has findings, and its joined output then
        // becomes the failure message.
        EXPECT_EQ(result.exit, Platform::ChildExit{}) << result.standardOutput;
    }
}

} // namespace RelauncherTests
