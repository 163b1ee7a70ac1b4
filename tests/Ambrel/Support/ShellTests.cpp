#include "Ambrel/Support/Shell.hpp"

#include "AsyncTestSupport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using namespace Ambrel::Support;
using namespace std::chrono_literals;

namespace {

Shell::Result runWithin(std::filesystem::path executable, std::vector<std::string> arguments,
                        Shell::RunOptions options = {})
{
    return TestSupport::runToEnd(Shell::run(std::move(executable), std::move(arguments), std::move(options)));
}

} // namespace

TEST(Shell, ReportsStatusAndDecodedOutputs)
{
    struct Case {
        const char* name;
        std::string script;
        Shell::Result expected;
    };
    const Case cases[] = {
        {"plain", "echo hello", {0, "hello\n", "", false}},
        {"exit code and error", "echo oops >&2; exit 3", {3, "", "oops\n", false}},
        {"invalid UTF-8", "printf 'a\\377b\\342\\202'", {0, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", "", false}},
        {"multibyte kept", "printf '\\342\\202\\254'", {0, "\xE2\x82\xAC", "", false}},
        {"ended by its own signal", "kill -TERM $$", {15, "", "", false}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(runWithin("/bin/sh", {"-c", testCase.script}), testCase.expected);
    }
}

TEST(Shell, MarksTimeOutApartFromStatus15)
{
    Shell::Result result = runWithin("/bin/sh", {"-c", "echo started; sleep 120"}, {.timeout = 1s});
    EXPECT_EQ(result, (Shell::Result{15, "started\n", "", true}));
}

TEST(Shell, MissingExecutableGivesStatusMinusOne)
{
    Shell::Result result = runWithin("/nonexistent/git", {"status"}, {.timeout = 1h});
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_NE(result.standardError.find("/nonexistent/git"), std::string::npos);
}

TEST(Shell, PassesEnvironmentFolderAndInput)
{
    TestSupport::TemporaryFolder folder;
    EXPECT_EQ(runWithin("/bin/sh", {"-c", "pwd; cat"}, {.cwd = folder.path(), .standardInput = "fed"}).standardOutput,
              folder.path().string() + "\nfed");
    EXPECT_EQ(runWithin("/usr/bin/env", {}, {.env = std::map<std::string, std::string>{{"ONLY", "1"}}}).standardOutput,
              "ONLY=1\n");
}

TEST(Shell, GitSafetyArgumentsKeepRepositoryProgramsFromRunning)
{
    TestSupport::TemporaryFolder folder;
    const std::filesystem::path marker = folder.path() / "monitor-ran";
    const std::filesystem::path monitor = folder.path() / "monitor.sh";
    std::ofstream(monitor) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
    std::filesystem::permissions(monitor, std::filesystem::perms::owner_all);
    const auto repository = (folder.path() / "repo").string();
    ASSERT_EQ(runWithin(Shell::git(), {"init", "-q", repository}).status, 0);
    ASSERT_EQ(runWithin(Shell::git(), {"-C", repository, "config", "core.fsmonitor", monitor.string()}).status, 0);

    std::vector<std::string> arguments = Shell::gitSafetyArguments();
    arguments.insert(arguments.end(), {"status", "--porcelain=v1"});
    EXPECT_EQ(runWithin(Shell::git(), arguments, {.cwd = repository}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(marker));

    runWithin(Shell::git(), {"status", "--porcelain=v1"}, {.cwd = repository});
    EXPECT_TRUE(std::filesystem::exists(marker)); // Shows that the repository could start it.
}
