/*
 * Runs the built program as a child process and checks its exit status, output and files from
 * outside: which options it accepts, how a second start behaves beside a running one, and what a
 * start tidies up. Each of these tests has its own ProgramHome, with run() for a program that
 * should end by itself and start() for one that should stay until a signal. The last test calls
 * the functions that decide about windows directly, without a process.
 */
#include "Ambrel/Program/Headless.hpp"

#include "ProgramHarness.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace ProgramEntryTests {

using ProgramHarness::exitStatus;
using ProgramHarness::ProgramHome;

TEST(ProgramEntry, TheBridgeSwitchMustBeExactAndARunningProgramQuitsOnSignals)
{
    ProgramHome home;
    home.storeMode("proxy");
    // The switch counts even after another argument. Exit status 2 is also that of an unknown
    // option, so only the message shows that the bridge itself refused.
    const auto bridge = home.run({"word", "--ambrel-mcp"});
    EXPECT_EQ(exitStatus(bridge.exit), 2) << bridge.standardError;
    EXPECT_EQ(bridge.standardError, "ambrel --ambrel-mcp: this computer does not run agents itself, so it serves no tools\n");

    // Near misses, with a value attached or in other letter case, must be refused as unknown
    // options and quoted as they were typed.
    for (const auto* almost : {"--ambrel-mcp=1", "--AMBREL-MCP", "--headless=1"}) {
        SCOPED_TRACE(almost);
        const auto refused = home.run({almost});
        EXPECT_EQ(exitStatus(refused.exit), 2);
        EXPECT_EQ(refused.standardError,
            "ambrel: unknown option \"" + std::string(almost) + "\"; ambrel --help lists the options.\n");
    }
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // start() returns once the socket exists, so the signal meets a program that is already
        // serving. Status 0 then proves that it ended by itself, since death by the signal would
        // give -1.
        auto program = home.start({"--headless"});
        program.signal(signal);
        EXPECT_EQ(exitStatus(program.wait()), 0);
        // A socket file left here would satisfy start() in the next round before the new program
        // serves. A file that is already gone is no error for remove().
        std::filesystem::remove(home.dataRoot() / "app.sock");
    }
}

TEST(ProgramEntry, HelpListsTheOptionsAndAnUnknownOptionIsRefused)
{
    ProgramHome home;
    const auto help = home.run({"--help"});
    EXPECT_EQ(exitStatus(help.exit), 0);
    // The newline in front and the blank behind tie each option to the start of its own line, so a
    // mention inside another option's description does not count.
    for (const auto* option : {"\n  --headless ", "\n  --console ", "\n  --version ", "\n  --ambrel-mcp ", "\n  -h, --help "})
        EXPECT_NE(help.standardOutput.find(option), std::string::npos) << option;
    const auto shortHelp = home.run({"-h"});
    EXPECT_EQ(exitStatus(shortHelp.exit), 0);
    EXPECT_EQ(shortHelp.standardOutput, help.standardOutput);
    EXPECT_EQ(exitStatus(home.run({"-hx"}).exit), 2);
    // The valid option comes first, so accepting it must not stop the check of the one after it.
    const auto bogus = home.run({"--headless", "--bogus"});
    EXPECT_EQ(exitStatus(bogus.exit), 2);
    EXPECT_EQ(bogus.standardOutput, "");
    EXPECT_EQ(bogus.standardError, "ambrel: unknown option \"--bogus\"; ambrel --help lists the options.\n");
    // The refusal must come before the program creates its lock file.
    EXPECT_FALSE(std::filesystem::exists(home.dataRoot() / "app.lock"));
}

TEST(ProgramEntry, ASecondStartHandsOverOrSaysTheProgramRuns)
{
    ProgramHome home;
    auto first = home.start({});
    const auto second = home.run({"--headless"});
    EXPECT_EQ(exitStatus(second.exit), 1);
    EXPECT_EQ(second.standardError, "Ambrel is already running.\n");
    // With an address to pass on, the second start ends with 0 instead of 1, although the first
    // program runs here too.
    const auto withAddress = home.run({"ambrel://auth/apple?state=s&id_token=t"});
    EXPECT_EQ(exitStatus(withAddress.exit), 0) << withAddress.standardError;

    // The query gets the home's environment, so it answers from this test's configuration and not
    // from that of the account running the tests.
    auto query = Platform::runProcessToCompletion({.executable = "/usr/bin/xdg-mime",
        .arguments = {"query", "default", "x-scheme-handler/ambrel"},
        .environment = home.environment});
    EXPECT_EQ(query.standardOutput, "ambrel.desktop\n");

    first.signal(SIGTERM);
    EXPECT_EQ(exitStatus(first.wait()), 0);
}

TEST(ProgramEntry, AnXDisplayThatDoesNotAnswerLeavesTheProgramWithoutWindows)
{
    ProgramHome home;
    // Searches upwards from 4242 for a number without a socket file: if X4242 exists, 4243 is
    // tried next.
    int display = 4242;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)))
        ++display;
    home.environment["DISPLAY"] = ":" + std::to_string(display);
    // Had it tried the display with Qt, it would have ended there.
    auto first = home.start({});
    const auto second = home.run({});
    EXPECT_EQ(exitStatus(second.exit), 1);
    EXPECT_EQ(second.standardError, "Ambrel is already running.\n");
    first.signal(SIGTERM);
    EXPECT_EQ(exitStatus(first.wait()), 0);
}

TEST(ProgramEntry, AStartRemovesInterruptedWritesAndKeepsDamagedDefaults)
{
    ProgramHome home;
    const auto config = home.folder.path() / "config/AmbrelClient";
    TestSupport::writeFile(config / "defaults.json", R"({"serverURL":)");
    // These names end in six characters after the dash and must go from all three folders, while
    // notes.tmp-1 in the data root must stay.
    const std::filesystem::path leftovers[] = {home.dataRoot() / "host.json.tmp-Ab12Cd",
        home.dataRoot() / "sessions/id.journal.tmp-ZZ99aa", config / "defaults.json.tmp-q1w2e3"};
    for (const auto& leftover : leftovers)
        TestSupport::writeFile(leftover);
    TestSupport::writeFile(home.dataRoot() / "notes.tmp-1");

    auto program = home.start({"--headless"});
    program.signal(SIGTERM);
    EXPECT_EQ(exitStatus(program.wait()), 0);
    // Looking only after the program has ended keeps these checks from racing with its work.
    for (const auto& leftover : leftovers)
        EXPECT_FALSE(std::filesystem::exists(leftover)) << leftover;
    EXPECT_TRUE(std::filesystem::exists(home.dataRoot() / "notes.tmp-1"));
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(config))
        if (entry.path().filename().string().starts_with("defaults.json.corrupt-"))
            kept.push_back(entry.path());
    // ASSERT stops the test here, because kept[0] does not exist when the list is empty.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(TestSupport::readFile(kept[0]), R"({"serverURL":)");
}

TEST(ProgramEntry, RunsHeadlessWhenAskedOrWithoutADisplay)
{
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> wayland;
        std::optional<std::string> x11;
        bool headless;
        bool probesX11;
    };
    // An unset variable and an empty one must give the same answer: no display. X11 is probed only
    // when it is the sole display and windows are wanted, so a Wayland name beside :0 turns the
    // probe off. The exact --headless wins over both displays, while --headless=1 has no effect
    // here.
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt, true, false},
        {{}, "", "", true, false},
        {{}, "wayland-0", std::nullopt, false, false},
        {{}, std::nullopt, ":0", false, true},
        {{}, "", ":0", false, true},
        {{}, "wayland-0", ":0", false, false},
        {{"--headless"}, "wayland-0", ":0", true, false},
        {{"--headless=1"}, std::nullopt, ":0", false, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.wayland.value_or("-") + " " + testCase.x11.value_or("-"));
        EXPECT_EQ(Ambrel::Program::runsHeadless(testCase.arguments, testCase.wayland, testCase.x11), testCase.headless);
        EXPECT_EQ(Ambrel::Program::namesOnlyX11Display(testCase.wayland, testCase.x11), testCase.probesX11);
    }
}

} // namespace ProgramEntryTests
