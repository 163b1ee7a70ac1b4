#include "Ambrel/Program/Headless.hpp"

#include "ProgramHarness.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace ProgramEntryTests {

using ProgramHarness::exitStatus;
using ProgramHarness::ProgramHome;

TEST(ProgramEntry, TheBridgeSwitchMustBeExactAndARunningProgramQuitsOnSignals)
{
    ProgramHome home;
    home.storeMode("proxy");
    const auto bridge = home.run({"word", "--ambrel-mcp"});
    EXPECT_EQ(exitStatus(bridge.exit), 2) << bridge.standardError;

    const std::pair<std::vector<std::string>, int> starts[] = {
        {{"--ambrel-mcp=1"}, SIGTERM},
        {{"--AMBREL-MCP"}, SIGTERM},
        {{"--headless"}, SIGINT},
    };
    for (const auto& [arguments, signal] : starts) {
        SCOPED_TRACE(arguments.front());
        auto program = home.start(arguments);
        program.signal(signal);
        EXPECT_EQ(exitStatus(program.wait()), 0);
        std::filesystem::remove(home.dataRoot() / "app.sock");
    }
}

TEST(ProgramEntry, ASecondStartHandsOverOrSaysTheProgramRuns)
{
    ProgramHome home;
    auto first = home.start({});
    const auto second = home.run({"--headless"});
    EXPECT_EQ(exitStatus(second.exit), 1);
    EXPECT_EQ(second.standardError, "Ambrel is already running.\n");
    const auto withAddress = home.run({"ambrel://auth/apple?state=s&id_token=t"});
    EXPECT_EQ(exitStatus(withAddress.exit), 0) << withAddress.standardError;

    auto query = Platform::runProcessToCompletion({.executable = "/usr/bin/xdg-mime",
        .arguments = {"query", "default", "x-scheme-handler/ambrel"},
        .environment = home.environment});
    EXPECT_EQ(query.standardOutput, "ambrel.desktop\n");

    first.signal(SIGTERM);
    EXPECT_EQ(exitStatus(first.wait()), 0);
}

TEST(ProgramEntry, RunsHeadlessWhenAskedOrWithoutADisplay)
{
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> wayland;
        std::optional<std::string> x11;
        bool headless;
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt, true},
        {{}, "", "", true},
        {{}, "wayland-0", std::nullopt, false},
        {{}, std::nullopt, ":0", false},
        {{"--headless"}, "wayland-0", ":0", true},
        {{"--headless=1"}, std::nullopt, ":0", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.wayland.value_or("-") + " " + testCase.x11.value_or("-"));
        EXPECT_EQ(Ambrel::Program::runsHeadless(testCase.arguments, testCase.wayland, testCase.x11), testCase.headless);
    }
}

} // namespace ProgramEntryTests
