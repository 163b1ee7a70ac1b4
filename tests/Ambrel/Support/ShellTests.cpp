/*
 * Runs real programs through Shell::run and checks the status, the two outputs and the time-out
 * flag of the result. The second half is about Shell::runReadOnlyGit, which must report the status
 * of a repository without starting programs that the repository's own configuration names.
 * ScriptedRepository prepares such a repository, and a marker file shows whether the program ran.
 * The tests add the configuration after it is built, because its own add and commit would
 * otherwise start the program.
 */
#include "Ambrel/Support/Shell.hpp"

#include "AsyncTestSupport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace ShellTests {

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
    // A byte that is not UTF-8 becomes one replacement character, and so do the two bytes of the
    // character that breaks off at the end. The expected literal is split before b because b is a
    // hex digit and would be read as part of the escape. A program ended by a signal gives the
    // signal's number, 15, with the time-out flag still false.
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
    // The time-out gives status 15 as well, so only the flag tells it from the signal case above.
    // Output written before the end is kept.
    Shell::Result result = runWithin("/bin/sh", {"-c", "echo started; sleep 120"}, {.timeout = 1s});
    EXPECT_EQ(result, (Shell::Result{15, "started\n", "", true}));
}

TEST(Shell, MissingExecutableGivesStatusMinusOne)
{
    // With a limit of an hour, a run that waited for the time-out after a failed start would hold
    // up the test.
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
    // The given map replaces the inherited environment; were it merged, env would print more than
    // this line.
    EXPECT_EQ(runWithin("/usr/bin/env", {}, {.env = std::map<std::string, std::string>{{"ONLY", "1"}}}).standardOutput,
              "ONLY=1\n");
}

namespace {

// A repository with one committed file whose stat data then changes, so that a status has to
// read the file again through its filter. The program the tests name touches the marker.
struct ScriptedRepository {
    explicit ScriptedRepository(const std::filesystem::path& folder)
        : root(folder / "repo")
        , marker(folder / "program-ran")
        , program(folder / "program.sh")
    {
        // exec cat passes the content through unchanged, so when the script runs as a clean filter
        // the file still equals the committed one.
        std::ofstream(program) << "#!/bin/sh\ntouch '" << marker.string() << "'\nexec cat\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(root);
        std::ofstream(root / "notes.txt") << "notes";
        // The attribute names a filter that the repository does not define yet, so the add and the
        // commit below run without it.
        std::ofstream(root / ".gitattributes") << "* filter=mark\n";
        git({"init", "-q"});
        git({"add", "."});
        git({"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "commit", "-q", "-m", "first"});
        std::filesystem::last_write_time(root / "notes.txt",
                                         std::filesystem::last_write_time(root / "notes.txt") + 10s);
    }
    // gtest's ASSERT macros need a function that returns void, which a constructor is not, so the
    // check sits here.
    void git(std::vector<std::string> arguments) const
    {
        ASSERT_EQ(runWithin(Shell::git(), std::move(arguments), {.cwd = root}).status, 0);
    }
    std::filesystem::path root;
    std::filesystem::path marker;
    std::filesystem::path program;
};

} // namespace

TEST(Shell, ReadOnlyGitStartsNoProgramTheRepositoryNames)
{
    const struct {
        const char* name;
        std::vector<std::string> settings; // Pairs of name and value; "" stands for the program.
    } cases[] = {
        {"file-system monitor", {"core.fsmonitor", ""}},
        {"clean filter", {"filter.mark.clean", ""}},
        {"required clean filter", {"filter.mark.clean", "", "filter.mark.required", "true"}},
        {"long-running filter", {"filter.mark.process", ""}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TestSupport::TemporaryFolder folder;
        ScriptedRepository repository(folder.path());
        for (std::size_t index = 0; index < testCase.settings.size(); index += 2) {
            const std::string& value = testCase.settings[index + 1];
            repository.git({"config", testCase.settings[index], value.empty() ? repository.program.string() : value});
        }
        const Shell::Result result = TestSupport::runToEnd(Shell::runReadOnlyGit(repository.root, {"status", "--porcelain=v1"}));
        // The required filter is the hard case: git treats it as an error when such a filter is
        // missing, so disabling its command alone would not give status 0.
        EXPECT_EQ(result.status, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_FALSE(std::filesystem::exists(repository.marker));

        // This ordinary status is the control: it shows that the setting does start the program,
        // without which the missing marker above would prove nothing. It has to come second
        // because it leaves the marker behind.
        runWithin(Shell::git(), {"status", "--porcelain=v1"}, {.cwd = repository.root});
        EXPECT_TRUE(std::filesystem::exists(repository.marker)) << "the repository could start it";
    }
}

TEST(Shell, ReadOnlyGitRefusesFiltersItCannotSwitchOff)
{
    // One name contains an equals sign and the other a byte that is not valid UTF-8. For these the
    // call gives up with status -1 instead of running git with the filter still active.
    for (const std::string name : {"mark=x", "mark\xff"}) {
        SCOPED_TRACE(name);
        TestSupport::TemporaryFolder folder;
        ScriptedRepository repository(folder.path());
        repository.git({"config", "filter." + name + ".clean", repository.program.string()});
        // Replacing the attributes ties notes.txt to the oddly named filter, so an ordinary status
        // would have a reason to start it.
        std::ofstream(repository.root / ".gitattributes") << "* filter=" << name << "\n";
        const Shell::Result result = TestSupport::runToEnd(Shell::runReadOnlyGit(repository.root, {"status"}));
        EXPECT_EQ(result.status, -1);
        EXPECT_FALSE(std::filesystem::exists(repository.marker));
    }
}

TEST(Shell, ReadOnlyGitKeepsTheUsersOwnFilters)
{
    TestSupport::TemporaryFolder folder;
    ScriptedRepository repository(folder.path());
    // Git looks for .gitconfig in HOME, so this points it at the test's folder. The object has to
    // live until the status has run.
    const TestSupport::ScopedEnvironment home("HOME", folder.path().string());
    std::ofstream(folder.path() / ".gitconfig") << "[filter \"mark\"]\n\tclean = " << repository.program.string() << "\n";
    const Shell::Result result = TestSupport::runToEnd(Shell::runReadOnlyGit(repository.root, {"status", "--porcelain=v1"}));
    EXPECT_EQ(result.status, 0) << result.standardError;
    // The same program is started here because the user's configuration names it and not the
    // repository's.
    EXPECT_TRUE(std::filesystem::exists(repository.marker));
}

} // namespace ShellTests
