#include "AmbrelClient/ProjectSync/IsolatedGit.hpp"

#include "AmbrelClient/ProjectSync/FakeGit.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace IsolatedGitTests {

using namespace AmbrelClient;
using namespace std::chrono_literals;
using AmbrelProtocol::RPCErrorInfo;
using TestSupport::ScopedEnvironment;
using TestSupport::TemporaryFolder;

namespace {

// Failures are compared against this text plus the expected standard error, so a change of wording
// in the client must be repeated here. It precedes the error of a plain runGit call as well as
// that of an ignore check.
const std::string failurePrefix = "Could not read project .gitignore rules. Source scanning stopped without copying files. ";

// Parent folders come first because opening an ofstream does not create them. The stream is a
// temporary that closes at the end of its statement, so the content is written out before a git
// started afterwards reads it. Binary mode keeps newlines as given.
void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Takes 0 to 9999: 7 becomes "0007". A longer number would make the unsigned subtraction wrap
// round. The fixed width keeps the paths of one kind equally long.
std::string paddedNumber(int number)
{
    std::string text = std::to_string(number);
    return std::string(4 - text.size(), '0') + text;
}

// Paths of every kind the rules meet: ignored by name, inside the ignored root folder, excluded
// only by the personal excludes file, matched only when case is ignored, and a nested folder
// that the root-anchored rule leaves alone. Long names make the answer larger than a pipe.
std::vector<std::string> mixedPaths(int count)
{
    const std::string longName = "-with-a-rather-long-descriptive-name-for-the-test-that-keeps-on-going";
    std::vector<std::string> paths;
    for (int index = 0; index < count; ++index) {
        const std::string number = paddedNumber(index);
        // Each remainder gets a fifth of the paths, so 2000 paths give 400 of each kind. Under the
        // rules "*.log" and "/build/" the first two kinds are ignored and the other three are not.
        switch (index % 5) {
        case 0: paths.push_back("logs/run-" + number + longName + ".log"); break;
        case 1: paths.push_back("build/objects/unit-" + number + longName + ".o"); break;
        case 2: paths.push_back("src/module-" + number + ".c"); break;
        case 3: paths.push_back("docs/NOTES-" + number + ".LOG"); break;
        default: paths.push_back("src/build/unit-" + number + ".o"); break;
        }
    }
    return paths;
}

// What git answers without any environment at all, run directly.
std::set<std::string> ignoredUnderEmptyEnvironment(const std::vector<std::string>& paths,
                                                   const std::filesystem::path& gitDirectory,
                                                   const std::filesystem::path& workTree,
                                                   const std::filesystem::path& rules)
{
    // With -z, git reads and writes paths ended by NUL, so each path gets its own terminator, the
    // last one included.
    std::string input;
    for (const auto& path : paths)
        input += path + '\0';
    // An empty map is passed rather than leaving the environment unset, so that nothing set by the
    // calling test reaches this run. It bypasses IsolatedGit to give an independent answer, and
    // --no-index makes git judge by the rules alone, even for tracked paths.
    const auto run = Platform::runProcessToCompletion({
        .executable = "/usr/bin/git",
        .arguments = {"--git-dir", gitDirectory.string(), "--work-tree", workTree.string(), "-c",
            "core.excludesFile=" + rules.string(), "check-ignore", "--no-index", "-z", "--stdin"},
        .workingFolder = workTree,
        .environment = std::map<std::string, std::string>{},
        .standardInput = input,
    });
    std::set<std::string> ignored;
    std::size_t start = 0;
    // Each NUL closes one path. An empty output gives an empty set, and text after the last NUL
    // would be dropped.
    for (std::size_t end = run.standardOutput.find('\0'); end != std::string::npos;
         end = run.standardOutput.find('\0', start)) {
        ignored.insert(run.standardOutput.substr(start, end - start));
        start = end + 1;
    }
    return ignored;
}

// Returns the message of a run that must fail. MeansNoMatch is passed so that the failure has to
// come from something other than an accepted exit code of 1. The input is what the caller wants to
// see again as standard error.
std::string failureMessage(const IsolatedGit& git, const std::filesystem::path& folder, std::string input)
{
    try {
        git.runGit({}, folder, std::move(input), IsolatedGit::ExitOne::MeansNoMatch);
    } catch (const RPCErrorInfo& error) {
        EXPECT_EQ(error.code, RPCErrorInfo::Code::Unavailable);
        return error.message;
    }
    // Reached when nothing was thrown. ADD_FAILURE records the failure without returning, which a
    // function with a result needs, as gtest's fatal assertions work only in void functions.
    ADD_FAILURE() << "the run did not fail";
    return "";
}

std::string repeated(const std::string& text, int count)
{
    std::string result;
    for (int index = 0; index < count; ++index)
        result += text;
    return result;
}

} // namespace

TEST(IsolatedGit, IgnoreAnswersMatchGitWithoutAnyEnvironment)
{
    TemporaryFolder folder;
    const auto home = folder.path() / "home";
    // The personal settings are baits: if the excludes file leaked in, the 400 .c paths would be
    // ignored too, and if ignoreCase did, the 400 .LOG paths would be. Either one lifts the count
    // from 800 to 1200.
    writeFile(home / ".config/git/ignore", "*.c\n");
    writeFile(home / ".gitconfig",
              "[core]\n\texcludesFile = " + (home / ".config/git/ignore").string() + "\n\tignoreCase = true\n");
    const ScopedEnvironment homeVariable("HOME", home.string());
    const ScopedEnvironment configHome("XDG_CONFIG_HOME", (home / ".config").string());
    // These variables would send git to another repository and index, and pass in configuration
    // without a file. They are set before the scratch repository is made, so its creation is
    // tested under them as well.
    const ScopedEnvironment gitDirectory("GIT_DIR", (folder.path() / "elsewhere.git").string());
    const ScopedEnvironment indexFile("GIT_INDEX_FILE", (folder.path() / "elsewhere.index").string());
    const ScopedEnvironment parameters("GIT_CONFIG_PARAMETERS", "'core.ignorecase'='true'");
    const auto project = folder.path() / "project";
    std::filesystem::create_directories(project);
    const auto rules = folder.path() / "rules";
    writeFile(rules, "*.log\n/build/\n");
    const auto scratch = folder.path() / "scratch.git";

    const IsolatedGit git;
    git.createScratchRepository(scratch, project);
    const std::vector<std::string> paths = mixedPaths(2000);
    const std::set<std::string> ignored = git.checkIgnored(paths, scratch, project, rules);

    EXPECT_EQ(ignored, ignoredUnderEmptyEnvironment(paths, scratch, project, rules));
    // The count guards against both runs being wrong in the same way, for example both returning
    // nothing.
    ASSERT_EQ(ignored.size(), 800u) << "only the .log files and what lies in the root build folder";
    std::size_t answerBytes = 0;
    for (const auto& path : ignored)
        answerBytes += path.size() + 1;
    // The 400 log paths take 87 bytes each with their NUL and the 400 object paths 95, which makes
    // 72,800 bytes. A client that wrote all input before reading any output could block on an
    // answer of this size.
    EXPECT_GT(answerBytes, 65536u) << "the answer must not fit in a pipe";

    // When no path matches, git check-ignore exits with 1, and this must come back as an empty set
    // and not as an error.
    EXPECT_EQ(git.checkIgnored({"src/main.c", "docs/NOTES.LOG", "src/build/a.o"}, scratch, project, rules),
              std::set<std::string>{});
    // A git init that obeyed GIT_DIR would have created this folder.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "elsewhere.git"));
}

TEST(IsolatedGit, ChecksRunOnSeveralThreadsAtOnce)
{
    TemporaryFolder folder;
    const auto rules = folder.path() / "rules";
    writeFile(rules, "*.log\n");
    const IsolatedGit git;
    git.createScratchRepository(folder.path() / "scratch.git", folder.path());
    // The vector has its full size before the threads start, so each thread writes to its own
    // element and no reference moves. The answers are read after all joins, and the threads share
    // one const IsolatedGit.
    std::vector<std::set<std::string>> answers(4);
    std::vector<std::thread> threads;
    for (auto& answer : answers) {
        threads.emplace_back([&] {
            answer = git.checkIgnored({"a.log", "b.txt", "c/d.log"}, folder.path() / "scratch.git", folder.path(), rules);
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const auto& answer : answers)
        EXPECT_EQ(answer, (std::set<std::string>{"a.log", "c/d.log"}));
}

// Scans start no git for a repository of their own: one serves them all, from any thread, and
// one is made again when it has gone.
TEST(IsolatedGit, ScansShareOneRepositoryMadeAgainWhenGone)
{
    TemporaryFolder folder;
    const auto rules = folder.path() / "rules";
    writeFile(rules, "*.log\n");
    const IsolatedGit git;
    std::vector<std::filesystem::path> shared(4);
    std::vector<std::thread> threads;
    for (auto& repository : shared)
        threads.emplace_back([&] { repository = git.sharedScratchRepository(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& repository : shared)
        EXPECT_EQ(repository, shared.front());
    EXPECT_EQ(git.checkIgnored({"a.log", "b.txt"}, shared.front(), folder.path(), rules),
        std::set<std::string>{"a.log"});

    // Deleting the folder behind the object's back means that a remembered path is not enough: the
    // next call has to return a repository that works. Whether its path equals the old one is left
    // open, but a further call must return the same path again.
    std::filesystem::remove_all(shared.front());
    const auto again = git.sharedScratchRepository();
    EXPECT_EQ(git.checkIgnored({"a.log", "b.txt"}, again, folder.path(), rules), std::set<std::string>{"a.log"});
    EXPECT_EQ(git.sharedScratchRepository(), again);
}

TEST(IsolatedGit, ChecksTogetherAnswerEachCheckInOrder)
{
    TemporaryFolder folder;
    const auto logs = folder.path() / "logs";
    writeFile(logs, "*.log\n");
    const auto objects = folder.path() / "objects";
    writeFile(objects, "*.o\n");
    const auto scratch = folder.path() / "scratch.git";
    const IsolatedGit git;
    git.createScratchRepository(scratch, folder.path());
    const std::vector<std::string> paths{"a.log", "b.o", "c.txt"};
    std::vector<IsolatedGit::IgnoreCheck> checks;
    // Even positions use the log rules and odd ones the object rules, so an answer put in the
    // wrong place shows up as "a.log" where "b.o" belongs, or the reverse.
    for (int index = 0; index < 7; ++index)
        checks.push_back({paths, scratch, folder.path(), index % 2 == 0 ? logs : objects});
    // Two odd positions are changed: check 3 has no paths and must give an empty set, while check
    // 5 names a repository that does not exist and must fail alone, leaving its neighbours'
    // answers intact.
    checks[3].paths.clear();
    checks[5].gitDirectory = folder.path() / "missing.git";

    const auto answers = git.checkIgnoredTogether(checks);

    ASSERT_EQ(answers.size(), checks.size());
    for (std::size_t index = 0; index < answers.size(); ++index) {
        SCOPED_TRACE(index);
        if (index == 5) {
            try {
                // The failure is stored in the answer as an exception pointer instead of being
                // thrown by the call, so it is rethrown here to read its message.
                std::rethrow_exception(answers[index].failure);
            } catch (const RPCErrorInfo& error) {
                EXPECT_TRUE(error.message.starts_with(failurePrefix)) << error.message;
            }
            continue;
        }
        EXPECT_FALSE(answers[index].failure);
        const std::set<std::string> expected = index == 3 ? std::set<std::string>{}
            : index % 2 == 0                               ? std::set<std::string>{"a.log"}
                                                           : std::set<std::string>{"b.o"};
        EXPECT_EQ(answers[index].ignored, expected);
    }
}

// A check answered before is answered again from its inputs, wherever they lie: each variant
// below changes one input git reads, in a folder of its own, and must get git's own answer,
// asked twice so that the second comes from what the first kept.
TEST(IsolatedGit, AnswersAgainOnlyWhatTheSameInputsDecide)
{
    TemporaryFolder folder;
    const IsolatedGit git;
    const std::vector<std::string> paths{"a.log", "build", "sub/x.txt", "sub/y.txt"};
    struct Case {
        const char* name;
        std::string rootRules;
        std::string subRules;
        bool buildIsFolder;
        std::optional<std::string> excludes;
        std::set<std::string> ignored;
    };
    // The rows differ from the first in one input each, apart from the second, which repeats it in
    // another folder. "*.lag" is as long as "*.log", so comparing file sizes would miss the
    // change. "build/" matches folders only, so "build" drops out of the answer once it is a plain
    // file, though no rule changed.
    const Case cases[] = {
        {"the first", "*.log\nbuild/\n", "x.txt\n", true, std::nullopt, {"a.log", "build", "sub/x.txt"}},
        {"the same elsewhere", "*.log\nbuild/\n", "x.txt\n", true, std::nullopt, {"a.log", "build", "sub/x.txt"}},
        {"other root rules", "*.lag\nbuild/\n", "x.txt\n", true, std::nullopt, {"build", "sub/x.txt"}},
        {"other rules in a folder", "*.log\nbuild/\n", "y.txt\n", true, std::nullopt, {"a.log", "build", "sub/y.txt"}},
        {"a file where a folder was", "*.log\nbuild/\n", "x.txt\n", false, std::nullopt, {"a.log", "sub/x.txt"}},
        {"an excludes file", "*.log\nbuild/\n", "x.txt\n", true, "sub/\n", {"a.log", "build", "sub/x.txt", "sub/y.txt"}},
    };
    int index = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto root = folder.path() / std::to_string(index++);
        writeFile(root / "tree" / ".gitignore", row.rootRules);
        writeFile(root / "tree" / "sub" / ".gitignore", row.subRules);
        if (row.buildIsFolder)
            std::filesystem::create_directories(root / "tree" / "build");
        else
            writeFile(root / "tree" / "build", "");
        std::optional<std::filesystem::path> excludes;
        if (row.excludes) {
            excludes = root / "excludes";
            writeFile(*excludes, *row.excludes);
        }
        git.createScratchRepository(root / "scratch.git", root);
        for (int ask = 0; ask < 2; ++ask) {
            const auto answers = git.checkIgnoredTogether({{paths, root / "scratch.git", root / "tree", excludes}});
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_FALSE(answers[0].failure);
            EXPECT_EQ(answers[0].ignored, row.ignored);
        }
    }
}

TEST(IsolatedGit, TakesPathsBeginningWithAColonLiterally)
{
    TemporaryFolder folder;
    const auto rules = folder.path() / "rules";
    // Git gives a leading colon a special meaning in path arguments, where ":(top)x" stands for
    // "x" at the root. Here "x" and "top" must stay unignored while their colon forms match.
    // "/:top" is anchored, so "sub/:top" is not matched, and the rule in sub does not reach ":!y"
    // at the root.
    writeFile(rules, "/:top\n:(top)x\n");
    writeFile(folder.path() / "sub/.gitignore", ":!y\n");
    const IsolatedGit git;
    git.createScratchRepository(folder.path() / "scratch.git", folder.path());

    EXPECT_EQ(git.checkIgnored({":top", "top", "sub/:top", ":(top)x", "x", "sub/:!y", ":!y", ":"},
                  folder.path() / "scratch.git", folder.path(), rules),
        (std::set<std::string>{":top", ":(top)x", "sub/:!y"}));
}

TEST(IsolatedGit, EmptyPathListRunsNothing)
{
    const IsolatedGit missing(GitRunLimits{.git = "/nonexistent/git"});
    EXPECT_EQ(missing.checkIgnored({}, "/nonexistent", "/nonexistent", std::nullopt), std::set<std::string>{});
    // The same missing executable does throw once there is a path to check, which shows that the
    // empty call above returned without starting it.
    EXPECT_THROW(missing.checkIgnored({"a"}, "/nonexistent", "/", std::nullopt), std::runtime_error);
}

TEST(IsolatedGit, RunsWithFixedPrefixAndIsolatedEnvironment)
{
    TemporaryFolder folder;
    const ScopedEnvironment gitDirectory("GIT_DIR", "/elsewhere.git");
    // GIT_ stands inside this name but not at its start, so it must survive the removal of git's
    // own variables.
    const ScopedEnvironment kept("MY_GIT_X", "kept");
    const IsolatedGit git(GitRunLimits{.git = TestSupport::fakeGit("logging-git.sh")});
    git.runGit({"status", "--short"}, folder.path(), std::nullopt, IsolatedGit::ExitOne::Fails);

    EXPECT_EQ(TestSupport::nulSeparatedEntries(folder.path() / "arguments.log"),
              (std::vector<std::string>{"-c", "core.hooksPath=/dev/null", "-c", "core.excludesFile=/dev/null", "status",
                  "--short"}));
    std::map<std::string, std::string> environment;
    // Splits at the first equals sign, so a value may contain more of them.
    for (const auto& entry : TestSupport::nulSeparatedEntries(folder.path() / "environment.log"))
        environment.emplace(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
    EXPECT_FALSE(environment.contains("GIT_DIR"));
    EXPECT_EQ(environment["MY_GIT_X"], "kept");
    EXPECT_EQ(environment["GIT_CONFIG_NOSYSTEM"], "1");
    EXPECT_EQ(environment["GIT_CONFIG_GLOBAL"], "/dev/null");
    EXPECT_EQ(environment["GIT_TERMINAL_PROMPT"], "0");
}

TEST(IsolatedGit, FailureCarriesTheTailOfStandardError)
{
    TemporaryFolder folder;
    const IsolatedGit git(GitRunLimits{.git = TestSupport::fakeGit("failing-git.sh")});
    struct Case {
        const char* name;
        std::string standardError;
        std::string tail;
    };
    const std::string replacement = "\xEF\xBF\xBD";
    // The expected tails are the last 800 bytes. In the third row, 2,000 bytes are cut at offset
    // 1200, the second byte of an "é", which leaves one stray byte, 399 whole characters and "y".
    // In the fourth, two stray bytes of a "€" become a single replacement character before 266
    // whole ones. The literal "a\xFF" "b" is split because the hex escape would otherwise take in
    // the "b".
    const Case cases[] = {
        {"short, kept whole and untrimmed", " fatal: bad rules \n", " fatal: bad rules \n"},
        {"invalid bytes repaired", "a\xFF" "b", "a" + replacement + "b"},
        {"2,000 bytes cut after the first byte of a two-byte character", "x" + repeated("é", 999) + "y",
         replacement + repeated("é", 399) + "y"},
        {"cut leaving two bytes of a three-byte character", "ab" + repeated("€", 666),
         replacement + repeated("€", 266)},
        {"cut at a character boundary", repeated("é", 1000), repeated("é", 400)},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(failureMessage(git, folder.path(), testCase.standardError), failurePrefix + testCase.tail);
    }
}

TEST(IsolatedGit, ExitOneIsAnAnswerOnlyWhenAccepted)
{
    TemporaryFolder folder;
    const IsolatedGit git;
    // "git config --get" of a key that no file sets exits with 1.
    EXPECT_EQ(git.runGit({"config", "--file", "/dev/null", "--get", "no.such"}, folder.path(), std::nullopt,
                         IsolatedGit::ExitOne::MeansNoMatch),
              "");
    // The same command and exit code as above, so the mode alone turns the result into an error.
    EXPECT_THROW(git.runGit({"config", "--file", "/dev/null", "--get", "no.such"}, folder.path(), std::nullopt,
                            IsolatedGit::ExitOne::Fails),
                 RPCErrorInfo);
}

TEST(IsolatedGit, StuckGitIsKilledWithItsProgramsAndFails)
{
    TemporaryFolder folder;
    // Half a second for the run and a tenth for the grace period keep the test short.
    const IsolatedGit git(GitRunLimits{.git = TestSupport::fakeGit("stuck-git.sh"), .isolated = 500ms, .killGrace = 100ms});
    try {
        git.runGit({"check-ignore"}, folder.path(), std::nullopt, IsolatedGit::ExitOne::MeansNoMatch);
        ADD_FAILURE() << "the run did not fail";
    } catch (const RPCErrorInfo& error) {
        EXPECT_EQ(error.code, RPCErrorInfo::Code::Unavailable);
        // What git had written before it was stopped is still reported, with its closing carriage
        // return untrimmed.
        EXPECT_EQ(error.message, failurePrefix + "Receiving objects:  10% (1/10)\r");
    }
    // The script's child must end too, not just the script itself. Its process number is read from
    // a file in the working folder.
    EXPECT_TRUE(TestSupport::processInFileEnds(folder.path() / "stuck-git-child.pid"));
}

} // namespace IsolatedGitTests
